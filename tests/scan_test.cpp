// Tests of the block scan in process: the status lines, the end of a pass
// and the state it leaves, the walk across block boundaries, and which
// candidates reach the divisor test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search_oracle.h"

namespace {

using namespace search_oracle;

std::string joined_status(int32_t e, const std::vector<int64_t>& multipliers)
{
    std::string text;
    for (int64_t multiplier : multipliers)
        text += oracle_status_line(e, multiplier) + "\r";
    return text;
}

// A status line follows every candidate whose new half-multiplier the
// period divides (every candidate for period 0); the pass ends after the
// candidate max_half_multiplier, or after the first one when the first
// half-multiplier already lies above the maximum.
TEST(BlockScan, StatusLinesAndTheEndOfThePass)
{
    struct row {
        int32_t p, e;
        int64_t first_m, last_m, report_interval;
        std::vector<int64_t> multipliers;
    };
    static const row rows[] = {
        {3, 2, 7, 12, 0, {16, 18, 20, 22, 24, 26}},
        {3, 5, 0, 400000, 100000, {200000, 400000, 600000, 800000}},
        {3, 1, 10, 5, 0, {22}},   // first above the maximum: one candidate
        {3, 1, 9, 5, 10, {20}},   // the same, its period met
        {3, 1, 10, 5, 3, {}},     // the same, its period not met
        {3, 1, 0, 0, 0, {2}},     // the number 1 alone
        {7, 3, 199990, 2 * BLOCK_SIZE + 4, BLOCK_SIZE, {2 * BLOCK_SIZE, 4 * BLOCK_SIZE}},
    };
    scratch_directory directory;
    mpz_t q;
    mpz_init(q);
    for (const row& r : rows) {
        SCOPED_TRACE("p = " + std::to_string(r.p) + ", e = " + std::to_string(r.e) + ", m from " +
                     std::to_string(r.first_m) + " to " + std::to_string(r.last_m));
        start_pass(r.p, r.e, r.first_m, r.last_m);
        const std::string output = scan_in(directory, r.report_interval);

        std::vector<std::string> expected;
        for (int64_t multiplier : r.multipliers)
            expected.push_back(oracle_status_line(r.e, multiplier));
        EXPECT_EQ(status_lines(output), expected);
        if (result_lines(output).empty()) {
            EXPECT_EQ(output, joined_status(r.e, r.multipliers));
        }

        const int64_t last_handled = r.first_m > r.last_m ? r.first_m : r.last_m;
        EXPECT_EQ(half_multiplier, last_handled + 1);
        EXPECT_EQ(exponent, r.e + 1);
        EXPECT_EQ(limb_count, pass_limb_count);
        oracle::candidate_value(q, r.p, r.e, last_handled);
        EXPECT_TRUE(limbs_hold(candidate, pass_limb_count, q)) << "the last candidate handled";
        oracle_step(q, r.p, r.e);
        EXPECT_TRUE(limbs_hold(step, pass_limb_count, q)) << "the step";
    }
    mpz_clear(q);
}

// Ending the pass on either side of a block boundary: the candidate left
// behind is the one of the last half-multiplier, so position 0 of a block
// continues the block before it, and the last candidate the sieve kept is
// the one in modulus, so the test reached it.  The first half-multiplier is
// chosen so that the sieve keeps the candidates at the first and last
// positions of block 0 and at position 0 of blocks 1 and 2.
TEST(BlockScan, CandidatesRunOnAcrossBlockBoundaries)
{
    const int32_t p = 3, e = 2;
    mpz_t q;
    mpz_init(q);
    const auto kept = [&q](int64_t m) {
        oracle::candidate_value(q, p, e, m);
        return !oracle_has_sieve_factor(q);
    };
    int64_t first_m = 1;
    while (!(kept(first_m) && kept(first_m + BLOCK_SIZE - 1) && kept(first_m + BLOCK_SIZE) &&
             kept(first_m + 2 * BLOCK_SIZE)))
        first_m++;
    const std::vector<uint8_t> struck = oracle_struck_out(p, e, first_m, 2 * BLOCK_SIZE + 1);

    static const int64_t last_offsets[] = {
        0, 1, BLOCK_SIZE - 1, BLOCK_SIZE, BLOCK_SIZE + 1, 2 * BLOCK_SIZE - 1, 2 * BLOCK_SIZE,
    };
    scratch_directory directory;
    for (int64_t offset : last_offsets) {
        SCOPED_TRACE("m from " + std::to_string(first_m) + ", last position " + std::to_string(offset));
        start_pass(p, e, first_m, first_m + offset);
        scan_in(directory, NO_STATUS_LINES);
        EXPECT_EQ(half_multiplier, first_m + offset + 1);
        oracle::candidate_value(q, p, e, first_m + offset);
        EXPECT_TRUE(limbs_hold(candidate, pass_limb_count, q)) << "the last candidate";
        int64_t last_kept = offset;
        while (struck[static_cast<size_t>(last_kept)])
            last_kept--;
        oracle::candidate_value(q, p, e, first_m + last_kept);
        EXPECT_TRUE(limbs_hold(modulus, pass_limb_count, q)) << "the last candidate tested";
    }
    mpz_clear(q);
}

// Only the candidates the sieve keeps reach the test, and every one of them
// does; with no sieve entries every candidate is tested.  Divisors below
// 100000 (80191 and 97687 for p = 3, e = 5) are found only without the
// sieve.  The lines on standard output and in the results file agree.
TEST(BlockScan, TestsExactlyTheCandidatesTheSieveKeeps)
{
    struct row {
        int32_t p, e;
        int64_t first_m, last_m;
        bool sieved;
    };
    static const row rows[] = {
        {3, 5, 0, 200, true},
        {3, 5, 0, 200, false},
        {7, 3, 0, 3000, true},
        {7, 3, 0, 3000, false},
        {5, 1, 0, 60000, true},  // candidates divisible by 3 are tested too
        {3, 4, 199000, 201000, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("p = " + std::to_string(r.p) + ", e = " + std::to_string(r.e) +
                     (r.sieved ? ", sieved" : ", no sieve entries"));
        scratch_directory directory;
        start_pass(r.p, r.e, r.first_m, r.last_m);
        if (!r.sieved)
            sieve_prime_count = 0;
        const std::string output = scan_in(directory, 0);
        const std::vector<std::string> expected = oracle_pass_lines(r.p, r.e, r.first_m, r.last_m, r.sieved);
        EXPECT_EQ(result_lines(output), expected);
        EXPECT_EQ(result_lines(directory.read("tolvane.dat")), expected);
        EXPECT_EQ(status_lines(output).size(), static_cast<size_t>(r.last_m - r.first_m + 1));
    }
}

// A candidate is tested at its trimmed length: the fewest limbs, at least
// one, that keep bit 31 of the top limb clear.  The Montgomery one left in
// mont_one by the last test, 2^(32n) mod q, shows the n it ran with.  Each
// pass has one candidate (first half-multiplier above the maximum), the
// first one the sieve keeps from a half-multiplier near the given size.
TEST(BlockScan, TestsEachCandidateAtItsTrimmedLength)
{
    struct row {
        int64_t near_m;  // candidates 18m + 1 (p = 3, e = 1)
        int32_t limbs;
    };
    static const row rows[] = {
        {0, 1},                     // the number 1
        {(int64_t{1} << 31) / 18 - 100, 1},  // below 2^31
        {(int64_t{1} << 31) / 18 + 1, 2},    // bit 31 set: one zero limb above
        {(int64_t{1} << 62) / 18, 2},        // below 2^63
        {INT64_MAX / 18 + 1, 3},             // bit 63 set
    };
    scratch_directory directory;
    mpz_t q, r;
    mpz_inits(q, r, nullptr);
    for (const row& entry : rows) {
        int64_t m = entry.near_m;
        for (;; m++) {
            oracle::candidate_value(q, 3, 1, m);
            if (!oracle_has_sieve_factor(q))
                break;
        }
        SCOPED_TRACE("m = " + std::to_string(m));
        ASSERT_EQ(std::max<int32_t>(1, static_cast<int32_t>((mpz_sizeinbase(q, 2) + 32) / 32)), entry.limbs);
        start_pass(3, 1, m, 0);
        for (int32_t i = 0; i <= pass_limb_count; i++)
            mont_one[i] = LIMB_MASK;  // no residue: shows whether a test ran
        scan_in(directory, NO_STATUS_LINES);
        EXPECT_EQ(limb_count, pass_limb_count);
        mpz_set_ui(r, 1);
        mpz_mul_2exp(r, r, static_cast<mp_bitcnt_t>(32 * entry.limbs));
        mpz_mod(r, r, q);
        EXPECT_TRUE(limbs_hold(mont_one, entry.limbs, r)) << "R mod q for R = 2^(32 * " << entry.limbs << ")";
    }
    mpz_clears(q, r, nullptr);
}

}  // namespace
