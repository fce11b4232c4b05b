// Appending result lines to the results file, whole or not at all.
//
// A regular file gets each line (with the line feed that ends a fragment,
// when one is due) in a single write(2) on its append-mode descriptor: the
// kernel places the bytes at the end of the file at once, so the line of
// another process appending to the same file never lands inside it.  A short
// write means the disk or a size limit ran out after the bytes it reports;
// those bytes end exactly at the descriptor's offset, so they are cut off
// again, and the file is as long as before the write.  The rest is never
// retried, as a second write could land after another process's line.
// Other files (a pipe, a device) and streams without a descriptor keep the
// plain stream write and flush: there is nothing there to cut back.
#include "divisor/results_store.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state/interface_texts.h"
#include "state/search_state.h"

bool results_fresh_line_due;

namespace {

// The descriptor of results_file when it is a regular file, else -1.
int regular_file_descriptor(struct stat& status)
{
    const int fd = fileno(results_file);
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return fd;
}

bool append_through_stream(const char* line)
{
    if (results_fresh_line_due && std::fputc('\n', results_file) == EOF)
        return false;
    if (std::fputs(line, results_file) < 0 || std::fflush(results_file) != 0)
        return false;
    results_fresh_line_due = false;
    return true;
}

}  // namespace

// Cuts off the `written` bytes that a short write left just below the
// descriptor's offset, unless another process has appended after them (then
// its line would go too, and the fragment is left for the next opening to
// step over with a line feed).
void cut_back_short_append(int fd, ssize_t written)
{
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat status;
    if (end < written || fstat(fd, &status) != 0 || status.st_size != end)
        return;
    while (ftruncate(fd, end - written) != 0 && errno == EINTR) {
    }
}

// ENOSPC, or EFBIG when the file has reached the process's size limit.
int short_write_cause(int fd)
{
    struct rlimit limit;
    struct stat status;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && fstat(fd, &status) == 0 &&
        static_cast<rlim_t>(status.st_size) + RESULT_LINE_CAPACITY >= limit.rlim_cur)
        return EFBIG;
    return ENOSPC;
}

void check_results_file_ending()
{
    results_fresh_line_due = false;
    struct stat appended;
    if (regular_file_descriptor(appended) < 0 || appended.st_size == 0)
        return;
    // The append descriptor is write-only: read the last byte through a
    // descriptor of our own, after making sure the name is still this file.
    const int reader = open(RESULTS_FILE_NAME, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0)
        return;
    struct stat readable;
    char last = '\n';
    if (fstat(reader, &readable) == 0 && readable.st_dev == appended.st_dev &&
        readable.st_ino == appended.st_ino && readable.st_size > 0 &&
        pread(reader, &last, 1, readable.st_size - 1) == 1)
        results_fresh_line_due = last != '\n';
    close(reader);
}

bool append_result_line(const char* line, size_t length)
{
    struct stat status;
    const int fd = regular_file_descriptor(status);
    if (fd < 0)
        return append_through_stream(line);
    // Nothing of ours waits in the stream's buffer; anything a caller put
    // there must still go first.
    if (std::fflush(results_file) != 0)
        return false;
    // text = "\n" line; the write starts at text + 1 unless a line feed is due.
    char text[1 + RESULT_LINE_CAPACITY];
    text[0] = '\n';
    std::memcpy(text + 1, line, length);
    const char* start = results_fresh_line_due ? text : text + 1;
    const size_t total = length + (results_fresh_line_due ? 1 : 0);
    ssize_t written;
    do
        written = write(fd, start, total);
    while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(total)) {
        results_fresh_line_due = false;
        return true;
    }
    if (written >= 0) {
        // A short write sets no errno: say which limit stopped it.
        cut_back_short_append(fd, written);
        errno = short_write_cause(fd);
    }
    return false;
}
