// Shared test helpers; see test_support.h.
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

// The limbs run from least to most significant, 32 bits in each slot, with bits above the low 32
// masked off. The loop starts at the top limb and shifts what it has left by 32 before adding the
// next: {5, 2} with n = 2 gives 2, then 2 * 2^32 + 5 = 8589934597. With n = 0 the value is 0.
void limbs_to_mpz(mpz_t value, const limb_slot* a, int32_t n)
{
    mpz_set_ui(value, 0);
    for (int32_t i = n - 1; i >= 0; i--) {
        mpz_mul_2exp(value, value, 32);
        mpz_add_ui(value, value, static_cast<unsigned long>(a[i] & 0xFFFFFFFFu));
    }
}

// The reverse of limbs_to_mpz, peeling 32 bits at a time off a copy so that value stays unchanged.
// Exactly n slots are written: a short value is padded with zero limbs, and bits from 32 * n up
// are dropped.
void mpz_to_limbs(limb_slot* a, int32_t n, const mpz_t value)
{
    mpz_t rest;
    mpz_init_set(rest, value);
    for (int32_t i = 0; i < n; i++) {
        a[i] = mpz_get_ui(rest) & 0xFFFFFFFFu;
        mpz_tdiv_q_2exp(rest, rest, 32);
    }
    mpz_clear(rest);
}

std::string mpz_text(const mpz_t value)
{
    // GMP allocates this text with its current allocator, so it must go back through the matching
    // release function, which also takes the size including the final zero.
    char* text = mpz_get_str(nullptr, 10, value);
    std::string s(text);
    void (*release)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(text, std::strlen(text) + 1);
    return s;
}

uint64_t test_seed()
{
    // The initializer runs once per process, so every caller gets the same seed and it is printed
    // once, ready to be set again to repeat a run.
    static const uint64_t seed = [] {
        const char* text = std::getenv("TOLVANE_TEST_SEED");
        uint64_t s = text ? std::strtoull(text, nullptr, 10) : 20261222;
        std::fprintf(stderr, "random tests use TOLVANE_TEST_SEED=%llu\n",
                     static_cast<unsigned long long>(s));
        return s;
    }();
    return seed;
}

scratch_directory::scratch_directory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy; the real
    // name is known only after the call.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        std::abort();
    path = buffer.data();
}

scratch_directory::~scratch_directory()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// A file that can't be opened reads as empty text, so only exists() tells a missing file from an
// empty one.
std::string scratch_directory::read(const std::string& name) const
{
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool scratch_directory::exists(const std::string& name) const
{
    std::error_code ignored;
    // The link itself is examined, not its target, so a dangling symbolic link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(file(name), ignored));
}

working_scratch_directory::working_scratch_directory() : previous(std::filesystem::current_path().string())
{
    std::filesystem::current_path(path);
}

working_scratch_directory::~working_scratch_directory()
{
    std::error_code ignored;
    // An exception leaving a destructor would end the process, so a failed change is ignored.
    std::filesystem::current_path(previous, ignored);
}

std::vector<std::string> with_fault_shim(const std::vector<std::string>& faults)
{
    std::vector<std::string> settings = faults;
    settings.push_back(std::string("LD_PRELOAD=") + TOLVANE_FAULT_SHIM);
    // A sanitizer's runtime wants to come first; the shim sanitizes nothing.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // This entry hides an inherited ASAN_OPTIONS, so the inherited text is appended:
    // detect_leaks=0 becomes verify_asan_link_order=0:detect_leaks=0.
    settings.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") + (asan != nullptr ? std::string(":") + asan : ""));
    return settings;
}

child_run start_program(const std::vector<std::string>& arguments, const std::string& directory,
                        const child_setup& setup)
{
    // Everything the child needs is built before fork: other threads may hold
    // the allocator's lock at that moment.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TOLVANE_BINARY));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The settings first: a name is looked up from the start.
    std::vector<std::string> settings = setup.environment;
    for (char** entry = environ; *entry != nullptr; entry++)
        settings.push_back(*entry);
    // The pointers are taken only once settings has stopped growing, since growth could move the
    // strings.
    std::vector<char*> envp;
    for (std::string& setting : settings)
        envp.push_back(setting.data());
    envp.push_back(nullptr);
    int ends[2];
    // Close-on-exec keeps both pipe ends out of the executed program; the copy dup2 puts on
    // standard output stays open.
    if (pipe2(ends, O_CLOEXEC) != 0)
        std::abort();
    child_run run;
    run.pid = fork();
    if (run.pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        // Done after dup2, so that standard output itself can be the closed descriptor.
        if (setup.closed_fd >= 0)
            close(setup.closed_fd);
        if (setup.file_size_limit != RLIM_INFINITY) {
            const rlimit limit{setup.file_size_limit, setup.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);  // kept across exec: a write at the limit fails with EFBIG
        }
        if (chdir(directory.c_str()) != 0)
            _exit(127);
        execve(TOLVANE_BINARY, argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the output.
    close(ends[1]);
    run.output_fd = ends[0];
    return run;
}

// False means end of output or a read error. A timeout also returns true, so a looping caller must
// keep its own deadline.
bool read_some(child_run& run, int timeout_ms)
{
    pollfd waiting{run.output_fd, POLLIN, 0};
    if (poll(&waiting, 1, timeout_ms) <= 0)
        return true;
    char buffer[65536];
    const ssize_t got = read(run.output_fd, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    run.output.append(buffer, static_cast<size_t>(got));
    return true;
}

// Output is gathered until enough accepts it, time runs out or the program closes its output; a
// null enough leaves only the last two. The first two set stopped and kill the program.
program_run run_program(const std::vector<std::string>& arguments, const std::string& directory,
                        bool (*enough)(const std::string& output), double timeout_seconds,
                        const child_setup& setup)
{
    child_run child = start_program(arguments, directory, setup);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(timeout_seconds * 1000));
    program_run run;
    for (;;) {
        if (enough != nullptr && enough(child.output)) {
            run.stopped = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than a whole millisecond left rounds down to 0 and counts as expired.
        if (left.count() <= 0) {
            run.stopped = true;
            break;
        }
        if (!read_some(child, static_cast<int>(left.count())))
            break;  // the program closed its output: it has ended
    }
    // The kill must precede waitpid, which would otherwise wait for a program still running.
    if (run.stopped)
        kill(child.pid, SIGKILL);
    close(child.output_fd);
    int status = 0;
    waitpid(child.pid, &status, 0);
    // After a kill or a death by signal there is no exit code, so exit_status keeps its initial
    // value.
    if (!run.stopped && WIFEXITED(status))
        run.exit_status = WEXITSTATUS(status);
    run.output = std::move(child.output);
    return run;
}

namespace {

// The lines of an output that end in `kept`, each without it; an `other`
// ends a line that is not kept.
std::vector<std::string> lines_ending_in(const std::string& output, char kept, char other)
{
    // Text after the last terminator is dropped as incomplete. For "a\rb\nc", keeping '\n' gives
    // {"b"} and keeping '\r' gives {"a"}.
    std::vector<std::string> lines;
    std::string current;
    for (char c : output) {
        if (c == kept) {
            lines.push_back(current);
            current.clear();
        } else if (c == other) {
            current.clear();
        } else {
            current += c;
        }
    }
    return lines;
}

}  // namespace

std::vector<std::string> result_lines(const std::string& output)
{
    return lines_ending_in(output, '\n', '\r');  // a status line ends in '\r'
}

std::vector<std::string> status_lines(const std::string& output)
{
    return lines_ending_in(output, '\r', '\n');
}
