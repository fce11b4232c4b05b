// The self-test: each row of the table becomes a pass of one candidate,
// 2m p^(e+1) + 1 with min = max = m, set up as the driver sets up a pass.
// Then the candidate's outcome is taken
//   - from the reference divisor test,
//   - from every engine that accepts the pass, as the fast scan asks it,
//   - from the routine of its own word count: the fixed kernels for 2 to 10
//     words, the mpn ladder (with the p = 2 digit reduction) and mpz_powm
//     from 11 words on,
// and the pass is scanned by the fast scan and by the reference scan, whose
// result lines (collected, never written) must be the row's line, or none
// for a struck candidate.  One line per check, then a summary.
#include "cli/self_test.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli/command_line.h"
#include "cli/exponent_driver.h"
#include "cli/self_test_table.h"
#include "divisor/candidate_check.h"
#include "limbs/limb_array.h"
#include "search/candidate_search.h"
#include "state/interface_texts.h"
#include "state/run_hooks.h"
#include "state/search_state.h"
#if defined(TOLVANE_FAST_ENGINES)
#include "fast/engine.h"
#include "fast/engine_scratch.h"
#include "fast/engine_table.h"
#include "fast/multiword_engine.h"
#include "fast/pass_scan.h"
#include "fast/pass_words.h"
#endif

namespace {

struct tally {
    int32_t checks = 0;
    int32_t failed = 0;
};

// The result lines a scan reports, collected instead of written.
constexpr int32_t COLLECTED_CAPACITY = 4;
constexpr int32_t COLLECTED_LINE_CAPACITY = 160;
char collected[COLLECTED_CAPACITY][COLLECTED_LINE_CAPACITY];
int32_t collected_count = 0;

result_line_route collect_line(const char* line)
{
    if (collected_count < COLLECTED_CAPACITY)
        std::snprintf(collected[collected_count], COLLECTED_LINE_CAPACITY, "%s", line);
    collected_count++;
    return ROUTE_NOWHERE;
}

#if defined(TOLVANE_FAST_ENGINES)
pass_words row_pass;
engine_scratch row_scratch;
#endif

const char* outcome_text(uint8_t outcome)
{
    return outcome == OUTCOME_PLUS ? SELF_TEST_PLUS : outcome == OUTCOME_MINUS ? SELF_TEST_MINUS : SELF_TEST_NONE;
}

void print_check(const self_test_row& row, const char* check, uint8_t expected, uint8_t found, tally& t)
{
    t.checks++;
    const bool ok = found == expected;
    if (!ok)
        t.failed++;
    std::printf(SELF_TEST_CHECK_FORMAT, ok ? SELF_TEST_OK : SELF_TEST_FAILED, row.regime, row.prime,
                row.exponent, static_cast<long long>(2 * row.half_multiplier), check, outcome_text(found));
    if (!ok)
        std::printf(SELF_TEST_EXPECTED_FORMAT, outcome_text(expected));
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

// The search state of a pass of the row's one candidate, as run_exponents
// sets it up.
void set_up_row_pass(const self_test_row& row)
{
    prime = row.prime;
    prime_bit_mask = compute_prime_bit_mask(prime);
    exponent = row.exponent;
    min_half_multiplier = max_half_multiplier = half_multiplier = row.half_multiplier;
    pass_limb_count = limbs_for_next_pass();
    limb_count = pass_limb_count;
    build_step_and_candidate();
    setup_sieve();
}

uint8_t reference_outcome()
{
    copy_limbs(modulus, candidate, pass_limb_count);
    limb_count = trim_limb_count(modulus, pass_limb_count);
    const uint8_t verdict = decide_candidate();
    limb_count = pass_limb_count;
    return verdict;
}

// The line of the row's candidate in the given format.
void format_row_line(const self_test_row& row, const char* format, char* line, size_t capacity)
{
    const int32_t e = row.exponent;
    std::snprintf(line, capacity, format, row.prime, e + 1, row.prime, e,
                  static_cast<long long>(2 * row.half_multiplier), row.prime, e + 1);
}

// The outcome a scan of the row's pass shows: none without a line, the
// outcome of its one line when that is exactly the row's plus or minus
// line, and a value no outcome has for anything else.
uint8_t scanned_outcome(const self_test_row& row, void (*scan)(int64_t))
{
    set_up_row_pass(row);
    collected_count = 0;
    scan(report_interval_for(row.exponent));
    if (collected_count == 0)
        return OUTCOME_NONE;
    char plus[COLLECTED_LINE_CAPACITY], minus[COLLECTED_LINE_CAPACITY];
    format_row_line(row, PLUS_DIVISOR_FORMAT, plus, sizeof plus);
    format_row_line(row, MINUS_DIVISOR_FORMAT, minus, sizeof minus);
    if (collected_count == 1 && std::strcmp(collected[0], plus) == 0)
        return OUTCOME_PLUS;
    if (collected_count == 1 && std::strcmp(collected[0], minus) == 0)
        return OUTCOME_MINUS;
    return 0xff;
}

#if defined(TOLVANE_FAST_ENGINES)
// The scan of the pass as the driver runs it; a pass whose storage cannot
// be had writes no line, and its check fails.
void scan_row_pass(int64_t report_interval) { (void)scan_pass(report_interval); }

uint8_t engine_outcome(const pass_engine& engine)
{
    const int64_t m = half_multiplier;
    uint8_t verdict = 0xff;
    engine.decide(row_pass, row_scratch, &m, 1, &verdict);
    return verdict;
}

// The routines of the row's word count, called directly.
void check_word_count_routines(const self_test_row& row, tally& t)
{
    uint64_t q[CANDIDATE_BUFFER_WORDS];
    const int64_t m = row.half_multiplier;
    const int32_t words = build_candidate_words(row_pass, m, q);
    if (m == 0 || word_bit_length(q, row_pass.step_word_count + 1) <= 64)
        return;  // below 2^64: the 64-bit engine alone
    if (words <= FIXED_KERNEL_MAX_WORDS) {
        uint8_t verdict = 0xff;
        char name[48];
        std::snprintf(name, sizeof name, SELF_TEST_FIXED_KERNEL_FORMAT, static_cast<int>(words));
        decide_fixed_words(row_pass, words, &m, 1, &verdict);
        print_check(row, name, row.outcome, verdict, t);
        return;
    }
#if defined(TOLVANE_HAVE_GMP)
    print_check(row, row.prime == 2 ? SELF_TEST_DIGIT_LADDER : SELF_TEST_MPN_LADDER, row.outcome,
                decide_by_mpn_ladder(row_pass, row_scratch.gmp, m, words), t);
    print_check(row, SELF_TEST_MPZ_POWM, row.outcome, decide_by_mpz_powm(row_pass, row_scratch.gmp, m, words), t);
#endif
}
#endif

void check_row(const self_test_row& row, const pass_engine* const* engines, int32_t engine_count, tally& t)
{
    set_up_row_pass(row);
    print_check(row, SELF_TEST_REFERENCE, row.outcome, reference_outcome(), t);
#if defined(TOLVANE_FAST_ENGINES)
    load_pass_words(row_pass);
    // Without its arena GMP takes its scratch from its own functions.
    (void)ready_engine_scratch(row_scratch, row_pass);
    for (int32_t i = 0; i < engine_count; i++)
        if (engines[i]->accepts_pass(row_pass))
            print_check(row, engines[i]->name, row.outcome, engine_outcome(*engines[i]), t);
    check_word_count_routines(row, t);
    const uint8_t shown = row.struck ? static_cast<uint8_t>(OUTCOME_NONE) : row.outcome;
    print_check(row, SELF_TEST_SCAN, shown, scanned_outcome(row, scan_row_pass), t);
#else
    (void)engines;
    (void)engine_count;
#endif
    const uint8_t shown_by_reference = row.struck ? static_cast<uint8_t>(OUTCOME_NONE) : row.outcome;
    print_check(row, SELF_TEST_REFERENCE_SCAN, shown_by_reference, scanned_outcome(row, scan_candidates), t);
}

}  // namespace

int32_t run_self_test_with(const pass_engine* const* engines, int32_t engine_count)
{
    const auto start = std::chrono::steady_clock::now();
    status_line_mode = STATUS_LINE_QUIET;
    result_line_hook = collect_line;
    tally t;
    for (int32_t i = 0; i < SELF_TEST_ROW_COUNT; i++)
        check_row(SELF_TEST_ROWS[i], engines, engine_count, t);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(SELF_TEST_SUMMARY_FORMAT, t.checks, t.checks - t.failed, t.failed, seconds);
    std::fflush(stdout);
    result_line_hook = nullptr;
    status_line_mode = STATUS_LINE_DEFAULT;
    return t.failed == 0 ? 0 : EXIT_SELF_TEST_FAILED;
}

int32_t run_self_test()
{
#if defined(TOLVANE_FAST_ENGINES)
    return run_self_test_with(PASS_ENGINES, PASS_ENGINE_COUNT);
#else
    return run_self_test_with(nullptr, 0);
#endif
}
