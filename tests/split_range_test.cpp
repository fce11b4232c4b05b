// The range splitter scripts/split-range: its ranges cover the multipliers
// once, its errors, and workers that together find exactly the lines of one
// run over the whole range.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "tolvane_version.h"
#include "test_support.h"

namespace {

struct worker_range {
    long long minimum, maximum;
};

command_result split(const std::vector<std::string>& arguments, const scratch_directory& dir)
{
    return run_command(TOLVANE_SPLIT_RANGE, arguments, dir);
}

std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The -min:/-max: pair of a printed command line.
worker_range range_of(const std::string& line)
{
    worker_range r{-1, -1};
    for (const std::string& word : words_of(line)) {
        std::sscanf(word.c_str(), "-min:%lld", &r.minimum);
        std::sscanf(word.c_str(), "-max:%lld", &r.maximum);
    }
    return r;
}

TEST(SplitRange, RangesCoverTheEvenMultipliersOnce)
{
    struct row {
        long long workers, first, last;
    };
    // Even and uneven shares, one multiplier per worker, a single worker and
    // the largest range the search can walk.
    static const row rows[] = {
        {1, 0, 0},        {1, 0, 100000},   {3, 2, 2999998},   {4, 0, 10},
        {6, 0, 10},       {7, 100, 1000},   {5, 8, 8 + 2 * 4}, {16, 0, 2000000000000000000LL},
        {3, 1000000000000000000LL, 2000000000000000000LL},
    };
    scratch_directory dir;
    for (const row& r : rows) {
        const std::string name = std::to_string(r.workers) + " workers over " +
                                 std::to_string(r.first) + ".." + std::to_string(r.last);
        SCOPED_TRACE(name);
        const command_result result = split(
            {std::to_string(r.workers), std::to_string(r.first), std::to_string(r.last), "-e:9"}, dir);
        ASSERT_EQ(result.exit_status, 0) << result.errors;
        const std::vector<std::string> lines = lines_of(result.output);
        ASSERT_EQ(static_cast<long long>(lines.size()), r.workers);
        const long long count = (r.last - r.first) / 2 + 1;
        long long next = r.first;
        for (size_t i = 0; i < lines.size(); i++) {
            SCOPED_TRACE(lines[i]);
            EXPECT_EQ(lines[i].rfind("tolvane -e:9 -min:", 0), 0u);
            EXPECT_EQ(lines[i].substr(lines[i].size() - 8), " -resume");
            const worker_range w = range_of(lines[i]);
            EXPECT_EQ(w.minimum, next);  // the previous maximum plus 2
            EXPECT_EQ(w.minimum % 2, 0);
            EXPECT_EQ(w.maximum % 2, 0);
            // Shares as even as they go: count/workers multipliers, one more
            // for the first count mod workers workers.
            const long long share = count / r.workers + (static_cast<long long>(i) <
                                                          count % r.workers);
            EXPECT_EQ((w.maximum - w.minimum) / 2 + 1, share);
            next = w.maximum + 2;
        }
        EXPECT_EQ(next, r.last + 2);
    }
}

TEST(SplitRange, OptionsOfTheScript)
{
    scratch_directory dir;
    const command_result result =
        split({"--program=/opt/bin/tolvane", "--directories", "2", "0", "6", "-p:5", "-e:3"}, dir);
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(result.output,
              "mkdir -p worker-1 && cd worker-1 && /opt/bin/tolvane -p:5 -e:3 -min:0 -max:2 -resume\n"
              "mkdir -p worker-2 && cd worker-2 && /opt/bin/tolvane -p:5 -e:3 -min:4 -max:6 -resume\n");
    const command_result logged = split({"--log", "2", "0", "2", "-quiet"}, dir);
    EXPECT_EQ(logged.output, "tolvane -quiet -min:0 -max:0 -resume > worker-1.log\n"
                             "tolvane -quiet -min:2 -max:2 -resume > worker-2.log\n");
    // A -resume given among the options is not repeated.
    const command_result resumed = split({"1", "0", "2", "-resume", "-e:4"}, dir);
    EXPECT_EQ(resumed.output, "tolvane -resume -e:4 -min:0 -max:2\n");
    const command_result help = split({"--help"}, dir);
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.output.rfind("Usage: split-range ", 0), 0u);
}

// The installed copy carries the version of its build; the copy in the
// source tree reads the project's version and asks git for the commit, which
// may have moved on since the build.
TEST(SplitRange, VersionFromTheProjectAndTheCommit)
{
    scratch_directory dir;
    const command_result built = run_command(TOLVANE_BUILT_SPLIT_RANGE, {"--version"}, dir);
    EXPECT_EQ(built.exit_status, 0);
    EXPECT_EQ(built.output, std::string("tolvane-split-range ") + TOLVANE_VERSION_TEXT + "\n");
    const command_result source = split({"--version"}, dir);
    EXPECT_EQ(source.exit_status, 0);
    const std::regex shape(std::string("split-range ") + TOLVANE_VERSION + "( \\(commit [0-9a-f]{12}\\))?\n");
    EXPECT_TRUE(std::regex_match(source.output, shape)) << source.output;
}

TEST(SplitRange, RefusesRangesThatWouldNotSplitCleanly)
{
    struct row {
        const char* name;
        std::vector<std::string> arguments;
    };
    static const row rows[] = {
        {"odd first multiplier", {"2", "1", "9"}},
        {"odd last multiplier", {"2", "0", "9"}},
        {"first above last", {"2", "10", "8"}},
        {"more workers than multipliers", {"7", "0", "10"}},
        {"no workers", {"0", "0", "10"}},
        {"not a number", {"2", "0", "1e6"}},
        {"negative", {"2", "-2", "10"}},
        {"beyond the search's range", {"2", "0", "2000000000000000002"}},
        {"missing bounds", {"2", "0"}},
        {"unknown option", {"--fast", "2", "0", "10"}},
        // Options of the script after the positionals would reach tolvane,
        // which ignores what it does not know.
        {"--log after the range", {"2", "0", "10", "-e:5", "--log"}},
        {"--directories after the range", {"2", "0", "10", "--directories"}},
        {"--program after the range", {"2", "0", "10", "--program=/bin/tolvane"}},
        {"unknown long option after the range", {"2", "0", "10", "--fast"}},
        {"-min: among the options", {"2", "0", "10", "-e:5", "-min:4"}},
        {"-max: among the options", {"2", "0", "10", "-max:8"}},
        {"--status without an exponent", {"--status", "2", "0", "10"}},
    };
    scratch_directory dir;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const command_result result = split(r.arguments, dir);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors.rfind("split-range: ", 0), 0u) << result.errors;
    }
}

// Passes of exponents 21 and 22 with p = 3.  From exponent 20 on the status
// line comes every 10^6 multipliers, so each range below (every share wider
// than 10^6 - 2) shows one in every pass; a status line of exponent 23 means
// that exponents 21 and 22 are complete.
constexpr const char FIRST_EXPONENT[] = "-e:21";
constexpr int LAST_EXPONENT = 22;

bool past_last_exponent(const std::string& output)
{
    for (const std::string& status : status_lines(output)) {
        int e = 0;
        if (std::sscanf(status.c_str(), "Exponent = %d,", &e) == 1 && e > LAST_EXPONENT)
            return true;
    }
    return false;
}

// The result lines of exponents up to LAST_EXPONENT (a line names e + 1).
std::vector<std::string> lines_of_complete_passes(const program_run& run)
{
    std::vector<std::string> kept;
    for (const std::string& line : result_lines(run.output)) {
        int p = 0, next = 0;
        if (std::sscanf(line.c_str(), "(2^%d^%d", &p, &next) == 2 && next - 1 <= LAST_EXPONENT)
            kept.push_back(line);
    }
    return kept;
}

long long multiplier_of(const std::string& line)
{
    const size_t at = line.find("has a divisor ");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + 14));
}

// Runs one command line printed by the script, the program name dropped.
program_run run_worker(const std::string& line, const scratch_directory& dir,
                       bool (*enough)(const std::string&), double timeout_seconds)
{
    std::vector<std::string> arguments = words_of(line);
    arguments.erase(arguments.begin());
    return run_program(arguments, dir.path, enough, timeout_seconds);
}

// One run over the multipliers 2 to 2999998, done once for the suite.
struct split_runs : ::testing::Test {
    static constexpr const char* FIRST = "2";
    static constexpr const char* LAST = "2999998";
    static std::vector<std::string> single_lines;  // sorted

    static void SetUpTestSuite()
    {
        scratch_directory whole;
        const program_run single = run_program(
            {FIRST_EXPONENT, std::string("-min:") + FIRST, std::string("-max:") + LAST},
            whole.path, past_last_exponent);
        if (past_last_exponent(single.output))
            single_lines = lines_of_complete_passes(single);
        std::sort(single_lines.begin(), single_lines.end());
    }
    void SetUp() override
    {
        // Without a divisor in the range a comparison would prove nothing.
        ASSERT_FALSE(single_lines.empty()) << "the single run failed or found no divisor";
    }
};
std::vector<std::string> split_runs::single_lines;

TEST_F(split_runs, WorkersFindExactlyTheLinesOfOneRun)
{
    scratch_directory dir;
    const command_result commands = split({"3", FIRST, LAST, FIRST_EXPONENT}, dir);
    ASSERT_EQ(commands.exit_status, 0) << commands.errors;
    std::vector<std::string> found;
    std::string found_in_files;
    for (const std::string& line : lines_of(commands.output)) {
        SCOPED_TRACE(line);
        scratch_directory worker;
        const program_run run = run_worker(line, worker, past_last_exponent, 60);
        ASSERT_TRUE(past_last_exponent(run.output)) << "the worker did not finish in time";
        for (const std::string& l : lines_of_complete_passes(run))
            found.push_back(l);
        found_in_files += worker.read("tolvane.dat");
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, single_lines);  // a gap loses a line, an overlap doubles one

    // The files hold the same lines (and possibly some of the next pass).
    std::vector<std::string> stored = lines_of(found_in_files);
    for (const std::string& line : single_lines)
        EXPECT_EQ(std::count(stored.begin(), stored.end(), line), 1) << line;
}

// A divisor right at the edge between two workers: splits of a short range
// around the smallest multiplier K found, chosen so that K is the maximum of
// one worker, and then the minimum of one.  The worker holding K, and only
// it, must find it.  Such short ranges print no status line; their passes of
// exponents 21 and 22 take about a millisecond, so a fixed quarter second
// of running is ample.
TEST_F(split_runs, DivisorAtTheEdgeOfTwoWorkers)
{
    long long k = -1;
    for (const std::string& line : single_lines)
        if (k < 0 || multiplier_of(line) < k)
            k = multiplier_of(line);
    ASSERT_GT(k, 2);
    const std::string last = std::to_string(2 * k + 2);
    scratch_directory dir;
    bool edge_seen[2] = {false, false};  // K as a maximum, K as a minimum
    for (int workers = 2; workers <= k && !(edge_seen[0] && edge_seen[1]); workers++) {
        const command_result commands = split({std::to_string(workers), "2", last, FIRST_EXPONENT}, dir);
        ASSERT_EQ(commands.exit_status, 0) << commands.errors;
        const std::vector<std::string> lines = lines_of(commands.output);
        for (size_t i = 0; i + 1 < lines.size(); i++) {
            const worker_range below = range_of(lines[i]), above = range_of(lines[i + 1]);
            const int edge = below.maximum == k ? 0 : above.minimum == k ? 1 : -1;
            if (edge < 0 || edge_seen[edge])
                continue;
            edge_seen[edge] = true;
            for (const std::string& line : {lines[i], lines[i + 1]}) {
                SCOPED_TRACE(line);
                const worker_range w = range_of(line);
                std::vector<std::string> expected;
                for (const std::string& l : single_lines)
                    if (multiplier_of(l) >= w.minimum && multiplier_of(l) <= w.maximum)
                        expected.push_back(l);
                scratch_directory worker;
                std::vector<std::string> found =
                    lines_of_complete_passes(run_worker(line, worker, nullptr, 0.25));
                std::sort(found.begin(), found.end());
                EXPECT_EQ(found, expected);
            }
        }
    }
    EXPECT_TRUE(edge_seen[0] && edge_seen[1]);
}

bool five_result_lines(const std::string& output) { return result_lines(output).size() >= 5; }

// --status with the pipeline's own arguments: worker 1 run and killed in
// pass 7 or later, worker 2 never started.
TEST(SplitRange, StatusFromTheCheckpointsAndJournals)
{
    scratch_directory dir;
    const std::vector<std::string> arguments = {"2", "0", "1999998", "-e:5", "-checkpoint:0"};
    const command_result commands = split(arguments, dir);
    ASSERT_EQ(commands.exit_status, 0) << commands.errors;
    const std::vector<std::string> lines = lines_of(commands.output);
    ASSERT_EQ(lines.size(), 2u);
    run_worker(lines[0], dir, five_result_lines, 60);

    std::vector<std::string> status_arguments = {"--status"};
    status_arguments.insert(status_arguments.end(), arguments.begin(), arguments.end());
    const command_result status = split(status_arguments, dir);
    ASSERT_EQ(status.exit_status, 0) << status.errors;
    const std::vector<std::string> report = lines_of(status.output);
    ASSERT_EQ(report.size(), 2u) << status.output;

    // The journal's passes and the checkpoint's place, as the script should
    // read them.
    int last_done = 0, journal_lines = 0;
    for (const std::string& line : lines_of(dir.read("tolvane.log"))) {
        journal_lines++;
        std::sscanf(line.substr(line.find(" e=")).c_str(), " e=%d", &last_done);
    }
    int e = 0;
    long long watermark = 0;
    for (const std::string& line : lines_of(dir.read("tolvane-p3-e5-0-999998.checkpoint"))) {
        std::sscanf(line.c_str(), "e %d", &e);
        std::sscanf(line.c_str(), "watermark %lld", &watermark);
    }
    ASSERT_GE(journal_lines, 2);
    const std::string expected_start = "worker 1, multipliers 0 to 999998: " + std::to_string(journal_lines) +
                                       " passes done (e = 5 to " + std::to_string(last_done) + "), e = " +
                                       std::to_string(e) + " in progress at " + std::to_string(watermark) + " (";
    EXPECT_EQ(report[0].rfind(expected_start, 0), 0u) << report[0] << "\nexpected: " << expected_start;
    EXPECT_NE(report[0].find(" s old"), std::string::npos) << report[0];
    EXPECT_EQ(report[1], "worker 2, multipliers 1000000 to 1999998: not started");
}

}  // namespace
