// The range splitter scripts/split-range: its ranges cover the multipliers
// once, its errors, and workers that together find exactly the lines of one
// run over the whole range.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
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

// Writes an executable shell script that prints the name of its working
// directory, then each of its arguments in brackets, one per line: a
// stand-in for tolvane that shows what a worker line hands over.
std::string argument_printer(const scratch_directory& dir)
{
    const std::string path = dir.file("print-arguments");
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"${PWD##*/}\"\nfor a; do printf '[%s]\\n' \"$a\"; done\n";
    chmod(path.c_str(), 0755);
    return path;
}

// The text after the first line.
std::string after_first_line(const std::string& text)
{
    const size_t end = text.find('\n');
    return end == std::string::npos ? "" : text.substr(end + 1);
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

// Each option reaches the worker as the one argument it was, through sh -c
// (the xargs and sbatch recipes) and GNU parallel alike: blanks, quotes,
// command substitutions and globs are quoted, never run or split.
TEST(SplitRange, EveryOptionReachesTheWorkerWholeThroughTheShell)
{
    scratch_directory dir;
    const std::vector<std::string> options = {
        "-e:20 -min:4", "it's;touch pwned", "$(touch pwned)", "`touch pwned`", "-e: 5",
        "*",            "a\\b",             "\"q\"",            "",              "-p:5|touch pwned",
    };
    std::vector<std::string> arguments = {"--program=" + argument_printer(dir), "1", "0", "2"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const command_result commands = split(arguments, dir);
    ASSERT_EQ(commands.exit_status, 0) << commands.errors;
    const std::vector<std::string> lines = lines_of(commands.output);
    ASSERT_EQ(lines.size(), 1u);
    std::string expected;
    for (const std::string& option : options)
        expected += "[" + option + "]\n";
    expected += "[-min:0]\n[-max:2]\n[-resume]\n";
    const command_result run = run_command("/bin/sh", {"-c", lines[0]}, dir);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(after_first_line(run.output), expected) << lines[0];
    EXPECT_FALSE(dir.exists("pwned"));
    // Plain options stay as they were.
    EXPECT_EQ(split({"1", "0", "2", "-p:5", "-e:20", "-quiet"}, dir).output,
              "tolvane -p:5 -e:20 -quiet -min:0 -max:2 -resume\n");
}

// The sbatch script: its directives ahead of the first command (sbatch reads
// no further), and task i running worker i's --directories line, the
// program exec'ed so that Slurm's SIGTERM reaches it.  Run here as Slurm
// runs a task, with SLURM_ARRAY_TASK_ID set.
TEST(SplitRange, SlurmScriptRunsEachWorkersLineInItsDirectory)
{
    scratch_directory dir;
    const std::string program = argument_printer(dir);
    const command_result script =
        split({"--slurm", "--program=" + program, "--partition=short", "--time=2:00:00", "--mem=2G",
               "--cpus-per-task=4", "--signal-ahead=120", "--sbatch=--account=ab12", "3", "0", "10",
               "-e:5", "-quiet"},
              dir);
    ASSERT_EQ(script.exit_status, 0) << script.errors;
    const std::vector<std::string> lines = lines_of(script.output);
    std::vector<std::string> directives;
    bool commands_begun = false;
    for (const std::string& line : lines) {
        if (line.rfind("#SBATCH ", 0) == 0) {
            EXPECT_FALSE(commands_begun) << line;
            directives.push_back(line.substr(8));
        } else if (!line.empty() && line[0] != '#') {
            commands_begun = true;
        }
    }
    for (const char* d : {"--array=1-3", "--requeue", "--signal=B:TERM@120", "--cpus-per-task=4",
                          "--partition=short", "--time=2:00:00", "--mem=2G", "--account=ab12",
                          "--open-mode=append", "--output=worker-%a.out"})
        EXPECT_NE(std::find(directives.begin(), directives.end(), d), directives.end()) << d;

    // Task i's line is worker i's line of --directories, with -t: to match
    // the processors.
    const command_result plain = split(
        {"--directories", "--program=" + program, "3", "0", "10", "-e:5", "-quiet", "-t:4"}, dir);
    const std::vector<std::string> worker_lines = lines_of(plain.output);
    ASSERT_EQ(worker_lines.size(), 3u);
    for (size_t i = 0; i < worker_lines.size(); i++) {
        std::string expected = worker_lines[i];
        expected.insert(expected.find(" && ", expected.find("cd ")) + 4, "exec ");
        expected = "    " + std::to_string(i + 1) + ") " + expected + " ;;";
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }

    std::ofstream(dir.file("hunt.sbatch")) << script.output;
    const command_result task = run_command("/usr/bin/env", {"SLURM_ARRAY_TASK_ID=2", "sh", "hunt.sbatch"}, dir);
    EXPECT_EQ(task.exit_status, 0) << task.errors;
    EXPECT_EQ(task.output, "worker-2\n[-e:5]\n[-quiet]\n[-t:4]\n[-min:4]\n[-max:6]\n[-resume]\n");
    const command_result stray = run_command("/usr/bin/env", {"SLURM_ARRAY_TASK_ID=4", "sh", "hunt.sbatch"}, dir);
    EXPECT_EQ(stray.exit_status, 2);
    EXPECT_FALSE(dir.exists("worker-4"));
}

TEST(SplitRange, RefusesRangesThatWouldNotSplitCleanly)
{
    struct row {
        const char* name;
        std::vector<std::string> arguments;
        const char* reason = "";  // a part of the message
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
        // Beyond 2^63 - 1 the shell's arithmetic fails: the bounds are
        // decided on their digits.
        {"last above 2^63", {"2", "0", "9223372036854775808"}, "LAST must be at most 2000000000000000000"},
        {"last of 19 nines", {"2", "0", "9999999999999999999"}, "LAST must be at most 2000000000000000000"},
        {"first of 25 digits", {"2", "1000000000000000000000000", "10"}, "FIRST must be at most"},
        {"workers above 2^63", {"9999999999999999999", "0", "10"}, "use at most 6 workers"},
        {"a line break in an option", {"2", "0", "10", "-e:5\n-min:4"}, "line break"},
        {"Slurm option without --slurm", {"--time=10", "2", "0", "10"}, "need --slurm"},
        {"a partition sbatch would split", {"--slurm", "--partition=a b", "2", "0", "10"}, "misread by sbatch"},
        {"a comment in an sbatch option", {"--slurm", "--sbatch=--account=x#y", "2", "0", "10"}, "misread"},
        {"a time limit that is no time", {"--slurm", "--time=1h", "2", "0", "10"}, "no Slurm time"},
        {"a memory size that is no size", {"--slurm", "--mem=4GB", "2", "0", "10"}, "no Slurm size"},
        {"-t: against the processors", {"--slurm", "--cpus-per-task=2", "2", "0", "10", "-t:3"}, "disagree"},
        {"--log with --slurm", {"--slurm", "--log", "2", "0", "10"}, "worker-i.out"},
        {"a Slurm option after the range", {"--slurm", "2", "0", "10", "--time=5"}, "before WORKERS"},
    };
    scratch_directory dir;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const command_result result = split(r.arguments, dir);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors.rfind("split-range: ", 0), 0u) << result.errors;
        EXPECT_NE(result.errors.find(r.reason), std::string::npos) << result.errors;
        EXPECT_EQ(result.errors.find("Illegal"), std::string::npos) << result.errors;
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

// tolvane-report of the workers' directories shows what one run over the
// whole range did: passes 21 and 22 covered without a gap, and exactly its
// divisors; with worker 2's directory left out, its range is the gap.
TEST_F(split_runs, ReportOfTheWorkersShowsOneRunsCoverageAndDivisors)
{
    scratch_directory dir;
    const command_result commands = split({"3", FIRST, LAST, FIRST_EXPONENT}, dir);
    ASSERT_EQ(commands.exit_status, 0) << commands.errors;
    const std::vector<std::string> lines = lines_of(commands.output);
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string worker = dir.file("worker-" + std::to_string(i + 1));
        mkdir(worker.c_str(), 0755);
        std::vector<std::string> arguments = words_of(lines[i]);
        arguments.erase(arguments.begin());
        ASSERT_TRUE(past_last_exponent(run_program(arguments, worker, past_last_exponent, 60).output));
    }
    const std::string verify = std::string("--verify=") + TOLVANE_VERIFY_BINARY;
    const command_result whole = run_command(TOLVANE_REPORT, {verify, "worker-1", "worker-2", "worker-3"}, dir);
    EXPECT_EQ(whole.exit_status, 0) << whole.errors;
    std::vector<std::string> reported;
    int passes_seen = 0;
    for (const std::string& line : lines_of(whole.output)) {
        for (int e = 21; e <= LAST_EXPONENT; e++) {
            const std::string pass = "p = 3, e = " + std::to_string(e) + ": ";
            if (line.rfind(pass, 0) == 0) {
                passes_seen++;
                EXPECT_EQ(line.rfind(pass + "covered 2 to 2999998; gaps none; ", 0), 0u) << line;
            }
        }
        if (line.rfind("  (2^", 0) == 0) {
            const std::string divisor = line.substr(2, line.find(": ") - 2);
            int p = 0, next = 0;
            if (std::sscanf(divisor.c_str(), "(2^%d^%d", &p, &next) == 2 && next - 1 <= LAST_EXPONENT)
                reported.push_back(divisor);
        }
    }
    EXPECT_EQ(passes_seen, 2) << whole.output;
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, single_lines);

    const worker_range middle = range_of(lines[1]);
    const command_result gap = run_command(TOLVANE_REPORT, {verify, "worker-1", "worker-3"}, dir);
    const std::string gap_text = "; gaps " + std::to_string(middle.minimum) + " to " + std::to_string(middle.maximum) + "; ";
    for (int e = 21; e <= LAST_EXPONENT; e++) {
        bool seen = false;
        for (const std::string& line : lines_of(gap.output))
            seen = seen || (line.rfind("p = 3, e = " + std::to_string(e) + ": ", 0) == 0 &&
                            line.find(gap_text) != std::string::npos);
        EXPECT_TRUE(seen) << "pass " << e << " without the gap" << gap_text << " in:\n" << gap.output;
    }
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

    // The exponent as tolvane reads it, leading zeros, blanks and a sign
    // included, names the same checkpoint.
    for (const char* exponent : {"-e:005", "-e: +5", "-e:5x"}) {
        SCOPED_TRACE(exponent);
        std::vector<std::string> variant = status_arguments;
        std::replace(variant.begin(), variant.end(), std::string("-e:5"), std::string(exponent));
        const command_result same = split(variant, dir);
        ASSERT_EQ(same.exit_status, 0) << same.errors;
        EXPECT_EQ(lines_of(same.output)[0].substr(0, expected_start.size()), expected_start);
    }

    // Stopped (its lock free): no ETA, also in the middle of a pass (a
    // checkpoint as the script reads it, 40 % through e = 9 after 2 s).
    const std::string ending = ", stopped";
    EXPECT_EQ(report[0].substr(report[0].size() - ending.size()), ending) << report[0];
    const std::string checkpoint = dir.file("tolvane-p3-e5-0-999998.checkpoint");
    std::ofstream(checkpoint) << "tolvane checkpoint 1\np 3\nfirst-e 5\nmin 0\nmax 999998\ne 9\n"
                                 "watermark 400000\nresults-length 0\ndivisors 0\nseconds 2.000\n"
                                 "journal-pending -\nchecksum 0000000000000000\n";
    const std::string stopped = lines_of(split(status_arguments, dir).output)[0];
    EXPECT_NE(stopped.find("e = 9 in progress at 400000 (40.0 %), checkpoint "), std::string::npos) << stopped;
    EXPECT_EQ(stopped.substr(stopped.size() - ending.size()), ending) << stopped;
    EXPECT_EQ(stopped.find("ETA"), std::string::npos) << stopped;

    // Running while another process holds the lock, with the pass's ETA:
    // 3 s more at the rate of the first 40 %.
    const int lock = open((checkpoint + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    const std::string running = lines_of(split(status_arguments, dir).output)[0];
    close(lock);
    EXPECT_NE(running.find("(40.0 %), pass ETA 0h00m03s, checkpoint "), std::string::npos) << running;
    EXPECT_EQ(running.substr(running.size() - 9), ", running") << running;

    // No lock file at all: stopped.
    std::remove((checkpoint + ".lock").c_str());
    const std::string unlocked = lines_of(split(status_arguments, dir).output)[0];
    EXPECT_EQ(unlocked.substr(unlocked.size() - ending.size()), ending) << unlocked;

    // A FIFO in the lock's place is never opened (it would block).
    ASSERT_EQ(mkfifo((checkpoint + ".lock").c_str(), 0644), 0);
    const std::string fifo = lines_of(split(status_arguments, dir).output)[0];
    EXPECT_NE(fifo.find(", state unknown (the lock is not a regular file)"), std::string::npos) << fifo;
}

// A worker's own directory (--directories) holding journal lines of other
// settings is another hunt's: said, with status 1, and nothing changed.
TEST(SplitRange, StatusRefusesAJournalOfAnotherHunt)
{
    scratch_directory dir;
    mkdir(dir.file("worker-1").c_str(), 0755);
    const std::string journal =
        "2026-12-26T00:00:01Z version=1.0.0 commit=0123456789ab p=3 e=5 min=0 max=4 divisors=0 seconds=0.001\n"
        "2026-12-26T00:00:02Z version=1.0.0 commit=0123456789ab p=5 e=5 min=0 max=4 divisors=0 seconds=0.001\n";
    std::ofstream(dir.file("worker-1/tolvane.log")) << journal;
    const command_result status = split({"--status", "--directories", "2", "0", "10", "-e:5"}, dir);
    EXPECT_EQ(status.exit_status, 1);
    EXPECT_NE(status.errors.find("worker-1/tolvane.log: 1 lines of other settings"), std::string::npos)
        << status.errors;
    EXPECT_EQ(lines_of(status.output).size(), 2u) << status.output;
    EXPECT_EQ(dir.read("worker-1/tolvane.log"), journal);
}

}  // namespace
