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
// for a struck candidate.  Then every routine of the kernel table that takes
// a group pass of known candidates (cli/self_check_table.h) decides a whole
// group of them and a rest, as the table runs it: a row of whole groups
// leaves the rest to the rows below it.  One line per check, the routines
// that ran, then a summary.
#include "cli/self_check.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli/command_line.h"
#include "cli/exponent_driver.h"
#include "cli/self_check_table.h"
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
#include "fast/fixed_kernel_engine.h"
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

void print_check(const self_check_row& row, const char* check, uint8_t expected, uint8_t found, tally& t)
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
void set_up_row_pass(const self_check_row& row)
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
void format_row_line(const self_check_row& row, const char* format, char* line, size_t capacity)
{
    const int32_t e = row.exponent;
    std::snprintf(line, capacity, format, row.prime, e + 1, row.prime, e,
                  static_cast<long long>(2 * row.half_multiplier), row.prime, e + 1);
}

// The outcome a scan of the row's pass shows: none without a line, the
// outcome of its one line when that is exactly the row's plus or minus
// line, and a value no outcome has for anything else.
uint8_t scanned_outcome(const self_check_row& row, void (*scan)(int64_t))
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
void check_word_count_routines(const self_check_row& row, tally& t)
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
        (void)decide_run_by_rows(KERNEL_ROWS, KERNEL_ROW_COUNT, row_pass, row_scratch, ENGINE_FIXED_KERNELS, 0, words,
                                 &m, 1, &verdict);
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

void check_row(const self_check_row& row, const pass_engine* const* engines, int32_t engine_count, tally& t)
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

#if defined(TOLVANE_FAST_ENGINES)
// The pass of a group's candidates, from the least to the largest.
void set_up_group_pass(const self_check_group& group)
{
    int64_t least = group.half_multipliers[0], largest = least;
    for (int32_t i = 1; i < group.count; i++) {
        least = group.half_multipliers[i] < least ? group.half_multipliers[i] : least;
        largest = group.half_multipliers[i] > largest ? group.half_multipliers[i] : largest;
    }
    prime = group.prime;
    prime_bit_mask = compute_prime_bit_mask(prime);
    exponent = group.exponent;
    min_half_multiplier = half_multiplier = least;
    max_half_multiplier = largest;
    pass_limb_count = limbs_for_next_pass();
    limb_count = pass_limb_count;
    build_step_and_candidate();
    load_pass_words(row_pass);
    (void)ready_engine_scratch(row_scratch, row_pass);
}

// Lanes enough for a whole group of the routine and a rest of half a group
// and one more, which rows of whole groups leave to the rows below them.
constexpr int32_t MOST_GROUP = 64;
constexpr int32_t LANE_CAPACITY = MOST_GROUP + MOST_GROUP / 2 + 1;

// The routine rows[r] on the group's candidates, as the table runs it:
// lane l holds candidate (l + shift) mod count, so that over the shifts 0
// and 1 every lane meets a hit.
void check_group_routine(const self_check_group& group, const kernel_row* rows, int32_t row_count, int32_t r,
                         int32_t words, tally& t)
{
    const kernel_row& row = rows[r];
    const int32_t group_size = row.group < MOST_GROUP ? row.group : MOST_GROUP;
    const int32_t lanes = group_size + group_size / 2 + 1;
    int32_t lines = 0, wrong = 0;
    for (int32_t shift = 0; shift < 2; shift++) {
        int64_t half_multipliers[LANE_CAPACITY];
        uint8_t verdicts[LANE_CAPACITY];
        for (int32_t l = 0; l < lanes; l++) {
            half_multipliers[l] = group.half_multipliers[(l + shift) % group.count];
            verdicts[l] = 0xff;
        }
        if (!decide_run_by_rows(rows, row_count, row_pass, row_scratch, EVERY_ENGINE, r, words, half_multipliers,
                                lanes, verdicts))
            wrong++;
        for (int32_t l = 0; l < lanes; l++) {
            lines += verdicts[l] == VERDICT_PLUS || verdicts[l] == VERDICT_MINUS;
            wrong += verdicts[l] != group.outcomes[(l + shift) % group.count];
        }
    }
    t.checks++;
    if (wrong != 0)
        t.failed++;
    std::printf(SELF_TEST_GROUP_FORMAT, wrong == 0 ? SELF_TEST_OK : SELF_TEST_FAILED, group.regime, group.prime,
                group.exponent, 2 * lanes, row.group, row.name, lines);
    if (wrong != 0)
        std::printf(SELF_TEST_WRONG_LANES_FORMAT, wrong);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

// Every routine of the table that takes a group's candidates on this
// processor (or only rows[only_row]), on each group; then the list of those
// that ran.
void check_group_routines(const kernel_row* rows, int32_t row_count, int32_t only_row, tally& t)
{
    constexpr int32_t MOST_ROWS = 32;
    bool ran[MOST_ROWS] = {};
    for (int32_t g = 0; g < SELF_CHECK_GROUP_COUNT; g++) {
        const self_check_group& group = SELF_CHECK_GROUPS[g];
        set_up_group_pass(group);
        uint64_t q[CANDIDATE_BUFFER_WORDS];
        const int32_t words = build_candidate_words(row_pass, group.half_multipliers[0], q);
        for (int32_t r = 0; r < row_count && r < MOST_ROWS; r++)
            if ((only_row < 0 || r == only_row) && row_takes(rows[r], row_pass, words)) {
                check_group_routine(group, rows, row_count, r, words, t);
                ran[r] = true;
            }
    }
    std::fputs(SELF_TEST_ROUTINES_HEADING, stdout);
    bool first = true;
    for (int32_t r = 0; r < row_count && r < MOST_ROWS; r++)
        if (ran[r]) {
            std::printf(first ? SELF_TEST_FIRST_ROUTINE_FORMAT : SELF_TEST_NEXT_ROUTINE_FORMAT, rows[r].name);
            first = false;
        }
    std::fputs("\n", stdout);
}
#endif

}  // namespace

int32_t run_self_check_with(const pass_engine* const* engines, int32_t engine_count, const kernel_row* rows,
                           int32_t row_count)
{
    const auto start = std::chrono::steady_clock::now();
    status_line_mode = STATUS_LINE_QUIET;
    result_line_hook = collect_line;
    tally t;
    for (int32_t i = 0; i < SELF_CHECK_ROW_COUNT; i++)
        check_row(SELF_CHECK_ROWS[i], engines, engine_count, t);
#if defined(TOLVANE_FAST_ENGINES)
    check_group_routines(rows, row_count, -1, t);
#else
    (void)rows;
    (void)row_count;
#endif
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(SELF_TEST_SUMMARY_FORMAT, t.checks, t.checks - t.failed, t.failed, seconds);
    std::fflush(stdout);
    result_line_hook = nullptr;
    status_line_mode = STATUS_LINE_DEFAULT;
    return t.failed == 0 ? 0 : EXIT_SELF_CHECK_FAILED;
}

#if defined(TOLVANE_FAST_ENGINES)
int32_t run_routine_checks(const kernel_row* rows, int32_t row_count, int32_t only_row)
{
    tally t;
    check_group_routines(rows, row_count, only_row, t);
    return t.failed == 0 ? 0 : EXIT_SELF_CHECK_FAILED;
}
#endif

int32_t run_self_check()
{
#if defined(TOLVANE_FAST_ENGINES)
    return run_self_check_with(PASS_ENGINES, PASS_ENGINE_COUNT, KERNEL_ROWS, KERNEL_ROW_COUNT);
#else
    return run_self_check_with(nullptr, 0, nullptr, 0);
#endif
}
