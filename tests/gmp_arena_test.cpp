// Tests of the stack that serves GMP's scratch: blocks never overlap, come
// back in any order, grow in place on top, spill to GMP's own functions
// when full, and GMP's results are the same with the arena as without it,
// also with several threads each on its own arena.
#include <gtest/gtest.h>

#include <gmp.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "fast/gmp_arena.h"
#include "test_support.h"

#ifdef TOLVANE_HAVE_GMP  // the arena is built with the GMP engine
namespace {

// A live block and the byte it is filled with.
struct live_block {
    unsigned char* bytes;
    size_t size;
    unsigned char fill;
};

bool still_filled(const live_block& b)
{
    for (size_t i = 0; i < b.size; i++)
        if (b.bytes[i] != b.fill)
            return false;
    return true;
}

class GmpArena : public ::testing::Test {
protected:
    gmp_arena arena;
    void SetUp() override
    {
        install_gmp_arena_functions();
        ASSERT_TRUE(gmp_arena_reserve(arena, size_t{8} << 20));
    }
    void TearDown() override { gmp_arena_release(arena); }
};

// Random allocations, reallocations and releases in random order: each
// block keeps its fill (no two overlap), every block is 16-byte aligned,
// and once all are back the stack is empty.
TEST_F(GmpArena, BlocksNeverOverlapAndAllComeBack)
{
    std::mt19937_64 random(test_seed());
    const gmp_arena_scope scope(arena);
    std::vector<live_block> live;
    for (int step = 0; step < 20000; step++) {
        const unsigned action = random() % 8;
        if (action < 3 || live.empty()) {
            const size_t size = 1 + random() % 3000;
            auto* bytes = static_cast<unsigned char*>(gmp_arena_allocate(size));
            ASSERT_NE(bytes, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u);
            const unsigned char fill = static_cast<unsigned char>(step);
            std::memset(bytes, fill, size);
            live.push_back({bytes, size, fill});
        } else {
            // Mostly the newest block, as GMP does, sometimes any other.
            const size_t i = action < 5 ? live.size() - 1 : random() % live.size();
            ASSERT_TRUE(still_filled(live[i])) << "block " << i << " was overwritten";
            if (action == 7) {
                const size_t size = 1 + random() % 3000;
                auto* bytes =
                    static_cast<unsigned char*>(gmp_arena_reallocate(live[i].bytes, live[i].size, size));
                ASSERT_NE(bytes, nullptr);
                const size_t kept = size < live[i].size ? size : live[i].size;
                for (size_t j = 0; j < kept; j++)
                    ASSERT_EQ(bytes[j], live[i].fill) << "reallocation lost byte " << j;
                std::memset(bytes, live[i].fill, size);
                live[i] = {bytes, size, live[i].fill};
            } else {
                gmp_arena_free(live[i].bytes, live[i].size);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        for (const live_block& b : live)
            ASSERT_TRUE(b.bytes >= arena.base && b.bytes + b.size <= arena.base + arena.capacity);
    }
    for (const live_block& b : live)
        ASSERT_TRUE(still_filled(b));
    while (!live.empty()) {  // oldest first: nothing pops until the last
        gmp_arena_free(live.front().bytes, live.front().size);
        live.erase(live.begin());
    }
    EXPECT_EQ(arena.top, 0u);
    EXPECT_EQ(arena.overflows, 0u);
    EXPECT_GT(arena.peak, 0u);
}

// The top block grows in place; a request that does not fit goes to GMP's
// own functions, and its release goes back there.
TEST_F(GmpArena, GrowsOnTopAndSpillsWhenFull)
{
    const gmp_arena_scope scope(arena);
    void* first = gmp_arena_allocate(1000);
    void* top = gmp_arena_allocate(1000);
    EXPECT_EQ(gmp_arena_reallocate(top, 1000, 5000), top) << "the top block grows where it is";
    void* moved = gmp_arena_reallocate(first, 1000, 2000);
    EXPECT_NE(moved, first) << "a block below the top moves";
    void* outside = gmp_arena_allocate(arena.capacity);
    ASSERT_NE(outside, nullptr);
    EXPECT_FALSE(outside >= static_cast<void*>(arena.base) &&
                 outside < static_cast<void*>(arena.base + arena.capacity));
    EXPECT_EQ(arena.overflows, 1u);
    gmp_arena_free(outside, arena.capacity);
    gmp_arena_free(moved, 2000);
    gmp_arena_free(top, 5000);
    EXPECT_EQ(arena.top, 0u) << "the block that moved was released on the way";
}

// mpz_powm on operands whose scratch goes to the heap: the same result as
// without an arena, all of the scratch served by it, or, in an arena too
// small, by GMP's own functions.
TEST_F(GmpArena, PowersAreTheSameWithTheArena)
{
    struct row {
        const char* name;
        size_t capacity;
        bool spills;
    };
    static const row rows[] = {
        {"arena large enough", gmp_scratch_bytes(400), false},
        {"arena too small", 4096, true},
    };
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, test_seed());
    mpz_t modulus, exponent, plain, arena_result, two;
    mpz_inits(modulus, exponent, plain, arena_result, two, nullptr);
    mpz_urandomb(modulus, state, 64 * 400);
    mpz_setbit(modulus, 0);
    mpz_urandomb(exponent, state, 3000);
    mpz_set_ui(two, 2);
    mpz_realloc2(arena_result, 64 * 401);
    mpz_powm(plain, two, exponent, modulus);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(gmp_arena_reserve(arena, r.capacity));
        {
            const gmp_arena_scope scope(arena);
            EXPECT_EQ(current_gmp_arena(), &arena);
            mpz_powm(arena_result, two, exponent, modulus);
        }
        EXPECT_EQ(current_gmp_arena(), nullptr);
        EXPECT_EQ(mpz_cmp(arena_result, plain), 0);
        EXPECT_EQ(arena.overflows > 0, r.spills);
        if (!r.spills) {
            EXPECT_GT(arena.peak, 0u);
        }
        EXPECT_EQ(arena.top, 0u);
    }
    EXPECT_LE(arena.peak, arena.capacity);
    mpz_clears(modulus, exponent, plain, arena_result, two, nullptr);
    gmp_randclear(state);
}

// Several threads, each with its own arena, run mpz_powm at once: each
// gets the single-threaded result and its arena alone serves it.
TEST_F(GmpArena, EachThreadServesItsOwnArena)
{
    constexpr int THREADS = 4;
    mpz_t modulus, two;
    mpz_inits(modulus, two, nullptr);
    mpz_ui_pow_ui(modulus, 3, 40000);
    mpz_add_ui(modulus, modulus, 2);  // odd, 991 words: its scratch is on the heap
    mpz_set_ui(two, 2);
    mpz_t exponents[THREADS], expected[THREADS], got[THREADS];
    gmp_arena arenas[THREADS];
    for (int t = 0; t < THREADS; t++) {
        mpz_init(exponents[t]);
        mpz_ui_pow_ui(exponents[t], 5, 600 + static_cast<unsigned long>(t));  // about 1400 bits
        mpz_init(expected[t]);
        mpz_init2(got[t], 64 * 1000);
        mpz_powm(expected[t], two, exponents[t], modulus);
        ASSERT_TRUE(gmp_arena_reserve(arenas[t], gmp_scratch_bytes(1000)));
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; t++)
        workers.emplace_back([&, t] {
            const gmp_arena_scope scope(arenas[t]);
            for (int round = 0; round < 2; round++)
                mpz_powm(got[t], two, exponents[t], modulus);
        });
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < THREADS; t++) {
        SCOPED_TRACE(testing::Message() << "thread " << t);
        EXPECT_EQ(mpz_cmp(got[t], expected[t]), 0);
        EXPECT_GT(arenas[t].peak, 0u) << "the thread's scratch came from its arena";
        EXPECT_EQ(arenas[t].overflows, 0u);
        EXPECT_EQ(arenas[t].top, 0u);
        gmp_arena_release(arenas[t]);
        mpz_clears(exponents[t], expected[t], got[t], nullptr);
    }
    mpz_clears(modulus, two, nullptr);
}

}  // namespace
#endif
