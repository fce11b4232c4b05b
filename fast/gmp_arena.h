// GMP's scratch memory from a stack of our own, one per worker thread, so
// that no candidate test of any size calls the system allocator.
//
// GMP takes the scratch of its large products, divisions and of mpz_powm
// from its allocation functions.  install_gmp_arena_functions points them,
// once, at functions that serve the arena of the calling thread while a
// gmp_arena_scope is open on it and GMP's own functions otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

// A stack of blocks in memory reserved before a pass.  Blocks are released in
// any order; the stack shrinks as soon as its top block is released (GMP
// releases its scratch last in, first out, so in practice at once).
struct gmp_arena {
    unsigned char* base = nullptr;
    size_t capacity = 0;  // bytes reserved
    size_t top = 0;       // bytes in use, headers included
    size_t last = 0;      // offset of the top block's header, when top > 0
    size_t peak = 0;      // the most bytes in use so far
    size_t overflows = 0; // requests that did not fit, served by GMP's functions
};

// Bytes of scratch that GMP's calls on candidates of `words` 64-bit words
// need at most, with a margin: mpz_powm keeps 2^(k-1) powers of `words`
// words for windows of k <= 10 bits (exponents above 28161 bits) and less
// than 32 words per candidate word of products and reductions besides (a
// margin over what GMP was measured to take at the largest pass); mpz_powm_ui,
// mpn_sqr and mpn_tdiv_qr need far less.
size_t gmp_scratch_bytes(int32_t words);

// Reserves `capacity` bytes of address space for the arena (pages become
// memory only when GMP first touches them).  Outside any pass.
bool gmp_arena_reserve(gmp_arena& arena, size_t capacity);
void gmp_arena_release(gmp_arena& arena);

// Makes the arena functions GMP's allocation functions, once for the
// process.  mp_set_memory_functions sets process-wide pointers that GMP
// reads without synchronisation, so they are set before main (a static
// initialiser calls this) and never changed afterwards; later calls do
// nothing.  Blocks GMP allocated before go back to GMP's own functions.
void install_gmp_arena_functions();

// While it lives, GMP calls of this thread take their scratch from `arena`.
// The arena in use is a thread_local pointer, so each worker serves its
// own arena and no two threads ever touch the same one; the functions GMP
// calls hold no other state.  Scopes nest; on leaving, the arena must be
// empty again (every block GMP took has come back).
class gmp_arena_scope {
public:
    explicit gmp_arena_scope(gmp_arena& arena);
    ~gmp_arena_scope();
    gmp_arena_scope(const gmp_arena_scope&) = delete;
    gmp_arena_scope& operator=(const gmp_arena_scope&) = delete;

private:
    gmp_arena* previous_;
};

// The arena of the calling thread's open scope, or null.
gmp_arena* current_gmp_arena();

// The allocation functions themselves (for their tests): the arena of the
// open scope, or GMP's own functions when there is none or a block does not
// fit.
void* gmp_arena_allocate(size_t size);
void* gmp_arena_reallocate(void* block, size_t old_size, size_t new_size);
void gmp_arena_free(void* block, size_t size);
