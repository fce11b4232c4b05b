// The kernel table: every routine that decides candidates, in the order they
// are preferred, by word count, prime and processor feature.  Every run of
// candidates of one word count takes the first row that takes it; the pass
// engines (the names --version lists) are views of the table, the deeper
// sieve reads a test's cost from it, and the self-test runs each row.  A new
// kernel is one file with a function of the row's decide signature and one
// row in fast/engine_table.cpp.
#pragma once

#include <cstdint>

#include "fast/engine.h"

struct pass_words;
struct engine_scratch;

// What the processor must have for a row.
enum kernel_feature : uint8_t {
    FEATURE_NONE,
    FEATURE_BMI2,  // pass.use_bmi2
    FEATURE_IFMA,  // pass.use_ifma: AVX-512 IFMA
};

enum kernel_prime : uint8_t {
    ANY_PRIME,
    ODD_PRIME,
    PRIME_TWO,
};

// The pass engines, as bits of a row's `engines`.
constexpr uint8_t ENGINE_WORD64 = 1;
constexpr uint8_t ENGINE_FIXED_KERNELS = 2;
constexpr uint8_t ENGINE_GMP = 4;

// Decides the candidates hm[0..count-1] of the pass, all of `words` words
// (build_candidate_words), none the number 1, from the front: returns how
// many it decided, count, or for a row of whole groups the most whole groups
// that fit; the rest go to the rows after it.
using kernel_decide = int32_t (*)(const pass_words& pass, engine_scratch& scratch, int32_t words,
                                  const int64_t* half_multipliers, int32_t count, uint8_t* verdicts);

struct kernel_row {
    const char* name;
    uint8_t engines;             // the pass engines that use the row
    kernel_feature feature;
    kernel_prime prime;
    bool below_two_to_64;        // only where every candidate of the pass lies below 2^64
    int32_t min_words, max_words;
    int32_t group;               // candidates decided side by side
    bool whole_groups;           // decides whole groups only, the rest left to later rows
    bool gathered;               // the scan gathers survivors across status lines for its groups
    // Nanoseconds per Montgomery product of one candidate of `words` words,
    // for the deeper sieve's model; below_two_to_48 when the pass's largest
    // candidate is.
    double (*nanoseconds_per_product)(int32_t words, bool below_two_to_48);
    kernel_decide decide;
};

extern const kernel_row KERNEL_ROWS[];
extern const int32_t KERNEL_ROW_COUNT;

// Whether the row decides candidates of `words` words in the pass (its
// feature, prime, range and bound; not its engines).
bool row_takes(const kernel_row& row, const pass_words& pass, int32_t words);

// The first row of rows[first..row_count-1] used by the engines `engines`
// that takes the pass's candidates of `words` words; nullptr when none does.
const kernel_row* row_among(const kernel_row* rows, int32_t row_count, const pass_words& pass, int32_t words,
                            uint8_t engines, int32_t first);
inline const kernel_row* row_for(const pass_words& pass, int32_t words, uint8_t engines, int32_t first = 0)
{
    return row_among(KERNEL_ROWS, KERNEL_ROW_COUNT, pass, words, engines, first);
}

// Decides a run of `words` words by rows[first..row_count-1], each row
// taking what the rows before it left, as the engines `engines` see them;
// false when some candidate found no row.
bool decide_run_by_rows(const kernel_row* rows, int32_t row_count, const pass_words& pass, engine_scratch& scratch,
                        uint8_t engines, int32_t first, int32_t words, const int64_t* half_multipliers, int32_t count,
                        uint8_t* verdicts);

// Every engine's bit.
constexpr uint8_t EVERY_ENGINE = ENGINE_WORD64 | ENGINE_FIXED_KERNELS | ENGINE_GMP;

// The pass engines built in, in the order the fast scan asks them.
extern const pass_engine word64_engine;
extern const pass_engine fixed_kernel_engine;
#if defined(TOLVANE_HAVE_GMP)
extern const pass_engine gmp_engine;
#endif
extern const pass_engine* const PASS_ENGINES[];
extern const int32_t PASS_ENGINE_COUNT;

// The first engine of the table that accepts the pass, or nullptr.
const pass_engine* engine_for_pass(const pass_words& pass);

// From this many words on mpz_powm is faster than the mpn ladder (measured
// with tolvane_bench, BM_divisor_test_mpn_ladder against
// BM_divisor_test_engine_mpz_powm per candidate size, on an AVX-512 IFMA
// machine; the figures are in doc/performance.md).  In a pass that several
// workers share, whose stretches hold too few survivors to fill the gathered
// rows' groups, the deeper sieve's model takes the tests of candidates this
// large as those of the first row below that needs no groups.
constexpr int32_t GMP_POWM_MIN_WORDS = 76;

// The modelled nanoseconds of one Montgomery product of the pass's largest
// candidate, by its row: one worker fills gathered rows' groups across
// status lines (groups_fill); 0 when no row takes the pass.
double table_nanoseconds_per_product(const pass_words& pass, bool groups_fill);
