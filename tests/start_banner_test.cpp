// The start banner: a run with an added option says on standard error what
// it will do (with -t:0 as many workers as its affinity mask holds
// processors) and warns of every argument it ignores and every value with
// text after its digits; a run without one writes nothing there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Runs the built program in a scratch directory, restricted to the first
// `processors` processors of the test's own mask when that is not 0, until
// its first result line (the banner comes before the search); returns what
// it wrote on standard error.
std::string banner_of(std::vector<std::string> arguments, int processors = 0)
{
    scratch_directory dir;
    const std::string errors = dir.file("errors");
    std::vector<char*> argv{const_cast<char*>(TOLVANE_BINARY)};
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int ends[2];
    if (pipe(ends) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        if (processors > 0) {
            cpu_set_t own, kept;
            CPU_ZERO(&kept);
            sched_getaffinity(0, sizeof own, &own);
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; cpu++)
                if (CPU_ISSET(cpu, &own)) {
                    CPU_SET(cpu, &kept);
                    taken++;
                }
            sched_setaffinity(0, sizeof kept, &kept);
        }
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || chdir(dir.path.c_str()) != 0)
            _exit(127);
        dup2(ends[1], STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(TOLVANE_BINARY, argv.data());
        _exit(127);
    }
    close(ends[1]);
    child_run run;
    run.pid = child;
    run.output_fd = ends[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (run.output.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           read_some(run, 100)) {
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(run.output_fd);
    return dir.read("errors");
}

// The first two passes of p = 3 from e = 5 hold divisors.
const std::string SEARCH_BANNER = "tolvane: p = 3 from e = 5, multipliers 0 to 100000, ";

TEST(StartBanner, OnlyWithAnAddedOption)
{
    static const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string errors;
    } rows[] = {
        {"no added option: nothing, whatever is ignored",
         {"-e:5", "-max:100000", "-resum", "--max=100", "-min:0x", "-p:"}, ""},
        {"-t:1 is an added option", {"-e:5", "-max:100000", "-t:1"}, SEARCH_BANNER + "1 worker, no checkpoint.\n"},
        {"workers", {"-e:5", "-max:100000", "-t:3"}, SEARCH_BANNER + "3 workers, no checkpoint.\n"},
        {"the checkpoint of -resume", {"-e:5", "-max:100000", "-resume"},
         SEARCH_BANNER + "1 worker, checkpoint tolvane-p3-e5-0-100000.checkpoint.\n"},
        {"the settings as finally read, then each warning in the order given",
         {"-p:3x", "-e:7", "-resum", "-e:5", "-max:1e12", "-max:100000", "--max=100", "-quiet", "-min:",
          "-checkpoint:5s", "-e: 5"},
         SEARCH_BANNER + "1 worker, no checkpoint.\n"
                         "tolvane: warning: -p:3x is read as -p:3, the text after its digits ignored\n"
                         "tolvane: warning: ignored argument -resum\n"
                         "tolvane: warning: -max:1e12 is read as -max:1, the text after its digits ignored\n"
                         "tolvane: warning: ignored argument --max=100\n"
                         "tolvane: warning: ignored argument -min:\n"
                         "tolvane: warning: -checkpoint:5s is read as -checkpoint:5, the text after its digits ignored\n"},
        {"a value without digits is read as 0", {"-e:5", "-max:100000", "-min:x", "-progress"},
         SEARCH_BANNER + "1 worker, no checkpoint.\n"
                         "tolvane: warning: -min:x is read as -min:0, the text after its digits ignored\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(banner_of(row.arguments), row.errors);
    }
}

TEST(StartBanner, AllProcessorsMeansThoseOfTheAffinityMask)
{
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    const int usable = CPU_COUNT(&own);
    for (int processors : {1, 2}) {
        if (processors > usable)
            continue;
        SCOPED_TRACE(processors);
        const std::string workers = processors == 1 ? "1 worker" : "2 workers";
        EXPECT_EQ(banner_of({"-e:5", "-max:100000", "-t:0"}, processors),
                  SEARCH_BANNER + workers + ", no checkpoint.\n");
    }
    // Unrestricted, every processor of the test's own mask.
    EXPECT_EQ(banner_of({"-e:5", "-max:100000", "-t:0"}),
              SEARCH_BANNER + std::to_string(usable) + (usable == 1 ? " worker" : " workers") +
                  ", no checkpoint.\n");
}

}  // namespace
