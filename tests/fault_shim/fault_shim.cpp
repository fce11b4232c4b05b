// Faults of the system for the program-run tests, preloaded into the built
// program (LD_PRELOAD) and chosen by environment variables:
//
//   TOLVANE_FAULT_FSYNC_AFTER=N    the first N syncs of checkpoint files
//                                  succeed, later ones fail with EIO
//   TOLVANE_FAULT_JOURNAL=fail|short  the appends to tolvane.log after the
//                                  first TOLVANE_FAULT_JOURNAL_AFTER (default
//                                  0) fail with ENOSPC, or write half the line
//   TOLVANE_FAULT_SHORT_WRITES=N   every write to a checkpoint file writes at
//                                  most N bytes
//   TOLVANE_FAULT_CLOCK_SCALE=K    the monotonic clock runs K times as fast
//                                  from the first time it is read
//
// Files are told apart by the name of their descriptor in /proc/self/fd; a
// checkpoint file is any regular file but tolvane.dat and tolvane.log (so
// whatever the name of its temporary file).
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long setting(const char* name, long otherwise)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : otherwise;
}

// The base name of the file behind fd, "" when unknown.
void file_name_of(int fd, char* name, size_t capacity)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = readlink(link, path, sizeof path - 1);
    name[0] = '\0';
    if (length <= 0)
        return;
    path[length] = '\0';
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    const size_t kept = std::min(std::strlen(base), capacity - 1);
    std::memcpy(name, base, kept);
    name[kept] = '\0';
}

template <typename Function>
Function next(const char* symbol)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

bool is_checkpoint_file(int fd, const char* name)
{
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && std::strcmp(name, "tolvane.dat") != 0 &&
           std::strcmp(name, "tolvane.log") != 0;
}

std::atomic<long> fsyncs_of_files{0};
std::atomic<long> journal_writes{0};

}  // namespace

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    const long allowed = setting("TOLVANE_FAULT_FSYNC_AFTER", -1);
    if (allowed < 0)
        return real(fd);
    char name[256];
    file_name_of(fd, name, sizeof name);
    if (is_checkpoint_file(fd, name) && fsyncs_of_files++ >= allowed) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t length)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd <= STDERR_FILENO)
        return real(fd, bytes, length);
    const char* journal_fault = std::getenv("TOLVANE_FAULT_JOURNAL");
    const long short_writes = setting("TOLVANE_FAULT_SHORT_WRITES", 0);
    if (journal_fault == nullptr && short_writes <= 0)
        return real(fd, bytes, length);
    char name[256];
    file_name_of(fd, name, sizeof name);
    if (journal_fault != nullptr && std::strcmp(name, "tolvane.log") == 0 &&
        journal_writes++ >= setting("TOLVANE_FAULT_JOURNAL_AFTER", 0)) {
        if (std::strcmp(journal_fault, "short") == 0)
            return real(fd, bytes, length / 2);
        errno = ENOSPC;
        return -1;
    }
    if (short_writes > 0 && length > static_cast<size_t>(short_writes) && is_checkpoint_file(fd, name))
        return real(fd, bytes, static_cast<size_t>(short_writes));
    return real(fd, bytes, length);
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* time)
{
    static const auto real = next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    const int status = real(clock, time);
    const long scale = setting("TOLVANE_FAULT_CLOCK_SCALE", 1);
    if (status != 0 || clock != CLOCK_MONOTONIC || scale <= 1)
        return status;
    // The first reading is the origin from which the clock runs faster.
    static const long double origin = static_cast<long double>(time->tv_sec) + time->tv_nsec * 1e-9L;
    const long double now = static_cast<long double>(time->tv_sec) + time->tv_nsec * 1e-9L;
    const long double scaled = origin + (now - origin) * static_cast<long double>(scale);
    time->tv_sec = static_cast<time_t>(scaled);
    time->tv_nsec = static_cast<long>((scaled - static_cast<long double>(time->tv_sec)) * 1e9L);
    return status;
}
