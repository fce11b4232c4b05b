// Tests of the exponent driver's pieces: the limb count of a pass and its
// extra limb for the largest half-multipliers, the status-line period, the
// step and the first candidate (against GMP), and the results file.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "cli/exponent_driver.h"
#include "state/search_state.h"
#include "test_support.h"

namespace {

constexpr int64_t LARGEST_HALF_MULTIPLIER = INT64_MAX / 2;  // -min: or -max: saturated, halved

TEST(PassLimbCount, KnownExponents)
{
    struct row {
        const char* name;
        int32_t p, e;
        int32_t expected;  // 0: anything above MAX_PASS_LIMBS
    };
    // floor(e log2 p / 32) + 3, worked by hand; for p = 2, e = 1632 the
    // quotient evaluates to just below 51 in double precision, hence 53.
    static const row rows[] = {
        {"smallest pass", 3, 1, 3},
        {"last exponent of three limbs", 3, 20, 3},
        {"first exponent of four limbs", 3, 21, 4},
        {"p = 3, e = 100", 3, 100, 7},
        {"p = 3, e = 1000", 3, 1000, 52},
        {"p = 2, e = 32: a whole number of limbs", 2, 32, 4},
        {"p = 2, e = 1632: rounding decides", 2, 1632, 53},
        {"largest prime, e = 1", 2147483647, 1, 3},
        {"largest exponent that runs with p = 3", 3, 201756, MAX_PASS_LIMBS},
        {"first exponent too large with p = 3", 3, 201757, MAX_PASS_LIMBS + 1},
        {"saturated exponent, p = 2", 2, INT32_MAX, 0},
        {"saturated exponent, largest prime", 2147483647, INT32_MAX, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const int32_t count = limb_count_for(r.p, r.e);
        if (r.expected == 0) {
            EXPECT_GT(count, MAX_PASS_LIMBS);
        } else {
            EXPECT_EQ(count, r.expected);
        }
    }
}

TEST(PassLimbCount, MatchesTheExactCountForOddPrimes)
{
    // For odd p, p^e is no power of two, so floor(e log2 p / 32) =
    // floor((bits(p^e) - 1) / 32) exactly.
    std::mt19937_64 pick(test_seed());
    mpz_t power;
    mpz_init(power);
    for (int t = 0; t < 300; t++) {
        mpz_set_ui(power, 3 + (pick() % 0x7FFFFFFC));
        mpz_nextprime(power, power);
        if (mpz_cmp_ui(power, 0x7FFFFFFF) > 0)
            mpz_set_ui(power, 0x7FFFFFFF);
        const int32_t prime_value = static_cast<int32_t>(mpz_get_ui(power));
        const int32_t e = 1 + static_cast<int32_t>(pick() % 3000);
        mpz_pow_ui(power, power, static_cast<unsigned long>(e));
        const int32_t bits = static_cast<int32_t>(mpz_sizeinbase(power, 2));
        SCOPED_TRACE(testing::Message() << "p = " << prime_value << ", e = " << e);
        EXPECT_EQ(limb_count_for(prime_value, e), (bits - 1) / 32 + 3);
    }
    mpz_clear(power);
}

TEST(PassLimbCount, EveryExponentOfPrimesTwoAndThree)
{
    // p = 3: every exponent up to the limit, against the exact bit length of
    // 3^e, so no rounding in double precision costs a candidate its clear top
    // bit.  p = 2: e / 32 is exact, and the quotient may evaluate to just
    // below a whole number (one limb less, still enough: 2^e is a single bit).
    mpz_t power;
    mpz_init_set_ui(power, 1);
    for (int32_t e = 1; e <= 201757; e++) {  // up to the first count of 9996
        mpz_mul_ui(power, power, 3);
        const int32_t bits = static_cast<int32_t>(mpz_sizeinbase(power, 2));
        const int32_t count = limb_count_for(3, e);
        if (count != (bits - 1) / 32 + 3) {
            ADD_FAILURE() << "p = 3, e = " << e << ": " << count << " limbs";
            break;
        }
    }
    mpz_clear(power);
    for (int32_t e = 1; e <= 319807; e++) {  // up to the first count of 9996
        const int32_t count = limb_count_for(2, e);
        const bool whole = e % 32 == 0;
        if (count != e / 32 + 3 && !(whole && count == e / 32 + 2)) {
            ADD_FAILURE() << "p = 2, e = " << e << ": " << count << " limbs";
            break;
        }
    }
}

TEST(PassLimbCount, ExtraLimbWhenTwoMpReachesTwoToThe63)
{
    struct row {
        int32_t p, e;
    };
    static const row rows[] = {{2, 1632}, {3, 1}, {3, 201756}, {5, 17}, {1073741827, 1}, {2147483647, 40}};
    mpz_t bound, threshold;
    mpz_inits(bound, threshold, nullptr);
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "p = " << r.p << ", e = " << r.e);
        // The smallest m with 2 m p >= 2^63.
        mpz_set_ui(bound, 1);
        mpz_mul_2exp(bound, bound, 63);
        mpz_cdiv_q_ui(threshold, bound, 2 * static_cast<unsigned long>(r.p));
        const int64_t first = static_cast<int64_t>(mpz_get_ui(threshold));
        const int32_t base = limb_count_for(r.p, r.e);
        EXPECT_EQ(limbs_for_pass(r.p, r.e, 0), base);
        EXPECT_EQ(limbs_for_pass(r.p, r.e, first - 1), base);
        EXPECT_EQ(limbs_for_pass(r.p, r.e, first), base + 1);
        EXPECT_EQ(limbs_for_pass(r.p, r.e, LARGEST_HALF_MULTIPLIER), base + 1);
    }
    mpz_clears(bound, threshold, nullptr);
}

TEST(ReportInterval, EveryPeriodAndItsBoundaries)
{
    struct row {
        int32_t e;
        int64_t expected;
    };
    // 10^floor(9.6 - 2 log10 e) / 2, truncated; the e at each change of
    // floor(...) worked out by hand (10^(4.8 - k/2) for k = 0 .. 10).
    static const row rows[] = {
        {1, 500000000},  {2, 50000000}, {6, 50000000}, {7, 5000000}, {19, 5000000}, {20, 500000},
        {63, 500000},    {64, 50000},   {100, 50000},  {199, 50000}, {200, 5000},   {630, 5000},
        {631, 500},      {1000, 500},   {1995, 500},   {1996, 50},   {6309, 50},    {6310, 5},
        {19952, 5},      {19953, 0},    {20000, 0},    {63095, 0},   {63096, 0},    {201756, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "e = " << r.e);
        EXPECT_EQ(report_interval_for(r.e), r.expected);
    }
}

// --- the step and the first candidate ---------------------------------------

constexpr limb_slot LEFTOVER = 0xA5A5A5A55A5A5A5Aull;  // never a valid slot

class StepAndCandidate : public ::testing::Test {
protected:
    void SetUp() override { reset_search_state(); }
    void TearDown() override { reset_search_state(); }

    // Builds the pass for (p, e, m) over arrays full of leftovers and checks
    // step = 2 p^(e+1) and candidate = m step + 1 exactly, both with bit 31
    // of the top limb clear.
    void check(int32_t p, int32_t e, int64_t m, const char* expected_candidate = nullptr)
    {
        prime = p;
        exponent = e;
        half_multiplier = m;
        pass_limb_count = limbs_for_pass(p, e, m);
        const int32_t n = pass_limb_count;
        ASSERT_LE(n, MAX_PASS_LIMBS);
        for (limb_slot* a : {step, candidate, accumulator, product})
            for (int32_t i = 0; i < n + 4; i++)
                a[i] = LEFTOVER;
        build_step_and_candidate();

        mpz_t expected, got;
        mpz_inits(expected, got, nullptr);
        mpz_ui_pow_ui(expected, static_cast<unsigned long>(p), static_cast<unsigned long>(e) + 1);
        mpz_mul_2exp(expected, expected, 1);
        limbs_to_mpz(got, step, n);
        EXPECT_EQ(mpz_cmp(got, expected), 0) << "step " << mpz_text(got) << ", 2 p^(e+1) = "
                                             << mpz_text(expected);
        EXPECT_EQ(step[n], 0u) << "the last multiplication by p carried out of the pass";
        const size_t limit_bits = 32 * static_cast<size_t>(n) - 1;
        EXPECT_LE(mpz_sizeinbase(expected, 2), limit_bits);

        mpz_mul_ui(expected, expected, static_cast<unsigned long>(m));
        mpz_add_ui(expected, expected, 1);
        for (int32_t i = 0; i < n; i++)
            EXPECT_EQ(candidate[i] >> 32, 0u) << "slot " << i << " of candidate is no clean limb";
        limbs_to_mpz(got, candidate, n);
        EXPECT_EQ(mpz_cmp(got, expected), 0) << "candidate " << mpz_text(got)
                                             << ", 2 m p^(e+1) + 1 = " << mpz_text(expected);
        EXPECT_LE(mpz_sizeinbase(expected, 2), limit_bits) << "the candidate needs bit 31 of its top limb";
        if (expected_candidate != nullptr) {
            EXPECT_EQ(mpz_text(got), expected_candidate);
        }
        mpz_clears(expected, got, nullptr);
    }
};

TEST_F(StepAndCandidate, NamedCases)
{
    struct row {
        const char* name;
        int32_t p, e;
        int64_t m;
        const char* expected;  // worked out independently, or null
    };
    static const row rows[] = {
        {"m = 0: the first candidate is 1", 3, 5, 0, "1"},
        {"m_lo above 2^31: low sums pass 2^63", 3, 20, 4000000000, "83682825624000000001"},
        {"p above 2^30: 2 p^2 + 1", 1073741827, 1, 1, "2305843022098595859"},
        {"m_lo all ones, m_hi = 1", 3, 7, 0x1FFFFFFFF, nullptr},
        {"largest m, largest prime: the extra limb", 2147483647, 9, LARGEST_HALF_MULTIPLIER, nullptr},
        {"p = 2 where the count rounds down", 2, 1632, (INT64_C(1) << 61) - 1, nullptr},
        {"p = 2, first m with the extra limb", 2, 1632, INT64_C(1) << 61, nullptr},
        {"m_hi = 1, m_lo = 0", 5, 3, INT64_C(1) << 32, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        check(r.p, r.e, r.m, r.expected);
    }
}

TEST_F(StepAndCandidate, AgreesWithGmpForRandomPassesAndMultipliers)
{
    std::mt19937_64 pick(test_seed());
    static const int32_t primes[] = {2, 3, 5, 7, 65537, 1073741827, 2147483629, 2147483647};
    mpz_t q;
    mpz_init(q);
    for (int t = 0; t < 400; t++) {
        int32_t p;
        if (t % 2 == 0) {
            p = primes[pick() % (sizeof primes / sizeof primes[0])];
        } else {
            mpz_set_ui(q, 2 + pick() % 0x7FFFFFF0);
            mpz_nextprime(q, q);
            p = static_cast<int32_t>(mpz_get_ui(q));
        }
        const int32_t e = 1 + static_cast<int32_t>(pick() % 200);
        int64_t m;
        switch (t % 4) {
        case 0:  // m_lo above 2^31
            m = static_cast<int64_t>(((pick() % (UINT64_C(1) << 30)) << 32) | 0x80000000u |
                                     (pick() & 0x7FFFFFFF));
            break;
        case 1:  // near the largest m
            m = LARGEST_HALF_MULTIPLIER - static_cast<int64_t>(pick() % 1000000);
            break;
        case 2:
            m = static_cast<int64_t>(pick() % (UINT64_C(1) << 62));
            break;
        default:
            m = static_cast<int64_t>(pick() % 100000);
            break;
        }
        SCOPED_TRACE(testing::Message() << "p = " << p << ", e = " << e << ", m = " << m);
        check(p, e, m);
        if (HasFailure())
            break;
    }
    mpz_clear(q);
}

// --- the results file -------------------------------------------------------

// Runs the test inside a scratch directory and comes back afterwards.
class ResultsFile : public ::testing::Test {
protected:
    working_scratch_directory dir;

    void SetUp() override { reset_search_state(); }
    void TearDown() override { reset_search_state(); }

    static int open_descriptors()
    {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            count += entry.exists() ? 1 : 0;
        return count;
    }
};

TEST_F(ResultsFile, AppendsAndClosesTheEarlierStream)
{
    {
        std::ofstream earlier(dir.file("tolvane.dat"));
        earlier << "a line of an earlier run\n";
    }
    ASSERT_TRUE(open_results_file());
    ASSERT_NE(results_file, nullptr);
    std::fputs("first pass\n", results_file);  // left unflushed: closing must write it
    const int descriptors = open_descriptors();
    ASSERT_TRUE(open_results_file());
    EXPECT_EQ(open_descriptors(), descriptors) << "the stream of the earlier pass is still open";
    std::fputs("second pass\n", results_file);
    std::fflush(results_file);
    EXPECT_EQ(dir.read("tolvane.dat"), "a line of an earlier run\nfirst pass\nsecond pass\n");
}

TEST_F(ResultsFile, CreatesAMissingFile)
{
    ASSERT_TRUE(open_results_file());
    EXPECT_TRUE(dir.exists("tolvane.dat"));
    EXPECT_EQ(dir.read("tolvane.dat"), "");
}

TEST_F(ResultsFile, ReportsAFileThatCannotBeOpened)
{
    std::filesystem::create_directory(dir.file("tolvane.dat"));
    EXPECT_FALSE(open_results_file());
    EXPECT_EQ(results_file, nullptr);
}

}  // namespace
