// The self-test's table.  The divisors were found by runs of the search
// itself (for instance -e:3080 -max:200 for the mpz_powm rows, -p:2 -e:62
// -max:400 for the p = 2 rows); SelfCheckTable.RowsAgainstGmp proves every
// row with GMP: the outcome of 2^(p^e) and 2^(p^(e+1)) modulo q, the word
// count of q, and whether q has a prime factor from 5 to 99991.  The p = 2
// minus rows are factors of Fermat numbers: 52347 (q = 6700417 | F_5),
// 5 at e = 1945 (q = 5 2^1947 + 1 | F_1945), 10 at e = 3310 (q = 5 2^3313
// + 1 | F_3310); the struck 5 at e = 5 is 641 | F_5.
#include "cli/self_check_table.h"

namespace {

constexpr uint8_t NONE = OUTCOME_NONE;
constexpr uint8_t PLUS = OUTCOME_PLUS;
constexpr uint8_t MINUS = OUTCOME_MINUS;

}  // namespace

const self_check_row SELF_CHECK_ROWS[] = {
    // Below 2^64: the 64-bit engine.
    {REGIME_WORD64, 3, 5, 260, MINUS, false},
    {REGIME_WORD64, 3, 6, 1239, PLUS, false},
    {REGIME_WORD64, 2, 5, 2142, PLUS, false},
    {REGIME_WORD64, 2, 5, 52347, MINUS, false},
    {REGIME_WORD64, 3, 5, 264, NONE, false},
    {REGIME_WORD64, 2, 5, 2147, NONE, false},
    // Divisors below 100000 are struck, as are candidates with small factors.
    {REGIME_WORD64, 3, 5, 55, MINUS, true},  // 80191
    {REGIME_WORD64, 2, 5, 5, MINUS, true},   // 641
    {REGIME_WORD64, 3, 5, 261, NONE, true},
    {REGIME_WORD64, 2, 5, 2143, NONE, true},
    // 2 to 10 words: the fixed kernels.
    {"2 words", 3, 42, 55, PLUS, false},
    {"2 words", 3, 42, 44, MINUS, false},
    {"2 words", 2, 51, 8238, PLUS, false},
    {"2 words", 2, 52, 4119, MINUS, false},
    {"2 words", 2147483647, 2, 90792, MINUS, false},
    {"2 words", 3, 42, 59, NONE, false},
    {"2 words", 3, 42, 56, NONE, true},
    {"3 words", 3, 110, 15, PLUS, false},
    {"3 words", 3, 76, 13, MINUS, false},
    {"3 words", 2, 124, 10, PLUS, false},
    {"3 words", 2, 125, 5, MINUS, false},
    {"4 words", 3, 130, 3, PLUS, false},
    {"4 words", 3, 120, 177, MINUS, false},
    {"4 words", 2, 200, 19380, PLUS, false},
    {"4 words", 2, 201, 9690, MINUS, false},
    {"4 words", 65537, 12, 1629, PLUS, false},
    {"4 words", 65537, 12, 1640, NONE, false},
    {"4 words", 65537, 12, 1631, NONE, true},
    {"5 words", 3, 166, 75, PLUS, false},
    {"5 words", 3, 158, 1133, MINUS, false},
    {"5 words", 2, 249, 806, PLUS, false},
    {"5 words", 2, 250, 403, MINUS, false},
    {"6 words", 3, 202, 48, PLUS, false},
    {"6 words", 3, 204, 681, MINUS, false},
    {"6 words", 2, 315, 56, PLUS, false},
    {"6 words", 2, 316, 28, MINUS, false},
    {"6 words", 2147483647, 9, 2756, PLUS, false},
    {"6 words", 3, 204, 693, NONE, false},
    {"6 words", 3, 204, 683, NONE, true},
    {"7 words", 3, 238, 484, PLUS, false},
    {"8 words", 3, 319, 1, PLUS, false},
    {"8 words", 3, 288, 5, MINUS, false},
    {"8 words", 2, 451, 108, PLUS, false},
    {"8 words", 2, 452, 54, MINUS, false},
    {"9 words", 3, 330, 12, PLUS, false},
    {"9 words", 3, 329, 12, MINUS, false},
    {"9 words", 2, 556, 127, MINUS, false},
    {"10 words", 3, 363, 16, MINUS, false},
    // 11 words up to mpz_powm's, odd p: GMP's mpn layer with our reduction.
    {REGIME_MPN, 3, 398, 264, PLUS, false},
    {REGIME_MPN, 3, 571, 16, MINUS, false},
    {REGIME_MPN, 3, 2183, 229, PLUS, false},
    {REGIME_MPN, 3, 2120, 13, MINUS, false},
    {REGIME_MPN, 3, 571, 23, NONE, false},
    {REGIME_MPN, 3, 571, 17, NONE, true},
    // From GMP_POWM_MIN_WORDS words, odd p: mpz_powm.
    {REGIME_MPZ_POWM, 3, 4216, 1, MINUS, false},
    {REGIME_MPZ_POWM, 3, 4599, 4, PLUS, false},
    {REGIME_MPZ_POWM, 3, 4216, 13, NONE, false},
    {REGIME_MPZ_POWM, 3, 4216, 2, NONE, true},
    // p = 2 from 11 words: the reduction by digits.
    {REGIME_P2_DIGITS, 2, 743, 68, PLUS, false},
    {REGIME_P2_DIGITS, 2, 744, 34, MINUS, false},
    {REGIME_P2_DIGITS, 2, 1944, 10, PLUS, false},
    {REGIME_P2_DIGITS, 2, 1945, 5, MINUS, false},
    {REGIME_P2_DIGITS, 2, 3310, 10, MINUS, false},
    {REGIME_P2_DIGITS, 2, 744, 43, NONE, false},
    {REGIME_P2_DIGITS, 2, 744, 35, NONE, true},
};

const int32_t SELF_CHECK_ROW_COUNT = sizeof SELF_CHECK_ROWS / sizeof SELF_CHECK_ROWS[0];

// One pass per word-count regime; the 129-word hit is 2 m p^(e+1) + 1 for
// p = 1231829593, e = 270, m = 44, and p = 2's of 31 words (where the
// IFMA kernels of its digits take groups) e = 1944, m = 10.
const self_check_group SELF_CHECK_GROUPS[] = {
    {REGIME_WORD64, 3, 5, 4, {55, 264, 260, 261}, {MINUS, NONE, MINUS, NONE}},
    {"2 words", 3, 42, 4, {55, 59, 44, 56}, {PLUS, NONE, MINUS, NONE}},
    {"3 words", 3, 110, 2, {15, 16}, {PLUS, NONE}},
    {"4 words", 65537, 12, 2, {1629, 1640}, {PLUS, NONE}},
    {"6 words", 3, 204, 2, {681, 693}, {MINUS, NONE}},
    {REGIME_MPN, 3, 571, 2, {16, 23}, {MINUS, NONE}},
    {REGIME_P2_DIGITS, 2, 1944, 2, {10, 11}, {PLUS, NONE}},
    {REGIME_MPZ_POWM, 3, 4216, 2, {1, 13}, {MINUS, NONE}},
    {REGIME_KARATSUBA, 1231829593, 270, 2, {44, 45}, {PLUS, NONE}},
};

const int32_t SELF_CHECK_GROUP_COUNT = sizeof SELF_CHECK_GROUPS / sizeof SELF_CHECK_GROUPS[0];
