// The kernel table and the pass engines that read it.  A run of candidates
// of one word count goes to the first row that takes it; a row of whole
// groups decides as many as fill its groups and leaves the rest of the run
// to the rows below it.  An engine takes a pass when every word count of its
// candidates finds a row among the engine's that decides whole runs.
#include "fast/engine_table.h"

#include <cmath>

#include "fast/engine_scratch.h"
#include "fast/fixed_kernel_engine.h"
#include "fast/pass_words.h"
#include "fast/wide_ifma_engine.h"
#include "fast/word64_engine.h"
#if defined(__x86_64__)
#include "fast/ifma_kernels.h"
#endif
#if defined(TOLVANE_HAVE_GMP)
#include "fast/gmp_engine.h"
#include "fast/karatsuba_ifma_engine.h"
#include "fast/p2_ifma_engine.h"
#endif

namespace {

// The costs of a product, measured with tolvane_bench on the benchmark
// machine per candidate (BM_montgomery_product, BM_wide_square_*,
// BM_karatsuba_square, BM_regime); the IFMA kernels eight candidates to a
// vector.
double word64_ifma_nanoseconds(int32_t, bool below_two_to_48) { return below_two_to_48 ? 0.3 : 0.55; }
double word64_nanoseconds(int32_t, bool) { return 1.5; }
double fixed_ifma_nanoseconds(int32_t words, bool) { return words == 2 ? 0.9 : 1.4; }
double quadratic_nanoseconds(int32_t words, bool) { return 1.3 * words * words; }
// The wide IFMA kernels, fitted to BM_wide_square_ifma from 11 to 128
// words: the squares unrolled for their L, then the run-time-L kernels.
double wide_ifma_nanoseconds(int32_t words, bool)
{
    return words <= WIDE_IFMA_UNROLLED_LAST_WORDS ? 0.09 * words * words + 0.2 * words : 0.1 * words * words + 0.6 * words;
}
#if defined(TOLVANE_HAVE_GMP)
// The Karatsuba IFMA kernels from 113 words, their reduction by short
// products: fitted to BM_karatsuba_square from 129 to 5000 words (at 96 to
// 128 words within a tenth of the fastest runs).
double karatsuba_ifma_nanoseconds(int32_t words, bool) { return 0.7 * std::pow(words, 1.62); }
double mpz_powm_nanoseconds(int32_t words, bool) { return 0.85 * words * words; }
// The IFMA kernels for p = 2: Karatsuba's squares, reduced by digits of q;
// fitted to BM_p2_ifma_square from 20 to 5000 words in the run that fitted
// the odd-p row above (0.26 to 0.35 w^1.57 where that row gave 0.58 to 0.72
// w^1.62).
double p2_ifma_nanoseconds(int32_t words, bool) { return 0.32 * std::pow(words, 1.57); }
// The reduction by digits for p = 2, linear in the words: 0.35 of the
// general ladder's time below GMP_POWM_MIN_WORDS, of mpz_powm's from there.
double digit_ladder_nanoseconds(int32_t words, bool below_two_to_48)
{
    return 0.35 * (words < GMP_POWM_MIN_WORDS ? quadratic_nanoseconds(words, below_two_to_48)
                                              : mpz_powm_nanoseconds(words, below_two_to_48));
}
#endif

#if defined(__x86_64__) && defined(TOLVANE_HAVE_GMP)
// Where p = 2 leaves the wide IFMA kernels for the reduction by digits: the
// whole tests of a group on either row, BM_p2_row/wide against
// BM_p2_row/digits.
constexpr int32_t P2_IFMA_ROW_MIN_WORDS = 17;
#endif

#if defined(__x86_64__)
// Whole groups of eight on the wide, the Karatsuba and the p = 2 IFMA
// kernels: decide_group(first) decides the group from candidate `first`;
// returns how many were decided.
template <typename GroupDecider>
int32_t decide_whole_groups(int32_t count, GroupDecider decide_group)
{
    int32_t first = 0;
    for (; first + ifma::LANES <= count; first += ifma::LANES)
        decide_group(first);
    return first;
}

int32_t decide_wide_ifma_groups(const pass_words& pass, engine_scratch&, int32_t words,
                                const int64_t* half_multipliers, int32_t count, uint8_t* verdicts)
{
    return decide_whole_groups(count, [&](int32_t first) {
        decide_wide_ifma_group(pass, words, half_multipliers + first, verdicts + first);
    });
}

#if defined(TOLVANE_HAVE_GMP)
int32_t decide_karatsuba_ifma_groups(const pass_words& pass, engine_scratch& scratch, int32_t words,
                                     const int64_t* half_multipliers, int32_t count, uint8_t* verdicts)
{
    return decide_whole_groups(count, [&](int32_t first) {
        decide_karatsuba_ifma_group(pass, scratch.gmp, words, half_multipliers + first, verdicts + first);
    });
}

int32_t decide_p2_ifma_groups(const pass_words& pass, engine_scratch& scratch, int32_t words,
                              const int64_t* half_multipliers, int32_t count, uint8_t* verdicts)
{
    return decide_whole_groups(count, [&](int32_t first) {
        decide_p2_ifma_group(pass, scratch.gmp, words, half_multipliers + first, verdicts + first);
    });
}
#else
// Without GMP nothing else decides the wide candidates: the rest of a run
// fills one more group, its idle lanes repeating the last candidate.
int32_t decide_wide_ifma_rest(const pass_words& pass, engine_scratch&, int32_t words,
                              const int64_t* half_multipliers, int32_t count, uint8_t* verdicts)
{
    int64_t group[ifma::LANES];
    uint8_t group_verdicts[ifma::LANES];
    for (int32_t first = 0; first < count; first += ifma::LANES) {
        const int32_t used = count - first < ifma::LANES ? count - first : ifma::LANES;
        for (int32_t l = 0; l < ifma::LANES; l++)
            group[l] = half_multipliers[first + (l < used ? l : used - 1)];
        decide_wide_ifma_group(pass, words, group, group_verdicts);
        for (int32_t l = 0; l < used; l++)
            verdicts[first + l] = group_verdicts[l];
    }
    return count;
}
#endif
#endif

#if defined(TOLVANE_HAVE_GMP)
// The largest candidate the table must take.
constexpr int32_t LARGEST_WORDS = CANDIDATE_BUFFER_WORDS;
#endif
constexpr uint8_t BELOW_GMP = ENGINE_FIXED_KERNELS | ENGINE_GMP;

}  // namespace

const kernel_row KERNEL_ROWS[] = {
#if defined(__x86_64__)
    {"64-bit IFMA", ENGINE_WORD64, FEATURE_IFMA, ANY_PRIME, true, 2, 3, WORD64_IFMA_GROUP, true, false,
     word64_ifma_nanoseconds, decide_word64_ifma_groups},
#endif
    {"64-bit", ENGINE_WORD64, FEATURE_NONE, ANY_PRIME, true, 2, 3, 8, false, false, word64_nanoseconds,
     decide_word64_lanes},
#if defined(__x86_64__)
    {"fixed IFMA", BELOW_GMP, FEATURE_IFMA, ANY_PRIME, false, 2, FIXED_IFMA_MAX_WORDS, FIXED_IFMA_GROUP, false,
     false, fixed_ifma_nanoseconds, decide_fixed_ifma},
    {"fixed BMI2", BELOW_GMP, FEATURE_BMI2, ANY_PRIME, false, 2, FIXED_KERNEL_MAX_WORDS, 4, false, false,
     quadratic_nanoseconds, decide_fixed_bmi2},
#endif
    {"fixed", BELOW_GMP, FEATURE_NONE, ANY_PRIME, false, 2, FIXED_KERNEL_MAX_WORDS, 4, false, false,
     quadratic_nanoseconds, decide_fixed_generic},
#if defined(__x86_64__)
#if defined(TOLVANE_HAVE_GMP)
    // For p = 2 the reduction by digits of q = m 2^(e+2) + 1 costs a few
    // short products where the wide kernels' costs 2L^2, but the wide
    // kernels' unrolled squares keep up to about 16 words.
    {"p = 2 IFMA", ENGINE_GMP, FEATURE_IFMA, PRIME_TWO, false, P2_IFMA_ROW_MIN_WORDS, P2_IFMA_MAX_WORDS, ifma::LANES,
     true, true, p2_ifma_nanoseconds, decide_p2_ifma_groups},
    // From 113 words odd p takes the Karatsuba kernels, ahead of the wide
    // ones, which keep p = 2 to 16 words and every size without GMP.
    {"Karatsuba IFMA", ENGINE_GMP, FEATURE_IFMA, ODD_PRIME, false, KARATSUBA_IFMA_MIN_WORDS,
     KARATSUBA_IFMA_MAX_WORDS, ifma::LANES, true, true, karatsuba_ifma_nanoseconds, decide_karatsuba_ifma_groups},
#endif
    {"wide IFMA", BELOW_GMP, FEATURE_IFMA, ANY_PRIME, false, WIDE_IFMA_MIN_WORDS, WIDE_IFMA_MAX_WORDS,
     ifma::LANES, true, true, wide_ifma_nanoseconds, decide_wide_ifma_groups},
#if !defined(TOLVANE_HAVE_GMP)
    {"wide IFMA rest", ENGINE_FIXED_KERNELS, FEATURE_IFMA, ANY_PRIME, false, WIDE_IFMA_MIN_WORDS,
     WIDE_IFMA_MAX_WORDS, ifma::LANES, false, false, wide_ifma_nanoseconds, decide_wide_ifma_rest},
#endif
#endif
#if defined(TOLVANE_HAVE_GMP)
    // For p = 2 the ladder's reduction by digits is linear, and it stays
    // ahead of mpz_powm at every size.
    {"p = 2 digit ladder", ENGINE_GMP, FEATURE_NONE, PRIME_TWO, false, FIXED_KERNEL_MAX_WORDS + 1,
     LARGEST_WORDS, 1, false, false, digit_ladder_nanoseconds, decide_mpn_ladder_run},
    {"mpn ladder", ENGINE_GMP, FEATURE_NONE, ODD_PRIME, false, FIXED_KERNEL_MAX_WORDS + 1, GMP_POWM_MIN_WORDS - 1,
     1, false, false, quadratic_nanoseconds, decide_mpn_ladder_run},
    {"mpz_powm", ENGINE_GMP, FEATURE_NONE, ODD_PRIME, false, GMP_POWM_MIN_WORDS, LARGEST_WORDS, 1, false, false,
     mpz_powm_nanoseconds, decide_mpz_powm_run},
#endif
};

const int32_t KERNEL_ROW_COUNT = sizeof KERNEL_ROWS / sizeof KERNEL_ROWS[0];

bool row_takes(const kernel_row& row, const pass_words& pass, int32_t words)
{
    if (words < row.min_words || words > row.max_words)
        return false;
    if ((row.feature == FEATURE_IFMA && !pass.use_ifma) || (row.feature == FEATURE_BMI2 && !pass.use_bmi2))
        return false;
    if ((row.prime == ODD_PRIME && pass.prime == 2) || (row.prime == PRIME_TWO && pass.prime != 2))
        return false;
    return !row.below_two_to_64 || pass_below_two_to_64(pass);
}

const kernel_row* row_among(const kernel_row* rows, int32_t row_count, const pass_words& pass, int32_t words,
                            uint8_t engines, int32_t first)
{
    for (int32_t i = first; i < row_count; i++)
        if ((rows[i].engines & engines) != 0 && row_takes(rows[i], pass, words))
            return &rows[i];
    return nullptr;
}

bool decide_run_by_rows(const kernel_row* rows, int32_t row_count, const pass_words& pass, engine_scratch& scratch,
                        uint8_t engines, int32_t first, int32_t words, const int64_t* half_multipliers, int32_t count,
                        uint8_t* verdicts)
{
    int32_t decided = 0;
    while (decided < count) {
        const kernel_row* row = row_among(rows, row_count, pass, words, engines, first);
        if (row == nullptr)
            return false;
        decided += row->decide(pass, scratch, words, half_multipliers + decided, count - decided, verdicts + decided);
        first = static_cast<int32_t>(row - rows) + 1;
    }
    return true;
}

double table_nanoseconds_per_product(const pass_words& pass, bool groups_fill)
{
    uint64_t q[CANDIDATE_BUFFER_WORDS];
    const int32_t words = build_candidate_words(pass, pass.last_half_multiplier, q);
    const kernel_row* row = row_for(pass, words, EVERY_ENGINE);
    while (row != nullptr && row->gathered && !groups_fill && words >= GMP_POWM_MIN_WORDS)
        row = row_for(pass, words, EVERY_ENGINE, static_cast<int32_t>(row - KERNEL_ROWS) + 1);
    const bool below_two_to_48 = pass.step_word_count == 1 && q[1] == 0 && q[0] < (uint64_t{1} << 48);
    return row != nullptr ? row->nanoseconds_per_product(words, below_two_to_48) : 0.0;
}

namespace {

// Whether every word count of the pass's candidates, from its first to its
// last, finds a row of the engines that decides whole runs.
bool engines_take_pass(const pass_words& pass, uint8_t engines)
{
    uint64_t q[CANDIDATE_BUFFER_WORDS];
    const int32_t first_words = build_candidate_words(pass, pass.first_half_multiplier, q);
    const int32_t last_words = build_candidate_words(pass, pass.last_half_multiplier, q);
    for (int32_t words = first_words; words <= last_words; words++) {
        const kernel_row* row = row_for(pass, words, engines);
        while (row != nullptr && row->whole_groups)
            row = row_for(pass, words, engines, static_cast<int32_t>(row - KERNEL_ROWS) + 1);
        if (row == nullptr)
            return false;
    }
    return true;
}

template <uint8_t ENGINES>
bool engine_accepts_pass(const pass_words& pass)
{
    return engines_take_pass(pass, ENGINES);
}

template <uint8_t ENGINES>
void engine_decide(const pass_words& pass, engine_scratch& scratch, const int64_t* half_multipliers, int32_t count,
                   uint8_t* verdicts)
{
    if constexpr (ENGINES == ENGINE_WORD64) {
        // The 64-bit kernels take every candidate of a pass below 2^64,
        // whatever words it would need elsewhere, and the number 1 too: the
        // batch is one run.
        (void)decide_run_by_rows(KERNEL_ROWS, KERNEL_ROW_COUNT, pass, scratch, ENGINES, 0,
                                 largest_candidate_words(pass), half_multipliers, count, verdicts);
        return;
    }
    decide_by_word_count(pass, half_multipliers, count, verdicts,
                         [&](int32_t words, const int64_t* run, int32_t run_count, uint8_t* run_verdicts) {
                             (void)decide_run_by_rows(KERNEL_ROWS, KERNEL_ROW_COUNT, pass, scratch, ENGINES, 0,
                                                      words, run, run_count, run_verdicts);
                         });
}

// The group of the row that takes the pass's largest candidates, where the
// scan gathers survivors for it; 1 elsewhere.
template <uint8_t ENGINES>
int32_t engine_group_size(const pass_words& pass)
{
    const kernel_row* row = row_for(pass, largest_candidate_words(pass), ENGINES);
    return row != nullptr && row->gathered ? row->group : 1;
}

template <uint8_t ENGINES>
constexpr pass_engine engine_of(const char* name)
{
    return {name, engine_accepts_pass<ENGINES>, engine_decide<ENGINES>, engine_group_size<ENGINES>};
}

}  // namespace

const pass_engine word64_engine = engine_of<ENGINE_WORD64>("word64");
const pass_engine fixed_kernel_engine = engine_of<ENGINE_FIXED_KERNELS>("multiword");
#if defined(TOLVANE_HAVE_GMP)
const pass_engine gmp_engine = engine_of<ENGINE_GMP>("gmp");
#endif

const pass_engine* const PASS_ENGINES[] = {
    &word64_engine,
    &fixed_kernel_engine,
#if defined(TOLVANE_HAVE_GMP)
    &gmp_engine,
#endif
};

const int32_t PASS_ENGINE_COUNT = sizeof PASS_ENGINES / sizeof PASS_ENGINES[0];

const pass_engine* engine_for_pass(const pass_words& pass)
{
    for (int32_t i = 0; i < PASS_ENGINE_COUNT; i++)
        if (PASS_ENGINES[i]->accepts_pass(pass))
            return PASS_ENGINES[i];
    return nullptr;
}
