// An endless hunt with several workers: a run without -max: (the pass of
// 10^18 half-multipliers) shows its first line at once and ends promptly
// on SIGINT, with or without -resume, also when a stretch of large
// candidates keeps its worker busy for many seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Generous for the sanitizer builds; an unchecked build needs a twentieth.
constexpr double FIRST_LINE_SECONDS = 10;
constexpr double STOP_SECONDS = 5;

double seconds_since(clock_type::time_point t)
{
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

TEST(ThreadedHunt, StartsAtOnceAndStopsOnSigint)
{
    static const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool first_line;    // waits for a status or progress line before the signal
        bool stopped_line;  // -resume: the stop saves and says so
    } rows[] = {
        {"the default status line", {"-e:20", "-t:4"}, true, false},
        {"-resume", {"-e:20", "-t:4", "-resume"}, true, true},
        {"-progress with -resume", {"-e:20", "-t:4", "-progress", "-resume"}, true, true},
        // Stretches of 2^22 positions of 18-word candidates: each takes a
        // worker about a minute, and the first line comes only after one.
        {"large candidates with -resume", {"-e:700", "-t:4", "-resume"}, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        scratch_directory dir;
        const auto started = clock_type::now();
        child_run run = start_program(row.arguments, dir.path);
        if (row.first_line) {
            while (run.output.find_first_of("\r\n") == std::string::npos &&
                   seconds_since(started) < FIRST_LINE_SECONDS && read_some(run, 20)) {
            }
            EXPECT_NE(run.output.find_first_of("\r\n"), std::string::npos)
                << "no line within " << FIRST_LINE_SECONDS << " s";
        } else {
            // Past the set-up of the pass, while the workers decide.
            while (seconds_since(started) < 1 && read_some(run, 20)) {
            }
        }
        kill(run.pid, SIGINT);
        const auto signalled = clock_type::now();
        while (seconds_since(signalled) < STOP_SECONDS && read_some(run, 20)) {
        }
        int status = 0;
        bool ended = false;
        while (!(ended = waitpid(run.pid, &status, WNOHANG) == run.pid) &&
               seconds_since(signalled) < STOP_SECONDS)
            usleep(10000);
        const double stop_seconds = seconds_since(signalled);
        if (!ended) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
            ADD_FAILURE() << "still running " << STOP_SECONDS << " s after SIGINT";
        } else {
            EXPECT_LT(stop_seconds, STOP_SECONDS);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        }
        close(run.output_fd);
        if (row.stopped_line) {
            EXPECT_NE(run.output.find("Stopped at exponent "), std::string::npos) << run.output;
        }
    }
}

}  // namespace
