// Tests of the sieve tables of a pass and of the marks they put into the
// blocks, against GMP residues and an independent sieve.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "search_oracle.h"

namespace {

using namespace search_oracle;

struct pass_row {
    int32_t p;
    int32_t e;
    int64_t first_m;
};

// The table holds every prime from 5 to 99991 in increasing order, except
// the pass's prime, which divides the step and no candidate.
TEST(SieveTables, HoldThePrimesFrom5To99991ButThePassPrime)
{
    static const pass_row rows[] = {
        {3, 1, 0}, {2, 5, 1}, {5, 1, 0}, {7, 2, 11}, {99991, 1, 3}, {100003, 1, 0}, {1073741827, 1, 7},
    };
    for (const pass_row& row : rows) {
        SCOPED_TRACE("p = " + std::to_string(row.p));
        start_pass(row.p, row.e, row.first_m, row.first_m);
        std::vector<int32_t> expected;
        for (int32_t k : oracle_sieve_primes())
            if (k != row.p)
                expected.push_back(k);
        const bool p_is_sieve_prime = row.p >= 5 && row.p < 100000;
        EXPECT_EQ(sieve_prime_count, p_is_sieve_prime ? 9589 : 9590);
        ASSERT_EQ(static_cast<size_t>(sieve_prime_count), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sieve_primes));
    }
}

// Each offset is the least position whose candidate the prime divides, and
// offset plus advance, reduced, is that position in the next block.
TEST(SieveTables, OffsetsAndAdvancesFindEachPrimesMultiples)
{
    static const pass_row rows[] = {
        {3, 1, 0},
        {3, 20, 4000000000},  // low half of m above 2^31
        {5, 1, 0},
        {99991, 3, 123456789},
        {1073741827, 2, (int64_t{1} << 40) + 3},
        {3, 300, 100000000000000000},
        {2, 1, 0},
        {2, 38380, 999999999999999999},  // about 600 words
        {3, 5000, 398},
        {3, 20180, 1},                  // about 500 words
        {7, 40, 5},                     // 7 divides the step
        {99989, 2, 1},
        {65537, 5, 30000000},
        {2147483647, 2, 30000000},
    };
    mpz_t c, s;
    mpz_inits(c, s, nullptr);
    for (const pass_row& row : rows) {
        SCOPED_TRACE("p = " + std::to_string(row.p) + ", e = " + std::to_string(row.e) +
                     ", m = " + std::to_string(row.first_m));
        start_pass(row.p, row.e, row.first_m, row.first_m);
        oracle::candidate_value(c, row.p, row.e, row.first_m);
        oracle_step(s, row.p, row.e);
        int failures = 0;
        for (int32_t i = 0; i < sieve_prime_count && failures < 5; i++) {
            const uint64_t k = static_cast<uint64_t>(sieve_primes[i]);
            const uint64_t c_k = mpz_fdiv_ui(c, k), s_k = mpz_fdiv_ui(s, k);
            const int32_t offset = sieve_offsets[i], advance = sieve_advance[i];
            const bool in_range = offset >= 0 && static_cast<uint64_t>(offset) < k && advance >= 0 &&
                                  static_cast<uint64_t>(advance) < k;
            const uint64_t next = (static_cast<uint64_t>(offset) + static_cast<uint64_t>(advance)) % k;
            const bool divides_here = (c_k + static_cast<uint64_t>(offset) * s_k) % k == 0;
            const bool divides_next = (c_k + (BLOCK_SIZE + next) % k * s_k) % k == 0;
            if (!(in_range && divides_here && divides_next)) {
                ADD_FAILURE() << "k = " << k << ": offset " << offset << ", advance " << advance;
                failures++;
            }
        }
    }
    mpz_clears(c, s, nullptr);
}

// The tables set up modulo each prime equal those from the remainders of the
// pass's own step and first candidate, which the driver builds over
// pass_limb_count limbs (the long divisions the set-up once made), on a
// table of passes and on random ones (fixed seed): p = 2, 3, sieve primes
// (which divide the step and take no entry), primes above 99991; first m
// from 0 to near 10^18.
TEST(SieveTables, EqualTheTablesFromTheLongDivisions)
{
    std::vector<pass_row> rows = {
        {2, 1, 0},      {2, 64, 1},          {2, 10000, 123456789}, {3, 1, 1},
        {3, 5000, 0},   {5, 3, 7},           {97, 11, 4},           {99991, 2, 99991},
        {100003, 7, 2}, {2147483647, 30, 0}, {3, 17, 999999999999999999},
    };
    std::mt19937_64 random(test_seed());
    static const int32_t primes[] = {2, 3, 5, 13, 257, 65537, 99991, 100019, 1000003, 2147483647};
    for (int i = 0; i < 12; i++)
        rows.push_back({primes[random() % std::size(primes)], static_cast<int32_t>(1 + random() % 3000),
                        static_cast<int64_t>(random() % 1000000000000000000)});
    for (const pass_row& row : rows) {
        SCOPED_TRACE("p = " + std::to_string(row.p) + ", e = " + std::to_string(row.e) +
                     ", m = " + std::to_string(row.first_m));
        start_pass(row.p, row.e, row.first_m, row.first_m);
        int32_t entries = 0, mismatches = 0;
        for (int32_t k : oracle_sieve_primes()) {
            const int64_t r = small_remainder(candidate, pass_limb_count, k);
            const int64_t s = small_remainder(step, pass_limb_count, k);
            if (s == 0)
                continue;
            // The one offset in [0, k) whose candidate r + offset s k divides.
            const int64_t offset = sieve_offsets[entries];
            if (entries >= sieve_prime_count || sieve_primes[entries] != k || offset < 0 ||
                offset >= k || (r + offset * s) % k != 0 ||
                sieve_advance[entries] != (k - BLOCK_SIZE % k) % k) {
                if (++mismatches <= 5)
                    ADD_FAILURE() << "entry " << entries << ", k = " << k << ": offset " << offset;
            }
            entries++;
        }
        EXPECT_EQ(sieve_prime_count, entries);
    }
}

// The smallest primes of the pass p = 3, e = 1, m from 0 (candidates 1, 19,
// 37, ...): 55 = 5 * 11 and 91 = 7 * 13 are the first multiples.
TEST(SieveTables, SmallestPrimesOfTheFirstPass)
{
    struct row {
        int32_t index;
        int32_t k, offset, advance;
    };
    static const row rows[] = {{0, 5, 3, 0}, {1, 7, 5, 4}, {2, 11, 3, 2}, {3, 13, 5, 5}};
    start_pass(3, 1, 0, 0);
    for (const row& r : rows) {
        SCOPED_TRACE("k = " + std::to_string(r.k));
        EXPECT_EQ(sieve_primes[r.index], r.k);
        EXPECT_EQ(sieve_offsets[r.index], r.offset);
        EXPECT_EQ(sieve_advance[r.index], r.advance);
    }
    EXPECT_EQ(sieve_primes[sieve_prime_count - 1], 99991);
    EXPECT_EQ(sieve_advance[sieve_prime_count - 1], 99973);
}

// Marks of the first block of a pass.  A pass that ends at once leaves the
// marks of its only block in sieve_block.
TEST(SieveBlock, FirstBlockMarks)
{
    struct row {
        int32_t p;
        int32_t from, to;  // positions, inclusive
        bool marked;
        const char* what;
    };
    static const row rows[] = {
        {3, 0, 0, false, "the number 1"},
        {3, 1, 5563, true, "19 to 100135: all have a factor below 100000"},
        {3, 5564, 5564, false, "100153"},
        {3, 4, 4, true, "73, itself a sieve prime"},
        {5, 0, 0, false, "the number 1"},
        {5, 6016, 6016, false, "300801 = 3 * 100267"},
    };
    scratch_directory directory;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("p = ") + std::to_string(r.p) + ": " + r.what);
        start_pass(r.p, 1, 0, 0);
        scan_in(directory, 0);
        int32_t wrong = 0;
        for (int32_t i = r.from; i <= r.to; i++)
            wrong += (sieve_block[i] != 0) != r.marked;
        EXPECT_EQ(wrong, 0);
    }
}

// Over several blocks of a pass with an odd first half-multiplier, the block
// equals an independent sieve of the same candidates, and a random sample of
// positions agrees with trial division of the candidate itself.
TEST(SieveBlock, LaterBlocksMatchAnIndependentSieve)
{
    static const pass_row rows[] = {
        {3, 1, 1234567},
        {5, 2, 77777},
        {1073741827, 1, 999999999999},
    };
    std::mt19937_64 random(test_seed());
    scratch_directory directory;
    mpz_t q;
    mpz_init(q);
    for (const pass_row& row : rows) {
        for (int64_t block = 0; block < 3; block++) {
            const int64_t block_m = row.first_m + block * BLOCK_SIZE;
            SCOPED_TRACE("p = " + std::to_string(row.p) + ", block " + std::to_string(block));
            // The pass ends at position 0 of the block, after marking it.
            start_pass(row.p, row.e, row.first_m, block_m);
            scan_in(directory, NO_STATUS_LINES);
            oracle::candidate_value(q, row.p, row.e, block_m);
            EXPECT_TRUE(limbs_hold(candidate, pass_limb_count, q)) << "position 0 of the block";

            const std::vector<uint8_t> expected = oracle_struck_out(row.p, row.e, block_m, BLOCK_SIZE);
            const auto mismatch = std::mismatch(expected.begin(), expected.end(), sieve_block);
            EXPECT_TRUE(mismatch.first == expected.end())
                << "first wrong mark at position " << (mismatch.first - expected.begin());

            for (int sample = 0; sample < 40; sample++) {
                const int32_t i = static_cast<int32_t>(random() % BLOCK_SIZE);
                oracle::candidate_value(q, row.p, row.e, block_m + i);
                EXPECT_EQ(sieve_block[i] != 0, oracle_has_sieve_factor(q)) << "position " << i;
            }
        }
    }
    mpz_clear(q);
}

}  // namespace
