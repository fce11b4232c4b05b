// The result lines a resumed run may find again; see lines_found_again.h.
#include "cli/lines_found_again.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/regular_files.h"
#include "state/interface_texts.h"

namespace {

struct stored_line {
    std::string text;  // with its line feed
    int32_t exponent;
    int64_t multiplier;
};

struct lines_stored_ahead {
    std::vector<stored_line> lines;
    int64_t results_length_floor = 0;  // the length saved while any line is left
};
lines_stored_ahead ahead;

int64_t results_file_length()
{
    struct stat info;
    return stat(RESULTS_FILE_NAME, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

// Whether a stored line could be one this run finds again from the pass of
// `from` on; fills in its exponent and multiplier.
bool could_be_found_again(stored_line& stored, const checkpoint_record& from)
{
    const std::string& line = stored.text;
    int p1, a1, p2, e2, p3, a3;
    char s1, s2;
    long long multiplier;
    if (std::sscanf(line.c_str(), "(2^%d^%d %c 1)/(2^%d^%d %c 1) has a divisor %lld * %d^%d + 1", &p1, &a1,
                    &s1, &p2, &e2, &s2, &multiplier, &p3, &a3) != 9)
        return false;
    const int64_t last = from.max_multiplier > from.min_multiplier ? from.max_multiplier : from.min_multiplier;
    stored.exponent = e2;
    stored.multiplier = multiplier;
    return p1 == from.prime && e2 >= from.exponent && multiplier >= from.min_multiplier &&
           multiplier <= last;
}

}  // namespace

// Opened without blocking: the file was found regular, but may have been
// replaced since.
void read_lines_stored_ahead(const checkpoint_record& from)
{
    ahead.results_length_floor = from.results_length;
    regular_open_status status;
    const int fd = open_regular_file(RESULTS_FILE_NAME, O_RDONLY, 0, status, true);
    std::FILE* in = fd < 0 ? nullptr : fdopen(fd, "r");
    if (in == nullptr) {
        if (fd >= 0)
            close(fd);
        return;
    }
    if (std::fseek(in, static_cast<long>(from.results_length), SEEK_SET) == 0 &&
        results_file_length() >= from.results_length) {
        stored_line line{"", 0, 0};
        for (int c; (c = std::getc(in)) != EOF;) {
            line.text += static_cast<char>(c);
            if (c != '\n')
                continue;
            if (could_be_found_again(line, from))
                ahead.lines.push_back(line);
            line.text.clear();
        }
    }
    std::fclose(in);
}

// A run resumed, killed again after finding some of its lines again, leaves
// such lines for the next one: they are after the old length, but below the
// new watermark.
void forget_lines_passed(int32_t e, int64_t watermark)
{
    // In place: a save within a pass allocates nothing.
    const auto passed = [e, watermark](const stored_line& line) {
        return line.exponent < e || (line.exponent == e && line.multiplier < watermark);
    };
    ahead.lines.erase(std::remove_if(ahead.lines.begin(), ahead.lines.end(), passed), ahead.lines.end());
}

int64_t results_length_to_save()
{
    return ahead.lines.empty() ? results_file_length() : ahead.results_length_floor;
}

bool take_line_found_again(const char* line)
{
    for (size_t i = 0; i < ahead.lines.size(); i++)
        if (ahead.lines[i].text == line) {
            ahead.lines.erase(ahead.lines.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    return false;
}
