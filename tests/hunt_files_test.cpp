// The files of a hunt under attack: a link, a FIFO or a directory put
// under the name of the checkpoint, its temporary file, its lock, the
// journal or tolvane.dat by whoever may write a shared directory.  Each is
// refused with its message and status, at once, and leaves the directory as
// it was; the link's target is never written nor created.  Also: a signal
// ends a run whose open would block, the lock goes when a run ends, the
// causes of failures are shown with the added options, and the journal
// keeps whole lines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cli/checkpoint.h"
#include "cli/checkpoint_lock.h"
#include "cli/journal.h"
#include "cli/regular_files.h"
#include "state/interface_texts.h"
#include "test_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

const std::string CHECKPOINT = "tolvane-p3-e5-0-99998.checkpoint";
const std::vector<std::string> RESUMABLE = {"-e:5", "-max:99998", "-resume", "-quiet"};

struct shell_run {
    std::string output;
    int exit_status = -1;  // -1 when it was stopped or ended by a signal
    double seconds = 0;
};

// Runs "sh -c script" in directory with the built program as $TOLVANE;
// the script ends with "exec $TOLVANE ...", so that $$ is the program's
// process id.  Killed after timeout_seconds.
shell_run run_shell(const std::string& script, const std::string& directory, double timeout_seconds = 10)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        std::abort();
    const auto start = clock_type::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        // Only the standard descriptors: a limit on descriptors must count
        // the program's own, not those the test runner left open.
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        setenv("TOLVANE", TOLVANE_BINARY, 1);
        if (chdir(directory.c_str()) != 0)
            _exit(127);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    shell_run run;
    auto seconds = [&] { return std::chrono::duration<double>(clock_type::now() - start).count(); };
    for (char buffer[4096];;) {
        pollfd waiting{ends[0], POLLIN, 0};
        if (poll(&waiting, 1, 50) > 0) {
            const ssize_t got = read(ends[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            run.output.append(buffer, static_cast<size_t>(got));
        }
        if (seconds() > timeout_seconds) {
            kill(child, SIGKILL);
            break;
        }
    }
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.seconds = seconds();
    if (WIFEXITED(status))
        run.exit_status = WEXITSTATUS(status);
    return run;
}

std::string quoted(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words) {
        text += " '";
        text += w;
        text += '\'';
    }
    return text;
}

// Every name in the directory with the kind and contents of each.
std::set<std::string> listing(const scratch_directory& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".command-", 0) == 0)
            continue;
        const auto status = std::filesystem::symlink_status(entry.path());
        std::string described = name;
        described += ' ';
        described += std::to_string(static_cast<int>(status.type()));
        if (status.type() == std::filesystem::file_type::regular) {
            described += ':';
            described += dir.read(name);
        }
        names.insert(described);
    }
    return names;
}

std::string formatted(const char* format, const std::string& name)
{
    char text[512];
    std::snprintf(text, sizeof text, format, name.c_str());
    return text;
}

TEST(HuntFiles, LinksAndFifosBesideTheCheckpointAreRefusedAndLeft)
{
    const std::string lock = CHECKPOINT + ".lock";
    const std::string temporary = CHECKPOINT + ".tmp.$$";  // the program's own
    const std::string cause_of_temporary = "Cause: " + CHECKPOINT + ".tmp.";
    static const struct {
        const char* why;
        std::string plant;     // shell commands run before the program starts
        std::string expected;  // its output, or its start when it ends with "..."
        int status;
    } rows[] = {
        {"the checkpoint a link", "ln -s target " + CHECKPOINT, formatted(NOT_REGULAR_FORMAT, CHECKPOINT), 4},
        {"the checkpoint a dangling link", "ln -s missing " + CHECKPOINT, formatted(NOT_REGULAR_FORMAT, CHECKPOINT), 4},
        {"the checkpoint a FIFO", "mkfifo " + CHECKPOINT, formatted(NOT_REGULAR_FORMAT, CHECKPOINT), 4},
        {"the checkpoint a directory", "mkdir " + CHECKPOINT, formatted(NOT_REGULAR_FORMAT, CHECKPOINT), 4},
        {"the lock a link", "ln -s target " + lock, formatted(NOT_REGULAR_FORMAT, lock), 4},
        {"the lock a dangling link", "ln -s missing " + lock, formatted(NOT_REGULAR_FORMAT, lock), 4},
        {"the lock a FIFO", "mkfifo " + lock, formatted(NOT_REGULAR_FORMAT, lock), 4},
        {"the temporary file a link", "ln -s target " + temporary,
         formatted(CHECKPOINT_UNWRITABLE_FORMAT, CHECKPOINT) + cause_of_temporary + "...", 4},
        {"the temporary file a dangling link", "ln -s missing " + temporary,
         formatted(CHECKPOINT_UNWRITABLE_FORMAT, CHECKPOINT) + cause_of_temporary + "...", 4},
        {"the temporary file a FIFO", "mkfifo " + temporary,
         formatted(CHECKPOINT_UNWRITABLE_FORMAT, CHECKPOINT) + cause_of_temporary + "...", 4},
        {"tolvane.dat a FIFO", "mkfifo tolvane.dat", MESSAGE_RESULTS_NOT_REGULAR, 3},
        {"tolvane.dat a directory", "mkdir tolvane.dat", MESSAGE_RESULTS_NOT_REGULAR, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        scratch_directory dir;
        std::ofstream(dir.file("target")) << "precious\n";
        const shell_run setup = run_shell(row.plant, dir.path);
        ASSERT_EQ(setup.exit_status, 0);
        const std::set<std::string> before = listing(dir);
        const shell_run run = run_shell(row.plant.find("$$") != std::string::npos
                                            ? row.plant + " && exec \"$TOLVANE\"" + quoted(RESUMABLE)
                                            : "exec \"$TOLVANE\"" + quoted(RESUMABLE),
                                        dir.path);
        const size_t dots = row.expected.find("...");
        if (dots == std::string::npos)
            EXPECT_EQ(run.output, row.expected);
        else
            EXPECT_EQ(run.output.substr(0, dots), row.expected.substr(0, dots));
        EXPECT_EQ(run.exit_status, row.status);
        EXPECT_LT(run.seconds, 5) << "the run waited";
        std::set<std::string> after = listing(dir);
        // The temporary file's name holds the process id: planted in the
        // run itself, compare it apart.
        if (row.plant.find("$$") != std::string::npos)
            EXPECT_EQ(after.size(), before.size() + 1);
        else
            EXPECT_EQ(after, before) << "the directory was changed";
        EXPECT_EQ(dir.read("target"), "precious\n");
        EXPECT_FALSE(dir.exists("missing")) << "a file was created through a link";
    }
}

// The journal is written only at the end of a pass: the run does its first
// pass, then stops with the journal's message, the link's target untouched.
TEST(HuntFiles, JournalThatIsALinkOrFifoStopsTheRun)
{
    for (const char* plant : {"ln -s target tolvane.log", "ln -s missing tolvane.log", "mkfifo tolvane.log"}) {
        SCOPED_TRACE(plant);
        scratch_directory dir;
        std::ofstream(dir.file("target")) << "precious\n";
        const shell_run run = run_shell(std::string(plant) + " && exec \"$TOLVANE\"" + quoted(RESUMABLE), dir.path);
        const std::string message = std::string(MESSAGE_CANNOT_WRITE_JOURNAL) + formatted(CAUSE_NOT_REGULAR_FORMAT, JOURNAL_FILE_NAME);
        ASSERT_GE(run.output.size(), message.size());
        EXPECT_EQ(run.output.substr(run.output.size() - message.size()), message);
        EXPECT_EQ(run.exit_status, 4);
        EXPECT_EQ(dir.read("target"), "precious\n");
        EXPECT_FALSE(dir.exists("missing"));
        EXPECT_FALSE(dir.exists(CHECKPOINT + ".lock")) << "the lock outlived the run";
    }
}

// A FIFO as tolvane.dat with no reader: the default run waits in the open
// as documented, a resumed one refuses it; either way SIGINT, SIGTERM and
// SIGHUP end the run within a second.
TEST(HuntFiles, StopSignalsEndARunWaitingOnAFifo)
{
    static const struct {
        std::vector<std::string> arguments;
        int signal_number;
    } rows[] = {
        {{"-e:5"}, SIGINT},
        {{"-e:5", "-t:3"}, SIGTERM},
        {{"-e:5", "-progress"}, SIGHUP},
        {{"-e:5", "-resume"}, SIGINT},
        {{"-e:5", "-resume", "-t:3"}, SIGTERM},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(quoted(row.arguments) + " " + strsignal(row.signal_number));
        scratch_directory dir;
        ASSERT_EQ(mkfifo(dir.file(RESULTS_FILE_NAME).c_str(), 0644), 0);
        child_run run = start_program(row.arguments, dir.path);
        const auto start = clock_type::now();
        while (std::chrono::duration<double>(clock_type::now() - start).count() < 0.3 && read_some(run, 20)) {
        }
        kill(run.pid, row.signal_number);
        const auto signalled = clock_type::now();
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(run.pid, &status, WNOHANG)) == 0 &&
               std::chrono::duration<double>(clock_type::now() - signalled).count() < 1.0)
            usleep(10000);
        EXPECT_EQ(ended, run.pid) << "still running a second after the signal";
        if (ended == 0) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
        }
        close(run.output_fd);
        EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 3);
        EXPECT_EQ(std::filesystem::directory_iterator(dir.path) != std::filesystem::directory_iterator() ? 1 : 0, 1);
        EXPECT_FALSE(dir.exists(CHECKPOINT + ".lock"));
    }
}

// The lock file is there while the run lives and gone when it ends, by a
// stop signal, by the end of its passes or refused; an old lock left by a
// SIGKILL is taken over.
TEST(HuntFiles, TheLockFileGoesWithTheRun)
{
    scratch_directory dir;
    const std::string lock = "tolvane-p3-e5-0-1999998.checkpoint.lock";
    std::ofstream(dir.file(lock)) << "";  // as a SIGKILL leaves it
    child_run run = start_program({"-e:5", "-max:1999998", "-resume"}, dir.path);
    while (run.output.find(" * 3^8 ") == std::string::npos && read_some(run, 20)) {
    }
    EXPECT_TRUE(dir.exists(lock));
    kill(run.pid, SIGINT);
    while (read_some(run, 1000)) {
    }
    close(run.output_fd);
    int status = 0;
    waitpid(run.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << run.output;
    EXPECT_FALSE(dir.exists(lock));
    // A first pass too large for the program ends it with status 2: a
    // refused run, which leaves neither lock nor checkpoint.
    const program_run large = run_program({"-e:300000", "-min:0", "-max:0", "-resume"}, dir.path, nullptr, 60);
    EXPECT_EQ(large.exit_status, 2) << large.output;
    EXPECT_FALSE(dir.exists("tolvane-p3-e300000-0-0.checkpoint.lock"));
    EXPECT_FALSE(dir.exists("tolvane-p3-e300000-0-0.checkpoint"));
}

// A FIFO put in place of tolvane.dat under a resumable run: the next pass
// refuses it instead of waiting in the open.
TEST(HuntFiles, AFifoSwappedInUnderAResumableRunIsRefused)
{
    scratch_directory dir;
    child_run run = start_program({"-e:5", "-max:1999998", "-resume", "-quiet"}, dir.path);
    while (run.output.find(" * 3^7 ") == std::string::npos && read_some(run, 20)) {
    }
    std::filesystem::rename(dir.file(RESULTS_FILE_NAME), dir.file("kept.dat"));
    ASSERT_EQ(mkfifo(dir.file(RESULTS_FILE_NAME).c_str(), 0644), 0);
    const auto start = clock_type::now();
    while (std::chrono::duration<double>(clock_type::now() - start).count() < 10 && read_some(run, 20)) {
    }
    kill(run.pid, SIGKILL);
    close(run.output_fd);
    int status = 0;
    waitpid(run.pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the run waited on the FIFO";
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const std::string& out = run.output;
    const std::string message = MESSAGE_RESULTS_NOT_REGULAR;
    ASSERT_GE(out.size(), message.size());
    EXPECT_EQ(out.substr(out.size() - message.size()), message);
}

// The lock in the process: taken, refused while another descriptor holds
// it, removed at release, and taken again; a name replaced under the holder
// is left alone.
TEST(HuntFiles, LockIsRemovedOnlyWhileItIsTheNamesFile)
{
    working_scratch_directory dir;
    const char* checkpoint = "tolvane-p3-e5-0-2.checkpoint";
    const std::string lock = std::string(checkpoint) + ".lock";
    ASSERT_EQ(take_checkpoint_lock(checkpoint), LOCK_TAKEN);
    const int other = open(lock.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the lock is not held";
    close(other);
    release_checkpoint_lock();
    EXPECT_FALSE(dir.exists(lock));

    ASSERT_EQ(take_checkpoint_lock(checkpoint), LOCK_TAKEN);
    std::ofstream(dir.file("replacement")) << "someone else's\n";
    std::filesystem::rename(dir.file("replacement"), dir.file(lock));
    release_checkpoint_lock();
    EXPECT_EQ(dir.read(lock), "someone else's\n");
}

// The default run keeps its messages; with an added option the cause follows.
TEST(HuntFiles, MessagesOfFailedFilesGiveTheCauseWithAddedOptions)
{
    static const struct {
        const char* why;
        std::string script;
        std::string expected;
        int status;
    } rows[] = {
        {"tolvane.dat a directory, default run", "mkdir tolvane.dat && exec \"$TOLVANE\" -e:1",
         MESSAGE_CANNOT_OPEN_RESULTS, 3},
        {"tolvane.dat a directory, -progress", "mkdir tolvane.dat && exec \"$TOLVANE\" -e:1 -progress",
         std::string(MESSAGE_CANNOT_OPEN_RESULTS) + "Cause: tolvane.dat: Is a directory.\n", 3},
        {"tolvane.dat full, -quiet", "ln -s /dev/full tolvane.dat && exec \"$TOLVANE\" -e:5 -max:100000 -quiet",
         "(2^3^6 - 1)/(2^3^5 - 1) has a divisor 520 * 3^6 + 1\n" + std::string(MESSAGE_CANNOT_WRITE_RESULTS) +
             "Cause: tolvane.dat: No space left on device.\n",
         3},
        // A directory that cannot take the lock (as one the user cannot
        // write): the cause, not "in use".
        {"a directory removed under the run, -resume",
         "mkdir gone && cd gone && rmdir ../gone && exec \"$TOLVANE\"" + quoted(RESUMABLE),
         formatted(CHECKPOINT_LOCK_FAILED_FORMAT, CHECKPOINT) + "Cause: " + CHECKPOINT +
             ".lock: No such file or directory.\n",
         4},
        // Four descriptors: the lock takes the last one, and no checkpoint
        // is there to read.
        {"four descriptors, -resume", "ulimit -n 4 && exec \"$TOLVANE\"" + quoted(RESUMABLE),
         formatted(CHECKPOINT_UNWRITABLE_FORMAT, CHECKPOINT) + "Cause: " + CHECKPOINT + ".tmp.", 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        scratch_directory dir;
        const shell_run run = run_shell(row.script, dir.path);
        if (row.expected.back() == '\n')
            EXPECT_EQ(run.output, row.expected);
        else
            EXPECT_EQ(run.output.substr(0, row.expected.size()), row.expected);
        EXPECT_EQ(run.exit_status, row.status);
        EXPECT_FALSE(dir.exists(CHECKPOINT)) << "a refused run left its checkpoint";
        EXPECT_FALSE(dir.exists(CHECKPOINT + ".lock")) << "a refused run left its lock";
    }
}

std::string read_whole(const char* name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fragment at the journal's end (a torn append that could not be cut
// back) is stepped over; an append cut short by a size limit is cut back.
TEST(HuntFiles, JournalKeepsWholeLines)
{
    working_scratch_directory dir;
    char line[JOURNAL_LINE_CAPACITY];
    format_journal_line(line, sizeof line, 0, 3, 7, 0, 999998, 1, 0.5);
    const std::string fragment = "1970-01-01T00:00:00Z version=1.0.0 commit=0 p=3 e=6 min=0 max=999998 divisors=1 sec";
    std::ofstream(JOURNAL_FILE_NAME, std::ios::binary) << fragment;
    ASSERT_TRUE(append_journal_line(line));
    EXPECT_EQ(read_whole(JOURNAL_FILE_NAME), fragment + "\n" + line);
    EXPECT_TRUE(journal_contains(line));
    EXPECT_EQ(last_journaled_exponent(3, 5, 0, 999998), 7) << "the fragment's pass 6 is not a record";
    EXPECT_EQ(last_journaled_exponent(3, 5, 0, 999996), 4);

    const std::string before = read_whole(JOURNAL_FILE_NAME);
    rlimit saved_limit;
    getrlimit(RLIMIT_FSIZE, &saved_limit);
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    const rlimit tight{before.size() + 20, saved_limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool appended = append_journal_line(line);
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(appended);
    EXPECT_EQ(read_whole(JOURNAL_FILE_NAME), before) << "the torn line was left";
    EXPECT_EQ(file_failure_name, std::string(JOURNAL_FILE_NAME));
    EXPECT_EQ(file_failure_cause, EFBIG) << std::strerror(file_failure_cause);
}

}  // namespace
