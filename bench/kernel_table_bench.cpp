// Every routine of the kernel table on the self-test's group passes, as the
// table runs it: a whole group of the routine's and a rest of half a group
// and one more, the rest by the rows below a row of whole groups.  One
// benchmark per row and pass, labelled with the row; nanoseconds per
// candidate.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/self_check_table.h"
#include "engine_setup.h"
#include "fast/engine_table.h"
#include "pass_setup.h"

namespace {

void BM_kernel_row(benchmark::State& state, int32_t row_index, int32_t group_index)
{
    const kernel_row& row = KERNEL_ROWS[row_index];
    const self_check_group& group = SELF_CHECK_GROUPS[group_index];
    int64_t least = group.half_multipliers[0], largest = least;
    for (int32_t i = 1; i < group.count; i++) {
        least = group.half_multipliers[i] < least ? group.half_multipliers[i] : least;
        largest = group.half_multipliers[i] > largest ? group.half_multipliers[i] : largest;
    }
    set_up_pass(group.prime, group.exponent, least, largest);
    const pass_words& pass = current_pass_words();
    (void)ready_engine_scratch(test_engine_scratch(), pass);
    uint64_t q[CANDIDATE_BUFFER_WORDS];
    const int32_t words = build_candidate_words(pass, group.half_multipliers[0], q);
    if (!row_takes(row, pass, words)) {
        state.SkipWithError("the routine does not run on this processor");
        return;
    }
    const int32_t lanes = row.group + row.group / 2 + 1;
    std::vector<int64_t> half_multipliers(static_cast<size_t>(lanes));
    std::vector<uint8_t> verdicts(static_cast<size_t>(lanes));
    for (int32_t l = 0; l < lanes; l++)
        half_multipliers[static_cast<size_t>(l)] = group.half_multipliers[l % group.count];
    for (auto _ : state) {
        decide_run_by_rows(KERNEL_ROWS, KERNEL_ROW_COUNT, pass, test_engine_scratch(), EVERY_ENGINE, row_index,
                           words, half_multipliers.data(), lanes, verdicts.data());
        benchmark::DoNotOptimize(verdicts.data());
    }
    state.SetItemsProcessed(state.iterations() * lanes);
    state.SetLabel(row.name);
}

// Where p = 2 leaves the wide IFMA kernels for its own: one group of eight
// whole tests on the row named, for p = 2 and the e whose candidates from
// m = 1 have `words` words, nanoseconds per candidate.  The squares'
// benchmarks do not settle it: the two engines' set-up and ladders differ.
void BM_p2_row(benchmark::State& state, const char* row_name)
{
    const int32_t words = static_cast<int32_t>(state.range(0));
    const kernel_row* row = nullptr;
    for (int32_t r = 0; r < KERNEL_ROW_COUNT; r++)
        row = std::string(KERNEL_ROWS[r].name) == row_name ? &KERNEL_ROWS[r] : row;
    const int32_t exponent = 64 * words - 8;  // q = m 2^(e+2) + 1 of 64 words - 5 bits
    set_up_pass(2, exponent, 1, 8);
    const pass_words& pass = current_pass_words();
    (void)ready_engine_scratch(test_engine_scratch(), pass);
    uint64_t q[CANDIDATE_BUFFER_WORDS];
    if (row == nullptr || !pass.use_ifma || build_candidate_words(pass, 1, q) != words) {
        state.SkipWithError("no such row on this processor and build");
        return;
    }
    int64_t half_multipliers[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t verdicts[8];
    for (auto _ : state) {
        row->decide(pass, test_engine_scratch(), words, half_multipliers, 8, verdicts);
        benchmark::DoNotOptimize(verdicts);
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK_CAPTURE(BM_p2_row, wide, "wide IFMA")->DenseRange(11, 26)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_p2_row, digits, "p = 2 IFMA")->DenseRange(11, 26)->Unit(benchmark::kMicrosecond);

// Registered for the rows and passes the table pairs, whatever the processor.
const bool registered = [] {
    for (int32_t g = 0; g < SELF_CHECK_GROUP_COUNT; g++) {
        const self_check_group& group = SELF_CHECK_GROUPS[g];
        for (int32_t r = 0; r < KERNEL_ROW_COUNT; r++) {
            const kernel_row& row = KERNEL_ROWS[r];
            if ((row.prime == ODD_PRIME && group.prime == 2) || (row.prime == PRIME_TWO && group.prime != 2))
                continue;
            const std::string name = "BM_kernel_row/" + std::to_string(r) + "/" + std::to_string(g);
            benchmark::RegisterBenchmark(name.c_str(), BM_kernel_row, r, g)->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace
