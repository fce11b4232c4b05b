// The built-in table of -selftest: known divisors of every engine and
// word-count regime, with plus and minus lines, and candidates that are no
// divisor or that the sieve strikes.
#pragma once

#include <cstdint>

enum self_check_outcome : uint8_t {
    OUTCOME_NONE = 0,   // no line
    OUTCOME_PLUS = 1,   // the plus line: y = -1, x != -1
    OUTCOME_MINUS = 2,  // the minus line: y = 1, x != 1
};

struct self_check_row {
    const char* regime;       // which engine and word count the candidate takes
    int32_t prime;            // p
    int32_t exponent;         // e
    int64_t half_multiplier;  // m: the candidate is 2m p^(e+1) + 1
    uint8_t outcome;          // what the divisor test says of the candidate
    bool struck;              // it has a prime factor from 5 to 99991 (not p):
                              // a scan strikes it and shows no line
};

extern const self_check_row SELF_CHECK_ROWS[];
extern const int32_t SELF_CHECK_ROW_COUNT;

// A pass of a few known candidates of one word count, hits and candidates
// of no line in turn, that fill the lanes of every routine's groups.
constexpr int32_t GROUP_CANDIDATE_CAPACITY = 4;
struct self_check_group {
    const char* regime;
    int32_t prime;
    int32_t exponent;
    int32_t count;
    int64_t half_multipliers[GROUP_CANDIDATE_CAPACITY];
    uint8_t outcomes[GROUP_CANDIDATE_CAPACITY];
};

extern const self_check_group SELF_CHECK_GROUPS[];
extern const int32_t SELF_CHECK_GROUP_COUNT;

// The regime names of the table, as the word count of the candidate q gives
// them (the least W with 4q < 2^(64W), W >= 2).
constexpr const char REGIME_WORD64[] = "below 2^64";
constexpr const char REGIME_MPN[] = "mpn ladder";          // 11 words up to mpz_powm's, odd p
constexpr const char REGIME_MPZ_POWM[] = "mpz_powm";       // from GMP_POWM_MIN_WORDS words, odd p
constexpr const char REGIME_P2_DIGITS[] = "p = 2 digits";  // 11 words and up, p = 2
constexpr const char REGIME_KARATSUBA[] = "129 words";     // above the wide IFMA kernels
