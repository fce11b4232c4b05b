// Passes with the largest half-multipliers, near 2^62: there 2mp reaches
// 2^63 and the pass gets one more limb.  Its candidates, built and stepped as
// the driver and the scan do, must match GMP, every residue 2^(p^(e+1)) mod N
// and every decision and result line must match GMP's.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "cli/command_line.h"
#include "cli/exponent_driver.h"
#include "divisor/candidate_check.h"
#include "state/interface_texts.h"
#include "state/search_state.h"
#include "modular_oracle.h"
#include "test_support.h"

namespace {

constexpr int64_t LARGEST_HALF_MULTIPLIER = (INT64_C(1) << 62) - 1;  // from -max:2^63 - 1

// Known factors that put divisors among such candidates.  The prime
// 918125051602568899753 divides 2^(3^5) + 1, and 487 * 3712990163251158343
// divides 2^(3^5) - 1; both are 1 mod 2 * 3^5 with half-multipliers above
// 2^62 / 3.  The test checks both facts with GMP before it relies on them.
const char PLUS_FACTOR_OF_3_4[] = "918125051602568899753";
const char MINUS_FACTOR_OF_3_4[] = "1808226209503314113041";  // 487 * 3712990163251158343

using oracle::big;
using oracle::candidate_value;
using oracle::plain_powers;
using oracle::verdict_of_powers;

// The half-multiplier of a factor q = 2m p^(e+1) + 1, after checking that q
// divides 2^(p^(e+1)) -/+ 1 and has that form.
int64_t half_multiplier_of_factor(const char* factor, int32_t p, int32_t e, bool plus)
{
    big q, power, residue, step;
    mpz_set_str(q.v, factor, 10);
    mpz_ui_pow_ui(power.v, static_cast<unsigned long>(p), static_cast<unsigned long>(e + 1));
    mpz_set_ui(residue.v, 2);
    mpz_powm(residue.v, residue.v, power.v, q.v);
    if (plus)
        mpz_add_ui(residue.v, residue.v, 1);
    EXPECT_TRUE(plus ? mpz_cmp(residue.v, q.v) == 0 : mpz_cmp_ui(residue.v, 1) == 0) << factor;
    mpz_mul_ui(step.v, power.v, 2);
    mpz_sub_ui(q.v, q.v, 1);
    EXPECT_TRUE(mpz_divisible_p(q.v, step.v)) << factor;
    mpz_divexact(q.v, q.v, step.v);
    return static_cast<int64_t>(mpz_get_ui(q.v));
}

std::string expected_line(divisor_verdict v, int32_t p, int32_t e, int64_t m)
{
    if (v == VERDICT_NONE)
        return "";
    char line[160];
    std::snprintf(line, sizeof line, v == VERDICT_PLUS ? PLUS_DIVISOR_FORMAT : MINUS_DIVISOR_FORMAT,
                  p, e + 1, p, e, static_cast<long long>(2 * m), p, e + 1);
    return line;
}

// What test_candidate wrote to the results file since the last call.
std::string take_results()
{
    std::fflush(results_file);
    const long length = std::ftell(results_file);
    std::string text(static_cast<size_t>(length), '\0');
    std::rewind(results_file);
    const size_t got = std::fread(text.data(), 1, text.size(), results_file);
    text.resize(got);
    std::fclose(results_file);
    results_file = std::tmpfile();
    return text;
}

struct pass_case {
    const char* name;
    int32_t p;
    int32_t e;
    int64_t first;  // first half-multiplier
    int32_t count;  // candidates handled
};

// Sets up the pass as the driver does, then walks count candidates as the
// scan does, testing every one of them (no sieve), against GMP.
void check_pass(const pass_case& c, int& lines_expected)
{
    reset_search_state();
    prime = c.p;
    exponent = c.e;
    min_half_multiplier = c.first;
    max_half_multiplier = c.first + c.count - 1;
    prime_bit_mask = compute_prime_bit_mask(prime);
    half_multiplier = min_half_multiplier;
    pass_limb_count = limbs_for_next_pass();
    ASSERT_LE(pass_limb_count, MAX_PASS_LIMBS);
    limb_count = pass_limb_count;
    build_step_and_candidate();
    results_file = std::tmpfile();
    ASSERT_NE(results_file, nullptr);

    const int32_t n = pass_limb_count;
    big q, limit, got, x, y, r_inverse, expected_form;
    mpz_ui_pow_ui(limit.v, 2, static_cast<unsigned long>(32 * n - 1));
    for (int32_t i = 0; i < c.count; i++) {
        const int64_t m = c.first + i;
        candidate_value(q, c.p, c.e, m);
        // The candidate is exact and keeps bit 31 of its top limb clear.
        limbs_to_mpz(got.v, candidate, n);
        ASSERT_EQ(mpz_cmp(got.v, q.v), 0) << "candidate of m = " << m;
        ASSERT_LT(mpz_cmp(q.v, limit.v), 0) << "m = " << m << " needs more than " << n << " limbs";

        copy_limbs(modulus, candidate, n);
        limb_count = trim_limb_count(modulus, n);
        test_candidate();
        // mont_power holds y R mod N with R = 2^(32 limb_count).
        plain_powers(x, y, c.p, c.e, q);
        const divisor_verdict v = verdict_of_powers(x, y, q);
        mpz_ui_pow_ui(r_inverse.v, 2, static_cast<unsigned long>(32 * limb_count));
        mpz_mul(expected_form.v, y.v, r_inverse.v);
        mpz_mod(expected_form.v, expected_form.v, q.v);
        limbs_to_mpz(got.v, mont_power, limb_count);
        EXPECT_EQ(mpz_cmp(got.v, expected_form.v), 0) << "y of m = " << m;
        EXPECT_EQ(take_results(), expected_line(v, c.p, c.e, m)) << "m = " << m;
        lines_expected += v != VERDICT_NONE;
        limb_count = n;

        half_multiplier++;
        add_limbs(candidate, candidate, step, n);
    }
}

}  // namespace

TEST(LargeHalfMultipliers, CandidatesAndDecisionsMatchGmp)
{
    const int64_t plus_m = half_multiplier_of_factor(PLUS_FACTOR_OF_3_4, 3, 4, true);
    const int64_t minus_m = half_multiplier_of_factor(MINUS_FACTOR_OF_3_4, 3, 4, false);
    std::mt19937_64 random(test_seed());
    // Any m with m p >= 2^62 gets the extra limb; draw from there to the top.
    auto near_top = [&](int32_t p) {
        std::uniform_int_distribution<int64_t> pick(((INT64_C(1) << 62) / p) + 1,
                                                    LARGEST_HALF_MULTIPLIER - 1000);
        return pick(random);
    };
    const pass_case cases[] = {
        {"prime divisor of the plus number, p = 3, e = 4", 3, 4, plus_m - 40, 81},
        {"composite divisor of the minus number, p = 3, e = 4", 3, 4, minus_m - 40, 81},
        {"the last half-multipliers, p = 3, e = 1", 3, 1, LARGEST_HALF_MULTIPLIER - 99, 100},
        {"the last half-multipliers, p = 2^31 - 1", 2147483647, 1, LARGEST_HALF_MULTIPLIER - 49, 50},
        {"the last half-multipliers, p = 2, e = 7", 2, 7, LARGEST_HALF_MULTIPLIER - 49, 50},
        {"random, p = 3, e = 20 (3 limbs become 4)", 3, 20, near_top(3), 100},
        {"random, p = 5, e = 13", 5, 13, near_top(5), 100},
        {"random, p = 65537, e = 3", 65537, 3, near_top(65537), 100},
    };
    int lines_expected = 0;
    for (const pass_case& c : cases) {
        SCOPED_TRACE(c.name);
        check_pass(c, lines_expected);
    }
    EXPECT_GE(lines_expected, 2) << "the factor rows should each give a result line";
    reset_search_state();
}
