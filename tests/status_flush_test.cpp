// The status line must reach a file or a pipe as it is printed: someone
// watching `tolvane > log` or `tolvane | tee` sees where the search is, and
// after a kill -9 the last line in the log says where to resume.  Standard
// output to a file or pipe is fully buffered, so only the program's own
// flush gets the line there; these tests read what arrived without flushing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fast/pass_scan.h"
#include "pass_setup.h"
#include "search/candidate_search.h"
#include "state/search_state.h"
#include "test_support.h"

namespace {

// What body wrote to file descriptor 1, which is a file or the write end of
// a pipe while it runs, read before anything flushes standard output.  The
// text must stay within a pipe's capacity (64 KiB).
std::string arrived_output(void (*body)(), bool through_pipe)
{
    std::fflush(stdout);
    int read_end = -1, write_end = -1;
    std::FILE* file = nullptr;
    if (through_pipe) {
        int ends[2];
        if (pipe(ends) != 0)
            std::abort();
        read_end = ends[0];
        write_end = ends[1];
        fcntl(read_end, F_SETFL, O_NONBLOCK);
    } else {
        file = std::tmpfile();
        write_end = fileno(file);
    }
    const int saved = dup(1);
    dup2(write_end, 1);
    body();

    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t got = through_pipe ? read(read_end, buffer, sizeof buffer)
                                         : pread(write_end, buffer, sizeof buffer, offset);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
    std::fflush(stdout);  // what stdio still held goes to the same place
    dup2(saved, 1);
    close(saved);
    if (through_pipe) {
        close(read_end);
        close(write_end);
    } else {
        std::fclose(file);
    }
    return text;
}

constexpr int64_t STATUS_PERIOD = 50000;

void start_pass_with_results_file()
{
    set_up_pass(3, 5, 0, 200000);
    setup_sieve();
    results_file = std::tmpfile();
}

void reference_pass()
{
    start_pass_with_results_file();
    scan_candidates(STATUS_PERIOD);
}

// The program's own choice: the fast scan where the engines are built.
void chosen_pass()
{
    start_pass_with_results_file();
    scan_pass(STATUS_PERIOD);
}

TEST(StatusLine, ReachesAFileAndAPipeWithoutTheTestFlushing)
{
    struct row {
        const char* name;
        void (*pass)();
    };
    static const row rows[] = {
        {"the reference scan", reference_pass},
        {"the scan the program chooses", chosen_pass},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string flushed = capture_standard_output(r.pass);
        // At m = 50000, ..., 200000; a result line flushes the lines before
        // it, so only the program's own flush brings the ones after the last.
        ASSERT_EQ(status_lines(flushed).size(), 4u);
        ASSERT_FALSE(result_lines(flushed).empty());
        EXPECT_EQ(arrived_output(r.pass, false), flushed) << "to a file";
        EXPECT_EQ(arrived_output(r.pass, true), flushed) << "to a pipe";
    }
    reset_search_state();
}

}  // namespace
