// The journal of completed passes; see journal.h.
//
// The journal keeps whole lines as the results file does: a line goes in
// one write on an append descriptor, a short write is cut back again, and a
// fragment that could not be cut back (another process appended after it)
// is stepped over by starting the next line with a line feed.
#include "cli/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli/checkpoint.h"
#include "cli/regular_files.h"
#include "divisor/results_store.h"
#include "state/interface_texts.h"
#include "tolvane_version.h"

namespace {

// Whether the file ends without a line feed.
bool ends_mid_line(int fd)
{
    struct stat status;
    char last = '\n';
    return fstat(fd, &status) == 0 && status.st_size > 0 && pread(fd, &last, 1, status.st_size - 1) == 1 &&
           last != '\n';
}

// The journal opened for reading, or null (missing, not a regular file).
std::FILE* open_journal_for_reading()
{
    regular_open_status status;
    const int fd = open_regular_file(JOURNAL_FILE_NAME, O_RDONLY, 0, status);
    if (fd < 0)
        return nullptr;
    std::FILE* in = fdopen(fd, "r");
    if (in == nullptr)
        close(fd);
    return in;
}

// Reads the next whole line into buffer; a line longer than the buffer is
// skipped whole.  False at the end of the file.
bool next_line(std::FILE* in, char* buffer, int capacity)
{
    while (std::fgets(buffer, capacity, in) != nullptr) {
        if (std::strchr(buffer, '\n') != nullptr || std::feof(in))
            return true;
        for (int c; (c = std::getc(in)) != EOF && c != '\n';) {
        }
    }
    return false;
}

}  // namespace

void format_journal_line(char* line, int32_t capacity, std::time_t end, int32_t prime,
                         int32_t exponent, int64_t min_multiplier, int64_t max_multiplier,
                         int64_t divisors, double seconds)
{
    std::tm utc{};
    gmtime_r(&end, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::snprintf(line, static_cast<size_t>(capacity), JOURNAL_LINE_FORMAT, when, TOLVANE_VERSION,
                  TOLVANE_COMMIT, prime, exponent, static_cast<long long>(min_multiplier),
                  static_cast<long long>(max_multiplier), static_cast<long long>(divisors), seconds);
}

bool append_journal_line(const char* line)
{
    regular_open_status status;
    const int fd = open_regular_file(JOURNAL_FILE_NAME, O_RDWR | O_APPEND | O_CREAT, 0644, status);
    if (fd < 0)
        return false;
    // text = "\n" line; the write starts at text + 1 unless a fragment ends the file.
    char text[1 + 2 * JOURNAL_LINE_CAPACITY];
    const size_t length = std::strlen(line);
    if (length + 1 >= sizeof text) {
        close(fd);
        note_file_failure(JOURNAL_FILE_NAME, ENAMETOOLONG);
        return false;
    }
    text[0] = '\n';
    std::memcpy(text + 1, line, length);
    const bool fresh_line_due = ends_mid_line(fd);
    const char* start = fresh_line_due ? text : text + 1;
    const size_t total = length + (fresh_line_due ? 1 : 0);
    ssize_t written;
    do
        written = write(fd, start, total);
    while (written < 0 && errno == EINTR);
    bool appended = written == static_cast<ssize_t>(total);
    int cause = errno;
    if (!appended && written >= 0) {
        cut_back_short_append(fd, written);
        cause = short_write_cause(fd);
    }
    if (close(fd) != 0 && appended) {
        appended = false;
        cause = errno;
    }
    if (!appended)
        note_file_failure(JOURNAL_FILE_NAME, cause);
    return appended;
}

bool journal_contains(const char* line)
{
    std::FILE* in = open_journal_for_reading();
    if (in == nullptr)
        return false;
    char buffer[2 * JOURNAL_LINE_CAPACITY];
    bool found = false;
    while (!found && next_line(in, buffer, sizeof buffer))
        found = std::strcmp(buffer, line) == 0;
    std::fclose(in);
    return found;
}

int32_t last_journaled_exponent(int32_t prime, int32_t first_exponent, int64_t min_multiplier,
                                int64_t max_multiplier)
{
    int32_t last = first_exponent - 1;
    std::FILE* in = open_journal_for_reading();
    if (in == nullptr)
        return last;
    char buffer[2 * JOURNAL_LINE_CAPACITY];
    while (next_line(in, buffer, sizeof buffer)) {
        // The fields after the version and commit; a fragment fails to match.
        const char* fields = std::strstr(buffer, " p=");
        int p = 0, e = 0;
        long long first = 0, final = 0, divisors = 0;
        double seconds = 0;
        if (fields != nullptr &&
            std::sscanf(fields, " p=%d e=%d min=%lld max=%lld divisors=%lld seconds=%lf", &p, &e, &first,
                        &final, &divisors, &seconds) == 6 &&
            p == prime && first == min_multiplier && final == max_multiplier && e > last)
            last = e;
    }
    std::fclose(in);
    return last;
}
