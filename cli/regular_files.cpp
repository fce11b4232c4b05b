// Opens that accept regular files only; see regular_files.h.
#include "cli/regular_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int file_failure_cause = 0;
char file_failure_name[160] = "";

void note_file_failure(const char* name, int cause)
{
    file_failure_cause = cause;
    std::snprintf(file_failure_name, sizeof file_failure_name, "%s", name);
}

int open_regular_file(const char* name, int flags, mode_t mode, regular_open_status& status,
                      bool follow_links)
{
    // A look at the name first, so that a FIFO or device is never opened.
    struct stat before;
    const int looked = follow_links ? stat(name, &before) : lstat(name, &before);
    if (looked == 0 && !S_ISREG(before.st_mode)) {
        status = REGULAR_NOT_REGULAR;
        note_file_failure(name, NOT_A_REGULAR_FILE);
        return -1;
    }
    if (looked != 0 && errno == ENOENT && (flags & O_CREAT) == 0) {
        status = REGULAR_MISSING;
        return -1;
    }
    // O_NOFOLLOW and O_NONBLOCK again on the open itself: the name may have
    // been replaced since the look.
    const int fd = open(name, flags | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW), mode);
    if (fd < 0) {
        const int error = errno;
        status = error == ENOENT && (flags & O_CREAT) == 0 ? REGULAR_MISSING
                 : error == ELOOP || error == ENXIO       ? REGULAR_NOT_REGULAR
                                                          : REGULAR_FAILED;
        if (status != REGULAR_MISSING)
            note_file_failure(name, status == REGULAR_NOT_REGULAR ? NOT_A_REGULAR_FILE : error);
        errno = error;
        return -1;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(fd);
        status = REGULAR_NOT_REGULAR;
        note_file_failure(name, NOT_A_REGULAR_FILE);
        return -1;
    }
    status = REGULAR_OPENED;
    return fd;
}
