// The hunt's report scripts/report: coverage, gaps, overlaps, passes in
// progress, divisors and machine time from the files of several worker
// directories, and every kind of bad input said with its status and nothing
// changed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/checkpoint.h"
#include "command_runner.h"
#include "test_support.h"

namespace {

// The tests write small worker directories into a scratch directory, run the report program there
// as a separate process, and compare its exit status, output lines and error text with fixed
// strings. write_hunt lays down the common two-worker hunt; a test then extends or damages it and
// calls report, which passes the path of the verifying program ahead of the directories. The
// expected counts, seconds and ranges are sums and unions over the numbers in that hunt, so a
// change to one of them must be carried into the expected lines. Each test, and each row of the
// bad-input table, has its own scratch directory, so no damage carries over.
command_result report(const std::vector<std::string>& directories, const scratch_directory& dir)
{
    std::vector<std::string> arguments = {std::string("--verify=") + TOLVANE_VERIFY_BINARY};
    arguments.insert(arguments.end(), directories.begin(), directories.end());
    return run_command(TOLVANE_REPORT, arguments, dir);
}

// Replaces the whole file, creating its directories first. The stream is a temporary, so the text
// is flushed and the file closed before the function returns and a report can read it. Binary mode
// keeps the line ends exactly as given.
void write_file(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Only the last digit of e goes into the time stamp, which keeps its seconds at two digits: e = 5
// gives 01:00:05. The seconds field is passed as text so that its digits appear as written. The
// divisor count has to match the result lines of the same pass and range in that directory, or the
// report names a mismatch.
std::string journal_line(int e, long long min, long long max, int divisors, const char* seconds)
{
    return "2026-12-26T01:00:0" + std::to_string(e % 10) + "Z version=1.0.0 commit=0123456789ab p=3 e=" +
           std::to_string(e) + " min=" + std::to_string(min) + " max=" + std::to_string(max) +
           " divisors=" + std::to_string(divisors) + " seconds=" + seconds + "\n";
}

// Divisors the search finds for p = 3 (checked by tolvane-verify as prime).
const char E5_MINUS_520[] = "(2^3^6 - 1)/(2^3^5 - 1) has a divisor 520 * 3^6 + 1\n";
// The power in a result line is one above the exponent of its pass: the pass e = 5 gives divisors
// m * 3^6 + 1.
const char E5_PLUS_312568[] = "(2^3^6 + 1)/(2^3^5 + 1) has a divisor 312568 * 3^6 + 1\n";
const char E6_PLUS_2478[] = "(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2478 * 3^7 + 1\n";
const char E6_PLUS_2766[] = "(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2766 * 3^7 + 1\n";
// The multiplier 3477936 lies in 1000000 to 3999998, so this line belongs to worker 2 and is the
// one divisor its journal counts for e = 6.
const char E6_MINUS_3477936[] = "(2^3^7 - 1)/(2^3^6 - 1) has a divisor 3477936 * 3^7 + 1\n";

// The name carries the prime, first exponent and multiplier range of the record that write_hunt
// puts in the file; the two have to be changed together.
const char CHECKPOINT_1[] = "worker-1/tolvane-p3-e5-0-999998.checkpoint";

// Two workers of p = 3 from e = 5: worker 1 over 0 .. 999998 has passes 5
// and 6 done and is 40 % through pass 7; worker 2 over 1000000 .. 3999998
// has passes 5 and 6 done.
void write_hunt(const scratch_directory& dir)
{
    write_file(dir.file("worker-1/tolvane.log"),
               journal_line(5, 0, 999998, 2, "0.100") + journal_line(6, 0, 999998, 2, "0.200"));
    write_file(dir.file("worker-1/tolvane.dat"),
               std::string(E5_MINUS_520) + E5_PLUS_312568 + E6_PLUS_2478 + E6_PLUS_2766);
    write_file(dir.file("worker-2/tolvane.log"),
               journal_line(5, 1000000, 3999998, 0, "0.300") + journal_line(6, 1000000, 3999998, 1, "0.400"));
    write_file(dir.file("worker-2/tolvane.dat"), E6_MINUS_3477936);
    // The watermark 400000 in 0 to 999998 is the 40.0 % expected below, and the 2 seconds are all
    // the machine time of pass 7, which has no journal line yet.
    checkpoint_record r;
    r.prime = 3;
    r.first_exponent = 5;
    r.min_multiplier = 0;
    r.max_multiplier = 999998;
    r.exponent = 7;
    r.watermark = 400000;
    r.pass_seconds = 2;
    char text[CHECKPOINT_TEXT_CAPACITY];
    write_file(dir.file(CHECKPOINT_1), std::string(text, static_cast<size_t>(format_checkpoint(r, text, sizeof text))));
}

// Compares whole lines, so leading blanks count and extra text at either end makes the match fail.
bool has_line(const std::string& output, const std::string& line)
{
    const std::vector<std::string> lines = lines_of(output);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(HuntReport, CoverageProgressDivisorsAndTime)
{
    scratch_directory dir;
    write_hunt(dir);
    // Worked totals: e = 6 has 2 + 1 divisors in 0.200 + 0.400 s, and the machine time is 0.1 +
    // 0.2 + 0.3 + 0.4 + 2 = 3.000 s. Multipliers are even, so 999998 and 1000000 are neighbours
    // and leave no gap between the workers.
    const command_result r = report({"worker-1", "worker-2"}, dir);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    for (const char* line : {
             "p = 3: multipliers 0 to 3999998, passes e = 5 to 7",
             "p = 3, e = 5: covered 0 to 3999998; gaps none; 2 divisors; 0.400 s",
             "p = 3, e = 6: covered 0 to 3999998; gaps none; 3 divisors; 0.600 s",
             "p = 3, e = 7: covered none; gaps 1000000 to 3999998; 0 divisors; 2.000 s",
             "  in progress 0 to 999998 at 400000 (40.0 %), stopped: worker-1/tolvane-p3-e5-0-999998.checkpoint",
             "p = 3: complete over every multiplier: e = 5 to 6",
             "  (2^3^6 - 1)/(2^3^5 - 1) has a divisor 520 * 3^6 + 1: ok: 520 * 3^6 + 1 divides 2^3^6 - 1, "
             "primitive, prime (6 digits)",
             "5 divisors: 5 prime, 0 probable prime, 0 composite, 0 composite and not primitive, 0 failed; "
             "machine time 3.000 s; 0 problems",
         })
        EXPECT_TRUE(has_line(r.output, line)) << line << "\nin:\n" << r.output;

    // The picture: a bar per pass, green where covered, amber in progress,
    // red in the gaps.
    const command_result drawn = run_command(
        TOLVANE_REPORT, {std::string("--verify=") + TOLVANE_VERIFY_BINARY, "--svg=coverage.svg", "worker-1", "worker-2"},
        dir);
    EXPECT_EQ(drawn.exit_status, 0) << drawn.errors;
    const std::string svg = dir.read("coverage.svg");
    // rfind from position 0 can match only at the start, so this asks that the file begin with the
    // svg element.
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u) << svg;
    for (const char* part : {">p = 3, e = 5<", ">p = 3, e = 7<", "fill=\"#2ca02c\"", "fill=\"#ffbf00\"",
                             "fill=\"#d62728\"", "</svg>"})
        EXPECT_NE(svg.find(part), std::string::npos) << part;

    // A worker running holds its lock.
    const int lock = open(dir.file(std::string(CHECKPOINT_1) + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    // LOCK_NB makes a lock that cannot be had fail the test at once instead of hanging it.
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    // The report runs while the lock is held. Given the parent directory, it finds the workers
    // below it and prints their paths with "./" in front.
    const command_result running = report({"."}, dir);
    close(lock);
    EXPECT_TRUE(has_line(running.output, "  in progress 0 to 999998 at 400000 (40.0 %), running: "
                                         "./worker-1/tolvane-p3-e5-0-999998.checkpoint"))
        << running.output;

    // The span runs from the lowest multiplier recorded to the highest: a
    // directory left out in the middle is a gap at every pass.
    const command_result one = report({"worker-2"}, dir);
    EXPECT_EQ(one.exit_status, 0) << one.errors;
    EXPECT_TRUE(has_line(one.output, "p = 3, e = 5: covered 1000000 to 3999998; gaps none; 0 divisors; 0.300 s"))
        << one.output;
    EXPECT_TRUE(has_line(one.output, "p = 3: multipliers 1000000 to 3999998, passes e = 5 to 6")) << one.output;
    // Worker 3 starts at 4000000, so without worker 2 the range 1000000 to 3999998 is uncovered in
    // both passes. That leaves no complete exponent, hence "e = none"; for e = 6 the time is 0.200
    // + 0.050 s.
    write_file(dir.file("worker-3/tolvane.log"),
               journal_line(5, 4000000, 4999998, 0, "0.050") + journal_line(6, 4000000, 4999998, 0, "0.050"));
    const command_result outer = report({"worker-1", "worker-3"}, dir);
    EXPECT_EQ(outer.exit_status, 0) << outer.errors;
    EXPECT_TRUE(has_line(outer.output, "p = 3, e = 6: covered 0 to 999998, 4000000 to 4999998; "
                                       "gaps 1000000 to 3999998; 2 divisors; 0.250 s"))
        << outer.output;
    EXPECT_TRUE(has_line(outer.output, "p = 3: complete over every multiplier: e = none")) << outer.output;
}

// What a directory holds, to see that the report changed nothing.
std::map<std::string, std::string> snapshot(const scratch_directory& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path)) {
        const std::string name = entry.path().string();
        // Paths with this part are left out, so files of that name may come and go between two
        // snapshots.
        if (name.find("/.command-") != std::string::npos)
            continue;
        // Anything but a regular file is recorded by kind and not read: opening the FIFO of one
        // row below would block for want of a writer. Symbolic links are asked about first,
        // because is_regular_file follows them.
        if (entry.is_symlink() || !entry.is_regular_file())
            files[name] = entry.is_directory() ? "(directory)" : "(special)";
        else
            files[name] = dir.read(name.substr(dir.path.size() + 1));
    }
    return files;
}

// Changes the first occurrence only. When the pattern is absent the text comes back unchanged, so
// an edit row whose pattern no longer fits the hunt fails on its expected status.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(HuntReport, BadInputIsSaidAndNothingChanges)
{
    // Status 1 goes with faults in the files' contents or kind, status 2 with arguments that give
    // the report nothing to work on.
    struct row {
        const char* name;
        std::function<void(const scratch_directory&)> damage;
        std::vector<std::string> directories;
        int status;
        const char* said;  // on standard error
    };
    const auto edit = [](const char* file, const char* from, const char* to) {
        // The inner lambda outlives this call, so it copies the three pointers; they point to
        // string literals, which last as long as the program.
        return [=](const scratch_directory& d) { write_file(d.file(file), replaced(d.read(file), from, to)); };
    };
    const std::vector<std::string> both = {"worker-1", "worker-2"};
    const std::vector<row> rows = {
        {"a truncated line", edit("worker-1/tolvane.dat", "2766 * 3^7 + 1\n", "2766 * 3^"), both, 1,
         "worker-1/tolvane.dat:4: truncated line"},
        {"CR LF line ends", edit("worker-2/tolvane.log", "seconds=0.300\n", "seconds=0.300\r\n"), both, 1,
         "worker-2/tolvane.log:1: line ends in CR LF"},
        {"not a result line", edit("worker-2/tolvane.dat", "(2^3^7", "(2^3^07"), both, 1,
         "worker-2/tolvane.dat:1: not a result line"},
        {"not a journal line", edit("worker-2/tolvane.log", " divisors=0", " divisors=x"), both, 1,
         "worker-2/tolvane.log:1: not a journal line"},
        {"a divisor that does not divide", edit("worker-1/tolvane.dat", "2766 * 3^7", "2768 * 3^7"), both, 1,
         "2768 * 3^7 + 1: FAILED: 2768 * 3^7 + 1 does not divide 2^3^7 + 1"},
        {"a journal of another hunt mixed in",
         [](const scratch_directory& d) {
             // The added third line claims 2 divisors for e = 5, while this directory's results
             // file holds a single line, for e = 6.
             write_file(d.file("worker-2/tolvane.log"),
                        d.read("worker-2/tolvane.log") + journal_line(5, 0, 999998, 2, "0.100"));
         },
         both, 1, "worker-2/tolvane.log:3: the journal counts 2 divisors of p = 3, e = 5, 0 to 999998, but "
                  "worker-2/tolvane.dat holds 0"},
        {"an overlap that disagrees",
         [](const scratch_directory& d) {
             // The count of 1 agrees with this directory's own results file, so only the
             // comparison with worker 1 can fail: in 0 to 9998 that one holds both 2478 and 2766.
             write_file(d.file("other/tolvane.log"), journal_line(6, 0, 9998, 1, "0.010"));
             write_file(d.file("other/tolvane.dat"), E6_PLUS_2766);
         },
         {"worker-1", "worker-2", "other"}, 1,
         "p = 3, e = 6: the overlap 0 to 9998 of other and worker-1 holds different divisors"},
        {"a damaged checkpoint", edit(CHECKPOINT_1, "watermark 400000", "watermark 400002"), both, 1,
         "tolvane-p3-e5-0-999998.checkpoint: damaged checkpoint"},
        {"a FIFO for a results file",
         [](const scratch_directory& d) {
             // mkfifo fails on a path that exists, so the regular file goes first.
             std::remove(d.file("worker-2/tolvane.dat").c_str());
             mkfifo(d.file("worker-2/tolvane.dat").c_str(), 0644);
         },
         both, 1, "worker-2/tolvane.dat: not a regular file"},
        {"a directory that is not a worker's",
         [](const scratch_directory& d) { std::filesystem::create_directories(d.file("empty/sub")); },
         {"worker-1", "empty"}, 2, "empty: no tolvane.dat, tolvane.log or checkpoint under it"},
        {"not a directory", [](const scratch_directory&) {}, {"worker-1/tolvane.log"}, 2, "not a directory"},
        {"no directory", [](const scratch_directory&) {}, {}, 2, "no DIR given"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_directory dir;
        write_hunt(dir);
        r.damage(dir);
        // Taken after the damage, so that any difference later is the report's doing.
        const std::map<std::string, std::string> before = snapshot(dir);
        const command_result result = report(r.directories, dir);
        EXPECT_EQ(result.exit_status, r.status) << result.output;
        EXPECT_NE(result.errors.find(r.said), std::string::npos) << result.errors;
        EXPECT_EQ(snapshot(dir), before);
    }
}

// The same files twice (a directory copied from a machine twice) overlap
// everywhere and agree: said, and no failure.
TEST(HuntReport, OverlapThatAgreesIsNoFailure)
{
    scratch_directory dir;
    write_hunt(dir);
    // Without the recursive option copy takes only the files directly in the directory, which is
    // enough for worker 2.
    std::filesystem::copy(dir.file("worker-2"), dir.file("copy-of-2"));
    const command_result r = report({"worker-1", "worker-2", "copy-of-2"}, dir);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_TRUE(has_line(r.output, "  overlap 1000000 to 3999998 (copy-of-2/tolvane.log:2, "
                                   "worker-2/tolvane.log:2), divisors agree"))
        << r.output;
    // The divisor found twice is counted once, 2 + 1 = 3, but the time of both copies is added:
    // 0.200 + 0.400 + 0.400 s.
    EXPECT_TRUE(has_line(r.output, "p = 3, e = 6: covered 0 to 3999998; gaps none; 3 divisors; 1.000 s"))
        << r.output;
}

// The search tests 2^(p^e) and its p-th power without a primality test, so
// it reports a composite with a factor in the denominator (here one it found
// for p = 3, e = 9): a composite, not a failure.
TEST(HuntReport, CompositeNotPrimitiveIsNoFailure)
{
    scratch_directory dir;
    // The range includes 10392654 and the count is 1, so journal and results file agree and the
    // verdict on the divisor is all that is tested.
    write_file(dir.file("w/tolvane.log"), journal_line(9, 10000000, 10999998, 1, "0.500"));
    write_file(dir.file("w/tolvane.dat"), "(2^3^10 - 1)/(2^3^9 - 1) has a divisor 10392654 * 3^10 + 1\n");
    const command_result r = report({"w"}, dir);
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_TRUE(has_line(r.output, "  (2^3^10 - 1)/(2^3^9 - 1) has a divisor 10392654 * 3^10 + 1: composite, "
                                   "10392654 * 3^10 + 1 divides 2^3^10 - 1 but is not primitive: it shares a "
                                   "factor with 2^3^9 - 1"))
        << r.output;
    // The composite has a count of its own and adds nothing to the failures or problems, which is
    // why the status stays 0.
    EXPECT_TRUE(has_line(r.output, "1 divisors: 0 prime, 0 probable prime, 0 composite, 1 composite and not "
                                   "primitive, 0 failed; machine time 0.500 s; 0 problems"))
        << r.output;
}

}  // namespace
