// -selftest: the built program passes it with one line per check, the list
// of the kernel table's routines it ran and a summary; an engine broken on
// purpose (a copy of a real one whose verdicts are swapped or dropped) makes
// it fail, naming that engine, and so does a routine of the table broken in
// one lane of its groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/self_check.h"
#include "cli/self_check_table.h"
#include "fast/engine.h"
#include "fast/engine_table.h"
#include "command_runner.h"
#include "engine_setup.h"
#include "pass_setup.h"
#include "test_support.h"

namespace {

// Whether this processor runs the row's feature, as the passes find it.
bool runs_here(const kernel_row& row)
{
    set_up_pass(3, 5, 0, 10);
    const pass_words& pass = current_pass_words();
    return (row.feature != FEATURE_IFMA || pass.use_ifma) && (row.feature != FEATURE_BMI2 || pass.use_bmi2);
}

// The names of the "Routines run: A, B, C" line; none for another line.
std::vector<std::string> routines_listed(const std::string& line)
{
    const std::string heading = "Routines run: ";
    std::vector<std::string> names;
    if (line.rfind(heading, 0) != 0)
        return names;
    for (size_t from = heading.size(), comma; from < line.size(); from = comma + 2) {
        comma = line.find(", ", from);
        comma = comma == std::string::npos ? line.size() : comma;
        names.push_back(line.substr(from, comma - from));
    }
    return names;
}

// Every row of the table, in its order, but those whose feature this
// processor lacks: each has a group pass that it takes.
std::vector<std::string> routines_of_this_processor()
{
    std::vector<std::string> names;
    for (int32_t r = 0; r < KERNEL_ROW_COUNT; r++)
        if (runs_here(KERNEL_ROWS[r]))
            names.push_back(KERNEL_ROWS[r].name);
    reset_search_state();
    return names;
}

TEST(SelfCheck, TheBuiltProgramPasses)
{
    scratch_directory dir;
    const command_result run = run_command(TOLVANE_BINARY, {"-selftest"}, dir);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    const std::vector<std::string> lines = lines_of(run.output);
    ASSERT_GE(lines.size(), static_cast<size_t>(4 * SELF_CHECK_ROW_COUNT));
    for (size_t i = 0; i + 2 < lines.size(); i++)
        EXPECT_EQ(lines[i].rfind("ok: ", 0), 0u) << lines[i];
    EXPECT_EQ(routines_listed(lines[lines.size() - 2]), routines_of_this_processor()) << lines[lines.size() - 2];
    const std::string checks = std::to_string(lines.size() - 2);
    EXPECT_EQ(lines.back().rfind("Self-test: " + checks + " checks, " + checks + " passed, 0 failed, ", 0), 0u)
        << lines.back();
    EXPECT_FALSE(dir.exists("tolvane.dat"));
    std::fprintf(stderr, "self-test: %s\n", lines.back().c_str());
}

// Engines broken on purpose: every verdict dropped, or plus and minus
// swapped, in front of the real ones (the table's routines left out).
const pass_engine* broken_base = nullptr;

void decide_dropping(const pass_words& pass, engine_scratch& scratch, const int64_t* m, int32_t count,
                     uint8_t* verdicts)
{
    broken_base->decide(pass, scratch, m, count, verdicts);
    for (int32_t i = 0; i < count; i++)
        verdicts[i] = VERDICT_NONE;
}

void decide_swapping(const pass_words& pass, engine_scratch& scratch, const int64_t* m, int32_t count,
                     uint8_t* verdicts)
{
    broken_base->decide(pass, scratch, m, count, verdicts);
    for (int32_t i = 0; i < count; i++)
        if (verdicts[i] != VERDICT_NONE)
            verdicts[i] = verdicts[i] == VERDICT_PLUS ? VERDICT_MINUS : VERDICT_PLUS;
}

TEST(SelfCheck, FailsWhenAnEngineIsBroken)
{
    struct row {
        const char* name;
        const pass_engine* base;
        void (*decide)(const pass_words&, engine_scratch&, const int64_t*, int32_t, uint8_t*);
    };
    static const row rows[] = {
        {"64-bit engine drops its hits", &word64_engine, decide_dropping},
        {"fixed kernels swap plus and minus", &fixed_kernel_engine, decide_swapping},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        broken_base = r.base;
        const pass_engine broken = {"broken", r.base->accepts_pass, r.decide};
        std::vector<const pass_engine*> engines = {&broken};
        for (int32_t i = 0; i < PASS_ENGINE_COUNT; i++)
            engines.push_back(PASS_ENGINES[i]);
        testing::internal::CaptureStdout();
        const int32_t status = run_self_check_with(engines.data(), static_cast<int32_t>(engines.size()), nullptr, 0);
        const std::string output = testing::internal::GetCapturedStdout();
        reset_search_state();
        EXPECT_EQ(status, EXIT_SELF_CHECK_FAILED);
        EXPECT_NE(output.find(", broken: "), std::string::npos);
        // Every failure is the broken engine's, and the others all pass.
        for (const std::string& line : lines_of(output)) {
            if (line.rfind("FAILED: ", 0) == 0) {
                EXPECT_NE(line.find(", broken: "), std::string::npos) << line;
            }
        }
        EXPECT_NE(output.find("FAILED: "), std::string::npos);
        EXPECT_EQ(output.find(" passed, 0 failed"), std::string::npos);
    }
}

// A routine of the table broken in one lane of its groups: the last lane of
// every whole group loses its line, or gains one.  The self-test's group
// checks of that routine fail.
kernel_decide broken_row_decide = nullptr;
int32_t broken_row_group = 0;

int32_t decide_with_a_broken_lane(const pass_words& pass, engine_scratch& scratch, int32_t words, const int64_t* m,
                                  int32_t count, uint8_t* verdicts)
{
    const int32_t decided = broken_row_decide(pass, scratch, words, m, count, verdicts);
    for (int32_t i = broken_row_group - 1; i < decided; i += broken_row_group)
        verdicts[i] = verdicts[i] == VERDICT_NONE ? VERDICT_PLUS : VERDICT_NONE;
    return decided;
}

TEST(SelfCheck, FailsWhenALaneOfARoutineIsBroken)
{
    std::vector<kernel_row> rows(KERNEL_ROWS, KERNEL_ROWS + KERNEL_ROW_COUNT);
    for (int32_t r = 0; r < KERNEL_ROW_COUNT; r++) {
        SCOPED_TRACE(KERNEL_ROWS[r].name);
        const std::string name = KERNEL_ROWS[r].name;
        // A routine of one candidate at a time has no lanes; the checks of
        // each row's candidate by its word count's routine cover it.
        if (!runs_here(KERNEL_ROWS[r]) || KERNEL_ROWS[r].group == 1)
            continue;
        broken_row_decide = KERNEL_ROWS[r].decide;
        broken_row_group = KERNEL_ROWS[r].group;
        rows[r].decide = decide_with_a_broken_lane;
        testing::internal::CaptureStdout();
        const int32_t status = run_routine_checks(rows.data(), KERNEL_ROW_COUNT, r);
        const std::string output = testing::internal::GetCapturedStdout();
        rows[r].decide = KERNEL_ROWS[r].decide;
        EXPECT_EQ(status, EXIT_SELF_CHECK_FAILED) << output;
        EXPECT_NE(output.find(", " + name + ": "), std::string::npos) << output;
        for (const std::string& line : lines_of(output)) {
            if (line.rfind("FAILED: ", 0) == 0) {
                EXPECT_NE(line.find(" lanes wrong"), std::string::npos) << line;
            }
        }
    }
    reset_search_state();
}

}  // namespace
