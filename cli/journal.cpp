// The journal of completed passes; see journal.h.
#include "cli/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli/interface_texts.h"
#include "tolvane_version.h"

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
    const int fd = open(JOURNAL_FILE_NAME, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const size_t length = std::strlen(line);
    ssize_t written;
    do
        written = write(fd, line, length);
    while (written < 0 && errno == EINTR);
    const bool closed = close(fd) == 0;
    return written == static_cast<ssize_t>(length) && closed;
}

bool journal_contains(const char* line)
{
    std::FILE* in = std::fopen(JOURNAL_FILE_NAME, "r");
    if (in == nullptr)
        return false;
    // Journal lines are short: a longer one is not the line looked for.
    char buffer[512];
    bool found = false;
    while (!found && std::fgets(buffer, sizeof buffer, in) != nullptr)
        found = std::strcmp(buffer, line) == 0;
    std::fclose(in);
    return found;
}
