// The self-test's built-in table proved with GMP, independently of every
// engine: each row's outcome, the word count its regime names, and whether
// the sieve strikes it; and the table covers every regime with both lines.
#include <gmp.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "cli/self_check_table.h"
#include "fast/engine_table.h"
#include "fast/fixed_kernel_engine.h"

namespace {

// The least W >= 2 with 4q < 2^(64W), as the multi-word engines size q.
int words_of(const mpz_t q)
{
    // For base 2 the bit count is exact. The 2 added bits hold 4q and the 63 round up: 126 bits
    // give 191 / 64 = 2 words, 127 give 192 / 64 = 3.
    const int bits = static_cast<int>(mpz_sizeinbase(q, 2));
    const int w = (bits + 2 + 63) / 64;
    return w < 2 ? 2 : w;
}

// The order of the tests decides the name: p = 2 gets its own regime only once q is too wide for
// the fixed kernels, and a narrower q is named by its word count whatever p is.
std::string regime_of(const mpz_t q, int32_t p)
{
    // Tested first, since words_of returns at least 2 and would name a one-word q "2 words".
    if (mpz_sizeinbase(q, 2) <= 64)
        return REGIME_WORD64;
    const int w = words_of(q);
    if (w <= FIXED_KERNEL_MAX_WORDS)
        return std::to_string(w) + " words";
    if (p == 2)
        return REGIME_P2_DIGITS;
    return w < GMP_POWM_MIN_WORDS ? REGIME_MPN : REGIME_MPZ_POWM;
}

// With x = 2^(p^e) and y = x^p mod q, a line counts only if x has not already reached the same
// value. For p = 3, e = 1: q = 19 has x = 8, y = 512 mod 19 = 18 = q - 1, a plus; q = 73 has x =
// 8, y = 1, a minus.
uint8_t outcome_of(const mpz_t q, int32_t p, int32_t e)
{
    mpz_t power, x, y, minus_one;
    mpz_inits(power, x, y, minus_one, nullptr);
    mpz_ui_pow_ui(power, static_cast<unsigned long>(p), static_cast<unsigned long>(e));
    mpz_set_ui(x, 2);
    mpz_powm(x, x, power, q);
    mpz_powm_ui(y, x, static_cast<unsigned long>(p), q);
    mpz_sub_ui(minus_one, q, 1);
    uint8_t outcome = OUTCOME_NONE;
    if (mpz_cmp(y, minus_one) == 0 && mpz_cmp(x, minus_one) != 0)
        outcome = OUTCOME_PLUS;
    else if (mpz_cmp_ui(y, 1) == 0 && mpz_cmp_ui(x, 1) != 0)
        outcome = OUTCOME_MINUS;
    mpz_clears(power, x, y, minus_one, nullptr);
    return outcome;
}

// A q that is itself a prime in the range divides itself and counts as struck, as 73 does. The
// factor 3 is not tried, and p cannot divide q = 2 m p^(e+1) + 1.
bool has_sieve_factor(const mpz_t q, int32_t p)
{
    for (unsigned long r = 5; r < 100000; r += 2) {
        if (r == static_cast<unsigned long>(p))
            continue;
        bool prime = true;
        for (unsigned long d = 3; d * d <= r && prime; d += 2)
            prime = r % d != 0;
        // Without the primality test r = 9 would strike a multiple of 9, though 3 is no sieve
        // prime.
        if (prime && mpz_divisible_ui_p(q, r))
            return true;
    }
    return false;
}

TEST(SelfCheckTable, RowsAgainstGmp)
{
    mpz_t q;
    mpz_init(q);
    for (int32_t i = 0; i < SELF_CHECK_ROW_COUNT; i++) {
        const self_check_row& row = SELF_CHECK_ROWS[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": p = " + std::to_string(row.prime) + ", e = " +
                     std::to_string(row.exponent) + ", m = " + std::to_string(row.half_multiplier));
        mpz_ui_pow_ui(q, static_cast<unsigned long>(row.prime), static_cast<unsigned long>(row.exponent + 1));
        // For p = 3, e = 1, m = 4 the steps give 9, 72 and 73.
        mpz_mul_ui(q, q, 2 * static_cast<unsigned long>(row.half_multiplier));
        mpz_add_ui(q, q, 1);
        EXPECT_EQ(regime_of(q, row.prime), row.regime);
        EXPECT_EQ(outcome_of(q, row.prime, row.exponent), row.outcome);
        EXPECT_EQ(has_sieve_factor(q, row.prime), row.struck);
    }
    mpz_clear(q);
}

TEST(SelfCheckTable, EveryRegimeWithBothLines)
{
    // Keyed by std::string, so that regimes compare by their text and not by pointer.
    std::set<std::pair<std::string, int>> seen;
    for (int32_t i = 0; i < SELF_CHECK_ROW_COUNT; i++)
        if (!SELF_CHECK_ROWS[i].struck)
            seen.insert({SELF_CHECK_ROWS[i].regime, SELF_CHECK_ROWS[i].outcome});
    // These regimes need a plus and a minus; the remaining word counts up to 10 need just one of
    // the two, checked below.
    static const char* const regimes[] = {REGIME_WORD64, "2 words", "4 words", "6 words", "8 words",
                                          "9 words", REGIME_MPN, REGIME_MPZ_POWM, REGIME_P2_DIGITS};
    for (const char* regime : regimes)
        for (int outcome : {OUTCOME_PLUS, OUTCOME_MINUS}) {
            SCOPED_TRACE(std::string(regime) + (outcome == OUTCOME_PLUS ? ", plus" : ", minus"));
            EXPECT_TRUE(seen.count({regime, outcome}));
        }
    for (int w = 2; w <= 10; w++)
        EXPECT_TRUE(seen.count({std::to_string(w) + " words", OUTCOME_PLUS}) ||
                    seen.count({std::to_string(w) + " words", OUTCOME_MINUS}))
            << w << " words";
    for (const char* regime : {REGIME_WORD64, REGIME_MPN, REGIME_MPZ_POWM, REGIME_P2_DIGITS})
        EXPECT_TRUE(seen.count({regime, OUTCOME_NONE})) << regime << ": a survivor that divides nothing";
}

// The group passes: each candidate's outcome, all of one word count (the
// regime's, and 129 words for the Karatsuba kernels' pass), and hits beside
// candidates of no line, so that the lanes of a group hold both.
TEST(SelfCheckTable, GroupsAgainstGmp)
{
    mpz_t q;
    mpz_init(q);
    for (int32_t g = 0; g < SELF_CHECK_GROUP_COUNT; g++) {
        const self_check_group& group = SELF_CHECK_GROUPS[g];
        SCOPED_TRACE(std::string(group.regime) + ", p = " + std::to_string(group.prime));
        // Both bounds must hold before the loop indexes the group's arrays; two candidates are the
        // fewest that show a hit and a miss.
        ASSERT_GE(group.count, 2);
        ASSERT_LE(group.count, GROUP_CANDIDATE_CAPACITY);
        int hits = 0, words = 0;
        for (int32_t i = 0; i < group.count; i++) {
            mpz_ui_pow_ui(q, static_cast<unsigned long>(group.prime), static_cast<unsigned long>(group.exponent + 1));
            mpz_mul_ui(q, q, 2 * static_cast<unsigned long>(group.half_multipliers[i]));
            mpz_add_ui(q, q, 1);
            EXPECT_EQ(outcome_of(q, group.prime, group.exponent), group.outcomes[i]) << "m = " << group.half_multipliers[i];
            // regime_of never returns this name, so such a group is held to its word count after
            // the loop instead.
            if (group.regime != std::string(REGIME_KARATSUBA)) {
                EXPECT_EQ(regime_of(q, group.prime), group.regime);
            }
            // Each candidate is compared with the one before it, which chains equality through the
            // group; the first has no predecessor.
            EXPECT_TRUE(i == 0 || words_of(q) == words) << "m = " << group.half_multipliers[i];
            words = words_of(q);
            hits += group.outcomes[i] != OUTCOME_NONE;
            EXPECT_EQ(group.outcomes[i] != OUTCOME_NONE, i % 2 == 0) << "hits and no lines in turn";
        }
        if (group.regime == std::string(REGIME_KARATSUBA)) {
            EXPECT_EQ(words, 129);
        }
        EXPECT_GT(hits, 0);
    }
    mpz_clear(q);
}

}  // namespace
