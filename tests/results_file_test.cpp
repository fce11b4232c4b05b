// Tests of what reaches the results file when things go wrong around it: a
// disk (here a file size limit) that fills in the middle of a line, a file
// left ending mid-line, closed standard descriptors and a FIFO in place of
// the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/exponent_driver.h"
#include "divisor/candidate_check.h"
#include "divisor/results_store.h"
#include "state/interface_texts.h"
#include "test_support.h"

namespace {

const std::string CANNOT_WRITE = "Cannot write results file tolvane.dat.\n";

// The first three result lines of -e:5 -max:100000 (worked with GMP).
const std::string LINE_1 = "(2^3^6 - 1)/(2^3^5 - 1) has a divisor 520 * 3^6 + 1\n";
const std::string LINE_2 = "(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2478 * 3^7 + 1\n";
const std::string LINE_3 = "(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2766 * 3^7 + 1\n";
const std::string FIRST_LINES = LINE_1 + LINE_2 + LINE_3;

// The line report_divisor writes below for p = 5, e = 2, m = 21.
const std::string REPORTED = "(2^5^3 + 1)/(2^5^2 + 1) has a divisor 42 * 5^3 + 1\n";

// What an older version left when the disk filled mid-line.
const std::string FRAGMENT = "(2^3^9 + 1)/(2^3^8 + 1) has a divisor ";

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void limit_file_size(rlim_t bytes)
{
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);  // a write at the limit then fails with EFBIG
}

// --- report_divisor on a file that fills up --------------------------------

// The results file is tolvane.dat of a scratch directory, opened as a pass
// opens it, with the given text in it beforehand.
class ReportOnAFillingFile : public ::testing::Test {
protected:
    working_scratch_directory dir;

    void SetUp() override
    {
        reset_search_state();
        prime = 5;
        exponent = 2;
        half_multiplier = 21;
    }
    void TearDown() override { reset_search_state(); }
};

// A file size limit stands in for a full disk: the kernel writes the bytes
// below it and reports a short write, exactly as on a disk that runs out.
// The line must then vanish from the file, and the program stop with status
// 3 after the line and the message on standard output.  The earlier text
// ends in a line feed or in a fragment; the limit falls inside the line, on
// the line feed due after a fragment, or at the end of the file.
TEST_F(ReportOnAFillingFile, ATornWriteLeavesTheFileAsItWas)
{
    struct row {
        const char* name;
        std::string before;  // tolvane.dat before the pass
        size_t room;         // bytes the limit leaves above it
    };
    static const row rows[] = {
        {"mid-line after whole lines", "a line of an earlier run\n", 20},
        {"one byte short of the line", "a line of an earlier run\n", 50},
        {"mid-line after a fragment", FRAGMENT, 20},
        {"room for the line feed after a fragment only", FRAGMENT, 1},
        {"no room at all", "a line of an earlier run\n", 0},
        {"an empty file, mid-line", "", 20},
    };
    ASSERT_EQ(REPORTED.size(), 51u);
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_file("tolvane.dat", r.before);
        // Standard output goes to a pipe, which the size limit leaves alone.
        int shown[2];
        ASSERT_EQ(pipe(shown), 0);
        EXPECT_EXIT(
            {
                dup2(shown[1], STDOUT_FILENO);
                if (!open_results_file())
                    std::_Exit(100);
                limit_file_size(r.before.size() + r.room);
                report_divisor(PLUS_DIVISOR_FORMAT);
                std::_Exit(0);
            },
            testing::ExitedWithCode(3), "");
        close(shown[1]);
        std::string out;
        char buffer[4096];
        for (ssize_t got; (got = read(shown[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<size_t>(got));
        close(shown[0]);
        EXPECT_EQ(out, REPORTED + CANNOT_WRITE);
        EXPECT_EQ(dir.read("tolvane.dat"), r.before);
    }
}

// A file that ends mid-line gets a line feed before the first line of the
// pass, and only there; a file that ends in one, or is empty, gets none.
TEST_F(ReportOnAFillingFile, TheFirstLineAfterAFragmentStartsOnItsOwnLine)
{
    struct row {
        const char* name;
        std::string before, after;  // tolvane.dat before and after two lines
    };
    static const row rows[] = {
        {"fragment", FRAGMENT, FRAGMENT + "\n" + REPORTED + REPORTED},
        {"a line without its line feed", "last line", "last line\n" + REPORTED + REPORTED},
        {"whole lines", LINE_1, LINE_1 + REPORTED + REPORTED},
        {"empty", "", REPORTED + REPORTED},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_file("tolvane.dat", r.before);
        ASSERT_TRUE(open_results_file());
        testing::internal::CaptureStdout();
        report_divisor(PLUS_DIVISOR_FORMAT);
        report_divisor(PLUS_DIVISOR_FORMAT);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), REPORTED + REPORTED)
            << "standard output gets no line feed";
        EXPECT_EQ(dir.read("tolvane.dat"), r.after);
        // The next pass opens a file that ends in a line feed.
        ASSERT_TRUE(open_results_file());
        EXPECT_FALSE(results_fresh_line_due);
    }
}

// --- the program ------------------------------------------------------------

int line_count(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Runs the program until tolvane.dat in directory holds `lines` lines (then
// stops it by its id) or it ends; returns its output and exit status.
program_run run_until_lines(const std::vector<std::string>& arguments, const scratch_directory& dir,
                            const child_setup& setup, int lines)
{
    child_run child = start_program(arguments, dir.path, setup);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    program_run run;
    bool output_open = true;  // stays true only while standard output is the pipe
    int status = 0;
    for (;;) {
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
            if (WIFEXITED(status))
                run.exit_status = WEXITSTATUS(status);
            break;
        }
        if (line_count(dir.read("tolvane.dat")) >= lines ||
            std::chrono::steady_clock::now() >= deadline) {
            run.stopped = true;
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            break;
        }
        if (output_open)
            output_open = read_some(child, 20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (output_open) {  // what the program wrote before it ended
        const size_t before = child.output.size();
        output_open = read_some(child, 100) && child.output.size() != before;
    }
    close(child.output_fd);
    run.output = std::move(child.output);
    return run;
}

// tolvane.dat holds result lines only, each once: no status text, no copy.
void expect_result_lines_only(const std::string& file)
{
    EXPECT_EQ(file.substr(0, FIRST_LINES.size()), FIRST_LINES);
    EXPECT_EQ(file.find('\r'), std::string::npos) << file;
    EXPECT_EQ(file.find("Exponent"), std::string::npos) << file;
    const std::vector<std::string> lines = result_lines(file);
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_NE(lines[i], lines[i - 1]) << "a line stored twice";
}

// With a standard descriptor closed, tolvane.dat must not take its number:
// with 1 closed it would get every result line twice and the status lines.
TEST(ProgramRun, ClosedStandardDescriptorsNeverBecomeTheResultsFile)
{
    for (int closed : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "descriptor " << closed << " closed");
        scratch_directory dir;
        child_setup setup;
        setup.closed_fd = closed;
        const program_run run = run_until_lines({"-e:5", "-max:100000"}, dir, setup, 3);
        ASSERT_TRUE(run.stopped) << run.output;
        expect_result_lines_only(dir.read("tolvane.dat"));
        if (closed != 1) {
            const std::vector<std::string> shown = result_lines(run.output);
            const std::vector<std::string> stored = result_lines(dir.read("tolvane.dat"));
            ASSERT_GE(shown.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(stored.begin(), stored.begin() + 3),
                      std::vector<std::string>(shown.begin(), shown.begin() + 3));
        }
    }
}

// The disk fills in the middle of the first line: the line is shown, then
// the message, status 3, and tolvane.dat is as it was.  Once there is room
// again the next run's lines follow on lines of their own.  A file that an
// older version left ending mid-line is continued on a fresh line.
TEST(ProgramRun, AFullDiskNeverLeavesATornLine)
{
    struct row {
        const char* name;
        std::string before;
    };
    static const row rows[] = {
        {"whole lines before", "a line of an earlier run\n"},
        {"a fragment before", FRAGMENT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_directory dir;
        write_file(dir.file("tolvane.dat"), r.before);
        child_setup full;
        full.file_size_limit = r.before.size() + 20;
        const program_run filled = run_until_lines({"-e:5", "-max:100000"}, dir, full, 1000);
        EXPECT_FALSE(filled.stopped);
        EXPECT_EQ(filled.exit_status, 3);
        EXPECT_EQ(filled.output, LINE_1 + CANNOT_WRITE);
        EXPECT_EQ(dir.read("tolvane.dat"), r.before);

        const std::string separator = r.before.back() == '\n' ? "" : "\n";
        const int lines_wanted = line_count(r.before + separator + FIRST_LINES);
        const program_run next = run_until_lines({"-e:5", "-max:100000"}, dir, {}, lines_wanted);
        EXPECT_TRUE(next.stopped);
        const std::string file = dir.read("tolvane.dat");
        EXPECT_EQ(file.substr(0, r.before.size() + separator.size() + FIRST_LINES.size()),
                  r.before + separator + FIRST_LINES);
    }
}

// The results file is meant to be a regular file.  A FIFO is taken as the
// user set it up: the program waits in open until a reader opens it (it
// writes nothing before), and the reader then gets the lines, whole.
TEST(ProgramRun, AFifoWaitsForItsReaderThenGetsTheLines)
{
    scratch_directory dir;
    const std::string fifo = dir.file("tolvane.dat");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    child_run child = start_program({"-e:5", "-max:100000"}, dir.path);

    // Wait until the program sits in the openat call of the results file.
    const std::string syscall_file = "/proc/" + std::to_string(child.pid) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool waiting_in_open = false;
    while (!waiting_in_open && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(syscall_file);  // missing where the kernel lacks it
        if (!in)
            break;
        long number = -1;
        waiting_in_open = (in >> number) && number == SYS_openat;
        if (!waiting_in_open)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting_in_open || !std::ifstream(syscall_file))
        << "the program should wait in open for a reader";
    read_some(child, 0);
    EXPECT_EQ(child.output, "") << "nothing is shown before the reader opens the FIFO";

    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string received;
    while (line_count(received) < 3 && std::chrono::steady_clock::now() < deadline) {
        char buffer[4096];
        const ssize_t got = read(reader, buffer, sizeof buffer);
        if (got > 0)
            received.append(buffer, static_cast<size_t>(got));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        read_some(child, 0);  // keep the output pipe from filling
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    close(reader);
    close(child.output_fd);
    EXPECT_EQ(received.substr(0, FIRST_LINES.size()), FIRST_LINES);
}

}  // namespace
