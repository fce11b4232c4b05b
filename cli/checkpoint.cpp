// The checkpoint's text form, name and atomic replacement; see checkpoint.h.
#include "cli/checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/regular_files.h"

namespace {

// Saves the progress of a run as text, one "key value" line per field with a checksum line last,
// and reads it back. Writing goes through a temporary file, synced and then renamed over the old
// checkpoint, so an interrupted write leaves the old one in place. Reading checks the size, the
// version, the fields in their written order, the checksum and the plausibility of the values, and
// changes the caller's record only after the last of these. The settings can also be turned into a
// file name and back without opening the file.
constexpr const char HEADER_PREFIX[] = "tolvane checkpoint ";
constexpr const char CHECKSUM_KEY[] = "checksum ";
// Stands for no pending journal line, because an empty value is refused on reading.
constexpr const char NO_JOURNAL_LINE[] = "-";

// A cursor over the text, one "key value" line at a time.
struct line_reader {
    const char* at;
    const char* end;

    // The value after "key " on the next line, up to its line feed; false
    // when the line is not that key or has no line feed.
    bool value_of(const char* key, const char*& value, size_t& length)
    {
        const size_t key_length = std::strlen(key);
        const char* line_end = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        // The length test comes first, so the comparison stays within the line. For "p 65537" the
        // value starts at offset 2 with length 5. It has no terminating null and may be empty,
        // which callers must check.
        if (line_end == nullptr || static_cast<size_t>(line_end - at) < key_length + 1 ||
            std::strncmp(at, key, key_length) != 0 || at[key_length] != ' ')
            return false;
        value = at + key_length + 1;
        length = static_cast<size_t>(line_end - value);
        at = line_end + 1;
        return true;
    }

    // A decimal value with an optional minus sign and nothing else.
    bool integer_of(const char* key, int64_t& value)
    {
        const char* text;
        size_t length;
        // The longest 64-bit value, -9223372036854775808, has 20 characters.
        if (!value_of(key, text, length) || length == 0 || length > 20)
            return false;
        char digits[24];
        std::memcpy(digits, text, length);
        digits[length] = '\0';
        const size_t first = digits[0] == '-' ? 1 : 0;
        if (first == length)
            return false;
        // strtoll would also take leading blanks or a plus sign, so the digits are checked by
        // hand.
        for (size_t i = first; i < length; i++)
            if (digits[i] < '0' || digits[i] > '9')
                return false;
        // Overflow shows reliably only in errno, which strtoll does not clear: 9223372036854775808
        // passes the digit check and fails here.
        errno = 0;
        value = std::strtoll(digits, nullptr, 10);
        return errno == 0;
    }

    bool int32_of(const char* key, int32_t& value)
    {
        int64_t wide;
        if (!integer_of(key, wide) || wide < INT32_MIN || wide > INT32_MAX)
            return false;
        value = static_cast<int32_t>(wide);
        return true;
    }

    bool seconds_of(const char* key, double& value)
    {
        const char* text;
        size_t length;
        if (!value_of(key, text, length) || length == 0 || length > 30)
            return false;
        char digits[32];
        std::memcpy(digits, text, length);
        digits[length] = '\0';
        char* stop = nullptr;
        value = std::strtod(digits, &stop);
        // The whole value must be used, so "1.5x" fails. The comparisons also turn away NaN and
        // infinity, which strtod accepts.
        return stop == digits + length && value >= 0 && value < 1e15;
    }
};

// The version of the header line, or -1 when the text does not start with one.
int64_t header_version(const char* text, size_t length)
{
    line_reader reader{text, text + length};
    int64_t version = -1;
    const size_t prefix = sizeof HEADER_PREFIX - 1;
    if (length < prefix || std::strncmp(text, HEADER_PREFIX, prefix) != 0)
        return -1;
    // "tolvane checkpoint N" read as the key "tolvane checkpoint".
    if (!reader.integer_of("tolvane checkpoint", version) || version < 1)
        return -1;
    return version;
}

// Whether the record could have come from a run of its own settings.
bool consistent(const checkpoint_record& r)
{
    // The scans save only watermarks within the pass: the end of a pass
    // saves the next exponent instead.
    const int64_t last = r.max_multiplier > r.min_multiplier ? r.max_multiplier : r.min_multiplier;
    return r.prime >= 2 && r.first_exponent >= 1 && r.exponent >= r.first_exponent &&
           r.min_multiplier >= 0 && r.min_multiplier % 2 == 0 && r.max_multiplier % 2 == 0 &&
           r.watermark >= r.min_multiplier && r.watermark <= last && r.watermark % 2 == 0 &&
           r.results_length >= 0 && r.pass_divisors >= 0;
}

bool write_all(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Syncs the directory that holds name, so that its rename is on disk.
bool sync_directory_of(const char* name)
{
    char directory[CHECKPOINT_NAME_CAPACITY + 8] = ".";
    const char* slash = std::strrchr(name, '/');
    if (slash != nullptr) {
        const size_t length = static_cast<size_t>(slash - name);
        if (length + 1 > sizeof directory)
            return false;
        std::memcpy(directory, name, length);
        // "runs/x" gives "runs"; for "/x" the part before the slash is empty, and the root "/" is
        // used instead.
        directory[length == 0 ? 1 : length] = '\0';
        if (length == 0)
            directory[0] = '/';
    }
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

}  // namespace

uint64_t checkpoint_checksum(const char* bytes, size_t length)
{
    uint64_t hash = 14695981039346656037ull;  // the FNV-1a offset basis
    for (size_t i = 0; i < length; i++) {
        // Without the cast, bytes above 127 would be sign-extended where char is signed, and the
        // sum would depend on the platform.
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 1099511628211ull;  // the 64-bit FNV prime
    }
    return hash;
}

// Returns the length without the terminating null, or 0 when the text does not fit. The pending
// line must hold no line feed: parse_checkpoint would take the rest as the checksum line and
// report damage.
int32_t format_checkpoint(const checkpoint_record& r, char* text, int32_t capacity)
{
    const char* pending = r.pending_journal_line[0] != '\0' ? r.pending_journal_line : NO_JOURNAL_LINE;
    const int body = std::snprintf(
        text, static_cast<size_t>(capacity),
        "%s%d\np %d\nfirst-e %d\nmin %" PRId64 "\nmax %" PRId64 "\ne %d\nwatermark %" PRId64
        "\nresults-length %" PRId64 "\ndivisors %" PRId64 "\nseconds %.3f\njournal-pending %s\n",
        HEADER_PREFIX, CHECKPOINT_FORMAT_VERSION, r.prime, r.first_exponent, r.min_multiplier,
        r.max_multiplier, r.exponent, r.watermark, r.results_length, r.pass_divisors,
        r.pass_seconds, pending);
    // snprintf returns the length it needed, so a cut text shows here; the test also keeps the
    // capacity left for the checksum line positive.
    if (body < 0 || body >= capacity)
        return 0;
    // Covers the bytes up to and including the line feed before the checksum line, the same span
    // parse_checkpoint sums.
    const uint64_t sum = checkpoint_checksum(text, static_cast<size_t>(body));
    const int total = body + std::snprintf(text + body, static_cast<size_t>(capacity - body),
                                           "%s%016" PRIx64 "\n", CHECKSUM_KEY, sum);
    return total < capacity ? total : 0;
}

checkpoint_status parse_checkpoint(const char* text, size_t length, checkpoint_record& r)
{
    const int64_t version = header_version(text, length);
    if (version < 0)
        return CHECKPOINT_DAMAGED;
    // Decided before the fields are read, since a newer format may have other lines and would
    // otherwise be reported as damaged.
    if (version > CHECKPOINT_FORMAT_VERSION)
        return CHECKPOINT_NEWER_FORMAT;

    line_reader reader{text, text + length};
    int64_t ignored_version;
    const char* pending;
    size_t pending_length;
    checkpoint_record read;
    // The && chain reads the lines in the order format_checkpoint writes them and stops at the
    // first failure, so a missing, repeated or swapped line is damage.
    const bool fields =
        reader.integer_of("tolvane checkpoint", ignored_version) && reader.int32_of("p", read.prime) &&
        reader.int32_of("first-e", read.first_exponent) &&
        reader.integer_of("min", read.min_multiplier) && reader.integer_of("max", read.max_multiplier) &&
        reader.int32_of("e", read.exponent) && reader.integer_of("watermark", read.watermark) &&
        reader.integer_of("results-length", read.results_length) &&
        reader.integer_of("divisors", read.pass_divisors) &&
        reader.seconds_of("seconds", read.pass_seconds) &&
        reader.value_of("journal-pending", pending, pending_length);
    if (!fields || pending_length == 0 || pending_length >= JOURNAL_LINE_CAPACITY)
        return CHECKPOINT_DAMAGED;
    const size_t body = static_cast<size_t>(reader.at - text);
    const char* sum_text;
    size_t sum_length;
    if (!reader.value_of("checksum", sum_text, sum_length) || sum_length != 16 || reader.at != reader.end)
        return CHECKPOINT_DAMAGED;
    char expected[17];
    std::snprintf(expected, sizeof expected, "%016" PRIx64, checkpoint_checksum(text, body));
    if (std::memcmp(expected, sum_text, 16) != 0)
        return CHECKPOINT_DAMAGED;
    if (!(pending_length == 1 && pending[0] == NO_JOURNAL_LINE[0])) {
        std::memcpy(read.pending_journal_line, pending, pending_length);
        read.pending_journal_line[pending_length] = '\0';
    }
    if (!consistent(read))
        return CHECKPOINT_DAMAGED;
    r = read;
    return CHECKPOINT_READ;
}

bool same_settings(const checkpoint_record& a, const checkpoint_record& b)
{
    return a.prime == b.prime && a.first_exponent == b.first_exponent &&
           a.min_multiplier == b.min_multiplier && a.max_multiplier == b.max_multiplier;
}

void checkpoint_file_name(const checkpoint_record& s, char* name, int32_t capacity)
{
    // Uses first_exponent and not the current one, so the name stays the same while the run moves
    // on. Prime 3 from exponent 20 over 0 to 1000 gives tolvane-p3-e20-0-1000.checkpoint.
    std::snprintf(name, static_cast<size_t>(capacity), "tolvane-p%d-e%d-%" PRId64 "-%" PRId64 ".checkpoint",
                  s.prime, s.first_exponent, s.min_multiplier, s.max_multiplier);
}

bool settings_of_checkpoint_name(const char* name, checkpoint_record& settings)
{
    checkpoint_record read;
    long long first = 0, last = 0;
    // sscanf returns 4 as soon as the last number is read, whether or not ".checkpoint" follows,
    // so the spelling is compared below.
    if (std::sscanf(name, "tolvane-p%d-e%d-%lld-%lld.checkpoint", &read.prime, &read.first_exponent, &first,
                    &last) != 4)
        return false;
    read.min_multiplier = first;
    read.max_multiplier = last;
    // Only the exact spelling the program gives: "e020" or a suffix is not one.
    char again[CHECKPOINT_NAME_CAPACITY];
    checkpoint_file_name(read, again, sizeof again);
    if (std::strcmp(again, name) != 0)
        return false;
    settings = read;
    return true;
}

bool ranges_overlap(const checkpoint_record& a, const checkpoint_record& b)
{
    // Both ends are inclusive, and a range whose max is not above min counts as min alone. 0 to
    // 1000 meets 1000 to 2000, but not 1002 to 2000. Primes and exponents are left to the caller.
    const int64_t a_last = a.max_multiplier > a.min_multiplier ? a.max_multiplier : a.min_multiplier;
    const int64_t b_last = b.max_multiplier > b.min_multiplier ? b.max_multiplier : b.min_multiplier;
    return a.min_multiplier <= b_last && b.min_multiplier <= a_last;
}

namespace {

// Creates the temporary file of this process for the checkpoint: a name of
// its own (the process id after ".tmp."), created afresh, so that nothing
// placed under that name beforehand is written through.  A regular file of
// that name is a leftover of a killed run of the same process id and goes;
// anything else is refused and left.
int create_temporary(const char* temporary)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        regular_open_status status;
        const int fd = open_regular_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644, status);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        struct stat there;
        // lstat looks at the name itself, so a symbolic link is refused even when it leads to a
        // regular file.
        if (lstat(temporary, &there) != 0 || !S_ISREG(there.st_mode)) {
            note_file_failure(temporary, NOT_A_REGULAR_FILE);
            return -1;
        }
        unlink(temporary);
    }
    return -1;
}

}  // namespace

void checkpoint_temporary_name(const char* name, char* temporary, int32_t capacity)
{
    // The suffix keeps the file in the checkpoint's own directory, as rename cannot cross file
    // systems, and the process id keeps two running processes apart.
    std::snprintf(temporary, static_cast<size_t>(capacity), "%s.tmp.%ld", name, static_cast<long>(getpid()));
}

bool write_checkpoint_file(const char* name, const checkpoint_record& record)
{
    char text[CHECKPOINT_TEXT_CAPACITY];
    const int32_t length = format_checkpoint(record, text, sizeof text);
    char temporary[CHECKPOINT_NAME_CAPACITY + 32];
    checkpoint_temporary_name(name, temporary, sizeof temporary);
    if (length == 0 || std::strlen(temporary) + 1 >= sizeof temporary) {
        note_file_failure(name, ENAMETOOLONG);
        return false;
    }
    const int fd = create_temporary(temporary);
    if (fd < 0)
        return false;
    // The contents are synced before the rename; otherwise a power loss could leave the new name
    // on an empty or partial file.
    const bool stored = write_all(fd, text, static_cast<size_t>(length)) && fsync(fd) == 0;
    // Saved at once, since close may overwrite errno. The later steps replace it only when those
    // before them succeeded, so the first failure is the one reported.
    int error = errno;
    const bool closed = close(fd) == 0;
    if (stored && !closed)
        error = errno;
    const bool renamed = stored && closed && std::rename(temporary, name) == 0;
    if (stored && closed && !renamed)
        error = errno;
    if (!renamed) {
        unlink(temporary);
        note_file_failure(stored && closed ? name : temporary, error);
        return false;
    }
    // The new checkpoint already has its name at this point; false means that the rename is not
    // known to be on disk.
    if (!sync_directory_of(name)) {
        note_file_failure(name, errno);
        return false;
    }
    return true;
}

checkpoint_status read_checkpoint_file(const char* name, checkpoint_record& record)
{
    // record is set only for CHECKPOINT_READ, through parse_checkpoint; other results leave it
    // alone.
    regular_open_status status;
    const int fd = open_regular_file(name, O_RDONLY, 0, status);
    if (status == REGULAR_MISSING)
        return CHECKPOINT_MISSING;
    if (status == REGULAR_NOT_REGULAR)
        return CHECKPOINT_NOT_REGULAR;
    if (fd < 0)
        return CHECKPOINT_UNREADABLE;
    // One byte more than any checkpoint can hold: a longer file is damaged.
    char text[CHECKPOINT_TEXT_CAPACITY + 1];
    size_t length = 0;
    while (length < sizeof text) {
        const ssize_t got = read(fd, text + length, sizeof text - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            note_file_failure(name, errno);
            close(fd);
            return CHECKPOINT_UNREADABLE;
        }
        if (got == 0)
            break;
        length += static_cast<size_t>(got);
    }
    close(fd);
    if (length > CHECKPOINT_TEXT_CAPACITY)
        return CHECKPOINT_DAMAGED;
    return parse_checkpoint(text, length, record);
}
