// The multi-word engines against the reference test_candidate and against
// GMP: random candidates of every word count (a fixed seed), the candidates
// on both sides of each word boundary and of the mpz_powm crossover, the
// number 1, and divisors known beforehand.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cli/exponent_driver.h"
#include "constructed_hits.h"
#include "engine_harness.h"
#include "engine_setup.h"
#include "fast/engine_table.h"
#include "fast/fixed_kernel_engine.h"
#include "fast/wide_ifma_engine.h"
#if defined(TOLVANE_HAVE_GMP)
#include "fast/gmp_engine.h"
#endif
#include "state/search_state.h"
#include "pass_setup.h"
#include "test_support.h"

namespace {

using harness::verdict_name;

// The candidate 2m p^(e+1) + 1 of the current pass.
void candidate_of(mpz_t q, int64_t m)
{
    limbs_to_mpz(q, step, pass_limb_count);
    mpz_mul_ui(q, q, static_cast<unsigned long>(m));
    mpz_add_ui(q, q, 1);
}

// The reference engine's verdict on the candidate of m in the current pass:
// test_candidate on the trimmed candidate, the pass left as it was.
uint8_t reference_verdict_in_pass(int64_t m)
{
    mpz_t q;
    mpz_init(q);
    candidate_of(q, m);
    mpz_to_limbs(modulus, pass_limb_count, q);
    mpz_clear(q);
    limb_count = trim_limb_count(modulus, pass_limb_count);
    half_multiplier = m;
    const uint8_t verdict = reference_verdict_of_modulus();
    limb_count = pass_limb_count;
    return verdict;
}

// The smallest m whose candidate needs more than w words (4q >= 2^(64w)).
int64_t first_m_above_words(int32_t w)
{
    mpz_t bound, s;
    mpz_inits(bound, s, nullptr);
    mpz_setbit(bound, 64 * w - 2);
    mpz_sub_ui(bound, bound, 1);
    limbs_to_mpz(s, step, pass_limb_count);
    mpz_cdiv_q(bound, bound, s);
    const int64_t m = mpz_fits_slong_p(bound) ? mpz_get_si(bound) : -1;
    mpz_clears(bound, s, nullptr);
    return m;
}

int32_t words_of(int64_t m)
{
    mpz_t q;
    mpz_init(q);
    candidate_of(q, m);
    const int32_t bits = static_cast<int32_t>(mpz_sizeinbase(q, 2));
    mpz_clear(q);
    return std::max(2, (bits + 2 + 63) / 64);
}

// Survivors of a pass, ascending as the scan hands them over: 0 when the
// range starts there, both sides of every word boundary inside it, and
// random m with random bit lengths (so short ones reach the small kernels).
std::vector<int64_t> survivors(int64_t min_m, int64_t max_m, int32_t random_count,
                               std::mt19937_64& random)
{
    std::vector<int64_t> ms;
    if (min_m == 0)
        ms.push_back(0);
    for (int32_t w = 2; w < 5000; w++) {
        const int64_t m = first_m_above_words(w);
        if (m < 0 || m - 1 > max_m)
            break;
        for (int64_t c : {m - 1, m})
            if (c >= min_m && c <= max_m && c > 0)
                ms.push_back(c);
    }
    for (int32_t i = 0; i < random_count; i++) {
        const int bits = static_cast<int>(random() % 63) + 1;
        const int64_t m = static_cast<int64_t>(random() >> (64 - bits));
        if (m >= min_m && m <= max_m)
            ms.push_back(m);
        else
            ms.push_back(min_m + static_cast<int64_t>(random() % (max_m - min_m + 1)));
    }
    std::sort(ms.begin(), ms.end());
    ms.erase(std::unique(ms.begin(), ms.end()), ms.end());
    return ms;
}

struct engine_pass {
    const char* name;
    int32_t prime;
    int32_t exponent;
    int64_t min_m;
    int64_t max_m;
    bool with_reference;  // the reference is slow on the largest passes
};

// Runs the engine over the pass's survivors in one batch and compares each
// verdict with GMP's and, where asked, the reference's.
void check_pass(const pass_engine& engine, const engine_pass& row, int32_t random_count,
                std::mt19937_64& random)
{
    SCOPED_TRACE(row.name);
    set_up_pass(row.prime, row.exponent, row.min_m, row.max_m);
    ASSERT_TRUE(engine_accepts_current_pass(engine));
    const std::vector<int64_t> ms = survivors(row.min_m, row.max_m, random_count, random);
    std::vector<uint8_t> verdicts(ms.size(), 0xEE);
    limb_array step_before, candidate_before;
    copy_limbs(step_before, step, pass_limb_count);
    copy_limbs(candidate_before, candidate, pass_limb_count);
    engine_decide(engine, ms.data(), static_cast<int32_t>(ms.size()), verdicts.data());
    EXPECT_TRUE(limbs_equal(step, step_before, pass_limb_count));
    EXPECT_TRUE(limbs_equal(candidate, candidate_before, pass_limb_count));
    for (size_t i = 0; i < ms.size(); i++) {
        SCOPED_TRACE("m = " + std::to_string(ms[i]) + ", words " + std::to_string(words_of(ms[i])));
        const uint8_t expected = gmp_verdict(row.prime, row.exponent, ms[i]);
        EXPECT_EQ(verdict_name(verdicts[i]), std::string(verdict_name(expected)));
        if (row.with_reference) {
            EXPECT_EQ(verdict_name(reference_verdict_in_pass(ms[i])), std::string(verdict_name(expected)));
        }
    }
}

constexpr int64_t FULL_RANGE = 1000000000000000000LL;

void check_known_divisors(const pass_engine& engine, int32_t largest_words);

// Word counts from the pass sizes: about e log2 p + 64 bits.
static const engine_pass FIXED_PASSES[] = {
    {"p = 3, one to two words", 3, 30, 0, FULL_RANGE, true},
    {"p = 3, two to three words", 3, 45, 0, FULL_RANGE, true},
    {"p = 3, three words", 3, 100, 0, 5000000, true},
    {"p = 3, three to four words", 3, 115, 0, FULL_RANGE, true},
    {"p = 3, four to five words", 3, 135, 0, FULL_RANGE, true},
    {"p = 3, five to six words", 3, 175, 0, FULL_RANGE, true},
    {"p = 3, six to seven words", 3, 215, 0, FULL_RANGE, true},
    {"p = 3, seven to eight words", 3, 255, 0, FULL_RANGE, true},
    {"p = 3, eight to nine words", 3, 295, 0, FULL_RANGE, true},
    {"p = 3, nine to ten words", 3, 335, 0, FULL_RANGE, true},
    {"p = 65537, two words", 65537, 5, 30000000, 50000000, true},
    {"p = 2^31 - 1, two words", 2147483647, 2, 30000000, 50000000, true},
    {"p = 2^31 - 1, five to six words", 2147483647, 8, 0, FULL_RANGE, true},
    {"p = 5, e = 0", 5, 0, 0, 1000, true},
    {"p = 2, two to three words", 2, 100, 0, FULL_RANGE, true},
    {"p = 2, seven to eight words", 2, 420, 0, FULL_RANGE, true},
    {"p = 2, nine to ten words", 2, 520, 0, FULL_RANGE, true},
};

TEST(FixedKernelEngine, AgreesWithReferenceAndGmpOnEveryWordCount)
{
    std::mt19937_64 random(test_seed());
    for (const engine_pass& row : FIXED_PASSES)
        check_pass(fixed_kernel_engine, row, 24, random);
}

// The multi-word engine with the processor's IFMA build (and BMI2 build)
// turned off, for the kernels this processor would not run otherwise.
template <bool bmi2>
void decide_without_ifma(const pass_words& pass, engine_scratch& scratch, const int64_t* ms, int32_t count,
                         uint8_t* verdicts)
{
    static pass_words restricted;
    restricted = pass;
    restricted.use_ifma = false;
    restricted.use_bmi2 = restricted.use_bmi2 && bmi2;
    fixed_kernel_engine.decide(restricted, scratch, ms, count, verdicts);
}
const pass_engine scalar_multiword = {"scalar", fixed_kernel_engine.accepts_pass, decide_without_ifma<true>};
const pass_engine generic_multiword = {"generic", fixed_kernel_engine.accepts_pass, decide_without_ifma<false>};

// The passes of two and three words again through the scalar kernels, in
// case this processor runs the IFMA build.
TEST(FixedKernelEngine, ScalarKernelsAgreeWithReferenceAndGmp)
{
    set_up_pass(3, 100, 1, 2);
    if (!current_pass_words().use_ifma)
        GTEST_SKIP() << "this processor runs the scalar kernels anyway";
    std::mt19937_64 random(test_seed());
    for (const engine_pass& row : FIXED_PASSES)
        check_pass(scalar_multiword, row, 24, random);
}

// The known divisors again through the kernels built for every processor,
// in case this one runs the BMI2 or IFMA build.
TEST(FixedKernelEngine, FindsKnownDivisorsWithoutBmi2)
{
    set_up_pass(3, 100, 1, 2);
    if (!current_pass_words().use_bmi2)
        GTEST_SKIP() << "this processor runs the generic kernels anyway";
    check_known_divisors(generic_multiword, FIXED_KERNEL_MAX_WORDS);
}

TEST(FixedKernelEngine, TakesOnlyPassesUpToItsLargestKernel)
{
    static const struct {
        const char* name;
        int32_t prime, exponent;
        int64_t max_m;
    } rows[] = {
        {"p = 3, e = 335, ten words at the limit", 3, 335, FULL_RANGE},
        {"p = 3, e = 365 with the full range, eleven words", 3, 365, FULL_RANGE},
        {"p = 3, e = 365, ten words while m is small", 3, 365, 1000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        set_up_pass(row.prime, row.exponent, 0, row.max_m);
        mpz_t q;
        mpz_init(q);
        candidate_of(q, row.max_m);
        const size_t words = (mpz_sizeinbase(q, 2) + 2 + 63) / 64;
        mpz_clear(q);
        // Without GMP the engine takes the wide IFMA kernels' passes as well.
        bool fits = words <= FIXED_KERNEL_MAX_WORDS;
#if !defined(TOLVANE_HAVE_GMP)
        fits = fits || (current_pass_words().use_ifma && words <= WIDE_IFMA_MAX_WORDS);
#endif
        EXPECT_EQ(engine_accepts_current_pass(fixed_kernel_engine), fits);
    }
}

// The window plan of y = x^p, replayed on the exponent: it must rebuild p,
// use only the odd powers it makes, and need no more products than bit by
// bit (one square per bit below the top, one product per set bit below it).
TEST(FixedKernelEngine, PlansThePowerByTheOddPowersItMakes)
{
    std::vector<int32_t> primes = {2, 65537, 1073741827, 2147483629, 2147483647};
    for (int32_t p = 3; p < 3000; p += 2) {
        bool is_prime = true;
        for (int32_t d = 3; d * d <= p; d += 2)
            is_prime = is_prime && p % d != 0;
        if (is_prime)
            primes.push_back(p);
    }
    for (int32_t p : primes) {
        SCOPED_TRACE("p = " + std::to_string(p));
        set_up_pass(p, 1, 0, 10);
        const window_plan& plan = current_pass_words().power_plan;
        int64_t exponent_made = plan.first_window;
        int32_t products = plan.odd_count > 1 ? plan.odd_count : 0;
        EXPECT_EQ(plan.first_window % 2, 1);
        EXPECT_LE(plan.first_window, 2 * plan.odd_count - 1);
        for (int32_t s = 0; s < plan.window_count; s++) {
            const power_window w = plan.windows[s];
            EXPECT_TRUE(w.odd_power == 0 || (w.odd_power % 2 == 1 && w.odd_power <= 2 * plan.odd_count - 1));
            exponent_made = (exponent_made << w.squarings) + w.odd_power;
            products += w.squarings + (w.odd_power > 0 ? 1 : 0);
        }
        EXPECT_EQ(exponent_made, p);
        EXPECT_LE(products, 31 - __builtin_clz(static_cast<uint32_t>(p)) + __builtin_popcount(p) - 1);
        EXPECT_LE(plan.odd_count, 1 << (MAX_WINDOW_BITS - 1));
    }
}

// Divisors known beforehand, each checked by the engine, by GMP and by the
// reference.  The odd-p rows came from a GMP search over small m; the p = 2
// rows are known factors k 2^n + 1 of Fermat numbers F_(e+1), so
// m = k 2^(n-e-2).  The NONE rows are divisors of 2^(p^e) -+ 1 itself, where
// x = +-1 silences the line.
static const hits::hit_row KNOWN_DIVISORS[] = {
    {"p = 3, e = 30, 71 bits", 3, 30, 1514183, VERDICT_PLUS},
    {"p = 3, e = 45, 92 bits", 3, 45, 269691, VERDICT_MINUS},
    {"p = 13 (x^13 from the table), e = 18, 85 bits", 13, 18, 8507, VERDICT_MINUS},
    {"p = 65537, e = 5, 119 bits", 65537, 5, 2559464, VERDICT_PLUS},
    {"p = 3, e = 120, 201 bits", 3, 120, 177, VERDICT_MINUS},
    {"the same divisor at e = 121: x = 1", 3, 121, 59, VERDICT_NONE},
    {"the e = 45 divisor at e = 46: x = 1", 3, 46, 89897, VERDICT_NONE},
    {"5 2^75 + 1 | F_73", 2, 72, 10, VERDICT_PLUS},
    {"5 2^75 + 1 at e = 73: x = -1, y = 1", 2, 73, 5, VERDICT_MINUS},
    {"5 2^127 + 1 | F_125", 2, 124, 10, VERDICT_PLUS},
    {"3 2^209 + 1 | F_207", 2, 206, 6, VERDICT_PLUS},
    {"7 2^290 + 1 | F_284", 2, 283, 224, VERDICT_PLUS},
    {"7 2^320 + 1 | F_316", 2, 315, 56, VERDICT_PLUS},
    {"27 2^455 + 1 | F_452", 2, 451, 108, VERDICT_PLUS},
    {"5 2^1947 + 1 | F_1945", 2, 1944, 10, VERDICT_PLUS},
    {"5 2^3313 + 1 | F_3310", 2, 3309, 20, VERDICT_PLUS},
    {"19 2^6838 + 1 | F_6835, 107 words", 2, 6834, 76, VERDICT_PLUS},
};

// Each divisor goes in a batch with its neighbours m + 1, m + 2, ..., at a
// different place each time, so that it reaches every side-by-side lane.
void check_known_divisors(const pass_engine& engine, int32_t largest_words)
{
    int32_t place = 0;
    for (const hits::hit_row& row : KNOWN_DIVISORS) {
        SCOPED_TRACE(row.name);
        const int64_t m = row.half_multiplier;
        const int32_t batch = 6, at = place++ % batch;
        set_up_pass(row.prime, row.exponent, m - at, m - at + batch - 1);
        if (largest_candidate_words(current_pass_words()) > largest_words)
            continue;
        ASSERT_TRUE(engine_accepts_current_pass(engine));
        int64_t ms[batch];
        uint8_t verdicts[batch];
        for (int32_t i = 0; i < batch; i++)
            ms[i] = m - at + i;
        engine_decide(engine, ms, batch, verdicts);
        EXPECT_EQ(verdict_name(verdicts[at]), std::string(verdict_name(row.verdict)));
        EXPECT_EQ(verdict_name(gmp_verdict(row.prime, row.exponent, m)),
                  std::string(verdict_name(row.verdict)));
        if (largest_candidate_words(current_pass_words()) <= 64) {  // the reference is slow above
            EXPECT_EQ(verdict_name(reference_verdict_in_pass(m)), std::string(verdict_name(row.verdict)));
        }
        for (int32_t i = 0; i < batch; i++)
            if (i != at) {
                EXPECT_EQ(verdict_name(verdicts[i]),
                          std::string(verdict_name(gmp_verdict(row.prime, row.exponent, ms[i]))));
            }
    }
}

TEST(FixedKernelEngine, FindsKnownDivisors)
{
    check_known_divisors(fixed_kernel_engine, FIXED_KERNEL_MAX_WORDS);
}

#ifdef TOLVANE_HAVE_GMP

// Nine words up, across the switch to mpz_powm at GMP_POWM_MIN_WORDS = 76
// words (p = 3, e = 3023 runs from 75 to 76 words over the full range).
static const engine_pass GMP_PASSES[] = {
    {"p = 3, small m on the fixed kernels, then eleven words", 3, 365, 0, FULL_RANGE, true},
    {"p = 3, 25 words", 3, 1000, 0, 20000, true},
    {"p = 3, 39 to 40 words", 3, 1540, 0, FULL_RANGE, false},
    {"p = 3, 75 to 76 words: the mpz_powm switch", 3, 3023, 0, FULL_RANGE, false},
    {"p = 3, 50 words", 3, 2000, 0, 1000, false},
    {"p = 2^31 - 1, ten to eleven words", 2147483647, 19, 0, FULL_RANGE, true},
    {"p = 2, ten to eleven words", 2, 600, 0, FULL_RANGE, true},
};

TEST(GmpEngine, AgreesWithReferenceAndGmpAboveTheFixedKernels)
{
    std::mt19937_64 random(test_seed() + 1);
    for (const engine_pass& row : GMP_PASSES)
        check_pass(gmp_engine, row, 10, random);
}

TEST(GmpEngine, FindsKnownDivisors) { check_known_divisors(gmp_engine, 1000); }

#endif

}  // namespace
