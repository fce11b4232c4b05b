// Faults of the results file, made without permissions (the tests may run as
// root): a directory or a dangling link where tolvane.dat should be cannot be
// opened, and a link to /dev/full opens but fails at the first flush.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli/interface_texts.h"
#include "test_support.h"

namespace {

// p = 3 from e = 5: the first pass finds a divisor among its first 1000
// candidates, so a run that gets that far meets the results file at once.
const std::vector<std::string> RUN_WITH_EARLY_HIT = {"-e:5", "-max:100000"};

bool has_a_result_line(const std::string& output) { return !result_lines(output).empty(); }

// The first result line of a run whose results file works.
std::string first_result_line()
{
    scratch_directory dir;
    const program_run run = run_program(RUN_WITH_EARLY_HIT, dir.path, has_a_result_line);
    const std::vector<std::string> lines = result_lines(run.output);
    return lines.empty() ? std::string() : lines.front() + "\n";
}

enum class fault { directory, dangling_link, full_device };

struct fault_case {
    const char* name;
    fault kind;
};

void make_fault(const scratch_directory& dir, fault kind)
{
    const std::string target = dir.file(RESULTS_FILE_NAME);
    switch (kind) {
    case fault::directory:
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        break;
    case fault::dangling_link:
        ASSERT_EQ(symlink("missing/tolvane.dat", target.c_str()), 0);
        break;
    case fault::full_device:
        ASSERT_EQ(symlink("/dev/full", target.c_str()), 0);
        break;
    }
}

}  // namespace

TEST(ResultsFileFault, EndsWithStatusThreeAndTheRightMessage)
{
    const std::string line = first_result_line();
    ASSERT_FALSE(line.empty());

    static const fault_case cases[] = {
        {"tolvane.dat is a directory", fault::directory},
        {"tolvane.dat links into a missing directory", fault::dangling_link},
        {"tolvane.dat links to /dev/full", fault::full_device},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory dir;
        make_fault(dir, c.kind);
        const program_run run = run_program(RUN_WITH_EARLY_HIT, dir.path, nullptr, 30);
        ASSERT_FALSE(run.stopped) << "the run should have ended by itself";
        EXPECT_EQ(run.exit_status, EXIT_RESULTS_FILE);
        if (c.kind == fault::full_device) {
            // The line that could not be stored is still shown, then the
            // message; the run stops at its first divisor.
            EXPECT_EQ(run.output, line + MESSAGE_CANNOT_WRITE_RESULTS);
        } else {
            // Nothing is tested: no status line, no result line.
            EXPECT_EQ(run.output, MESSAGE_CANNOT_OPEN_RESULTS);
        }
    }
}
