// The stack of GMP's scratch (see gmp_arena.h).  A block is a 16-byte
// header (the offset of the header below it, whether it is released) and
// its bytes rounded up to 16, so every block is aligned for GMP's limbs.
// Allocation and release cost a few instructions, against a system call or
// a lock of the system allocator for the large blocks of a large pass.
#include "fast/gmp_arena.h"

#include <gmp.h>

#include <cstring>

#include "fast/mapped_storage.h"
#include "state/debug_assert.h"

namespace {

struct block_header {
    size_t below;     // offset of the previous block's header
    size_t released;  // 1 once GMP has given the block back
};
static_assert(sizeof(block_header) == 16, "headers keep blocks 16-byte aligned");

constexpr size_t ALIGNMENT = 16;
constexpr size_t NO_BLOCK = ~size_t{0};

thread_local gmp_arena* current_arena = nullptr;

// GMP's own functions, kept when the arena functions are installed.
void* (*system_allocate)(size_t) = nullptr;
void* (*system_reallocate)(void*, size_t, size_t) = nullptr;
void (*system_free)(void*, size_t) = nullptr;

size_t rounded(size_t size) { return (size + ALIGNMENT - 1) & ~(ALIGNMENT - 1); }

block_header* header_at(const gmp_arena& arena, size_t offset)
{
    return reinterpret_cast<block_header*>(arena.base + offset);
}

bool in_arena(const gmp_arena* arena, const void* block)
{
    if (arena == nullptr)
        return false;
    const unsigned char* b = static_cast<const unsigned char*>(block);
    return b >= arena->base && b < arena->base + arena->capacity;
}

// Offset of the block's header.
size_t offset_of(const gmp_arena& arena, const void* block)
{
    return static_cast<size_t>(static_cast<const unsigned char*>(block) - arena.base) -
           sizeof(block_header);
}

// A block of `size` bytes on top of the stack, or null when it does not fit.
void* push_block(gmp_arena& arena, size_t size)
{
    const size_t needed = sizeof(block_header) + rounded(size);
    if (needed > arena.capacity - arena.top)
        return nullptr;
    block_header* header = header_at(arena, arena.top);
    header->below = arena.top == 0 ? NO_BLOCK : arena.last;
    header->released = 0;
    arena.last = arena.top;
    arena.top += needed;
    if (arena.top > arena.peak)
        arena.peak = arena.top;
    return header + 1;
}

// Marks the block released, then pops every released block from the top.
void release_block(gmp_arena& arena, void* block)
{
    header_at(arena, offset_of(arena, block))->released = 1;
    while (arena.top > 0 && header_at(arena, arena.last)->released) {
        arena.top = arena.last;
        const size_t below = header_at(arena, arena.last)->below;
        arena.last = below == NO_BLOCK ? 0 : below;
    }
}

void* allocate_with_system(size_t size)
{
    return system_allocate != nullptr ? system_allocate(size) : nullptr;
}

}  // namespace

size_t gmp_scratch_bytes(int32_t words)
{
    const size_t n = words > 0 ? static_cast<size_t>(words) : 0;
    return ((size_t{1} << 9) + 32) * n * sizeof(mp_limb_t) + (size_t{1} << 20);
}

bool gmp_arena_reserve(gmp_arena& arena, size_t capacity)
{
    gmp_arena_release(arena);
    mapped_storage region;
    if (!reserve_mapped_storage(region, rounded(capacity)))
        return false;
    arena.base = static_cast<unsigned char*>(region.base);
    arena.capacity = region.bytes;
    return true;
}

void gmp_arena_release(gmp_arena& arena)
{
    mapped_storage region{arena.base, arena.capacity};
    release_mapped_storage(region);
    arena = gmp_arena{};
}

void install_gmp_arena_functions()
{
    // Initialised once, even when several threads arrive together.
    static const bool installed = [] {
        mp_get_memory_functions(&system_allocate, &system_reallocate, &system_free);
        mp_set_memory_functions(gmp_arena_allocate, gmp_arena_reallocate, gmp_arena_free);
        return true;
    }();
    (void)installed;
}

namespace {

// Installed before main, so before any worker thread exists: no GMP call of
// another thread can run while the process-wide pointers change, and every
// thread started later sees them set.
const bool installed_at_start_up = (install_gmp_arena_functions(), true);

}  // namespace

gmp_arena_scope::gmp_arena_scope(gmp_arena& arena) : previous_(current_arena)
{
    current_arena = &arena;
}

gmp_arena_scope::~gmp_arena_scope()
{
    TOLVANE_ASSERT(current_arena->top == 0);
    current_arena = previous_;
}

gmp_arena* current_gmp_arena() { return current_arena; }

void* gmp_arena_allocate(size_t size)
{
    if (current_arena != nullptr) {
        if (void* block = push_block(*current_arena, size))
            return block;
        current_arena->overflows++;
    }
    return allocate_with_system(size);
}

void* gmp_arena_reallocate(void* block, size_t old_size, size_t new_size)
{
    gmp_arena* arena = current_arena;
    if (!in_arena(arena, block))
        return system_reallocate(block, old_size, new_size);
    // The top block grows or shrinks where it is.
    const size_t offset = offset_of(*arena, block);
    if (offset == arena->last &&
        sizeof(block_header) + rounded(new_size) <= arena->capacity - offset) {
        arena->top = offset + sizeof(block_header) + rounded(new_size);
        if (arena->top > arena->peak)
            arena->peak = arena->top;
        return block;
    }
    void* moved = gmp_arena_allocate(new_size);
    if (moved != nullptr)
        std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
    release_block(*arena, block);
    return moved;
}

void gmp_arena_free(void* block, size_t size)
{
    if (in_arena(current_arena, block))
        release_block(*current_arena, block);
    else
        system_free(block, size);
}
