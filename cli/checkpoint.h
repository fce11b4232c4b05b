// The checkpoint of a resumable run (-resume): what it holds, its text form
// with a format version and a checksum, its file name from the settings,
// and its atomic replacement on disk.
//
// The text is one "key value" pair per line in a fixed order, so that the
// record is easy to read by eye and by the range splitter's --status:
//
//   tolvane checkpoint 1
//   p 3
//   first-e 20
//   min 0
//   max 999998
//   e 22
//   watermark 400000
//   results-length 1234
//   divisors 2
//   seconds 12.345
//   journal-pending -
//   checksum 0123456789abcdef
//
// min, max and watermark are multipliers 2m as the command line and the
// status line give them; the checksum is FNV-1a (64 bits) of every byte
// before the checksum line.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t CHECKPOINT_FORMAT_VERSION = 1;
constexpr int32_t JOURNAL_LINE_CAPACITY = 256;
constexpr int32_t CHECKPOINT_TEXT_CAPACITY = 1024;
constexpr int32_t CHECKPOINT_NAME_CAPACITY = 128;

struct checkpoint_record {
    // The settings of the run; a checkpoint of other settings is refused.
    int32_t prime = 0;
    int32_t first_exponent = 0;
    int64_t min_multiplier = 0;  // 2 min_half_multiplier
    int64_t max_multiplier = 0;  // 2 max_half_multiplier
    // The pass in progress: every multiplier below the watermark is decided
    // and its result lines are in the results file within its first
    // results_length bytes.
    int32_t exponent = 0;
    int64_t watermark = 0;
    int64_t results_length = 0;
    // The pass's divisors and seconds so far, for its journal line.
    int64_t pass_divisors = 0;
    double pass_seconds = 0;
    // The journal line of the pass just completed, without its line feed,
    // kept until it is surely in the journal; "" when there is none.
    char pending_journal_line[JOURNAL_LINE_CAPACITY] = {};
};

enum checkpoint_status : int32_t {
    CHECKPOINT_READ = 0,
    CHECKPOINT_MISSING = 1,       // no such file: a fresh start
    CHECKPOINT_DAMAGED = 2,       // torn, altered, or not a checkpoint at all
    CHECKPOINT_NEWER_FORMAT = 3,  // written by a newer version of the program
    CHECKPOINT_UNREADABLE = 4,    // the file exists but cannot be read
    CHECKPOINT_NOT_REGULAR = 5,   // a link, FIFO, device or directory: left unopened
};

// FNV-1a over bytes[0..length-1].
uint64_t checkpoint_checksum(const char* bytes, size_t length);

// The text of a record into text[0..capacity-1]; returns its length, or 0
// when it does not fit (it always fits CHECKPOINT_TEXT_CAPACITY).
int32_t format_checkpoint(const checkpoint_record& record, char* text, int32_t capacity);

// Reads a record from its text: CHECKPOINT_READ, _DAMAGED or _NEWER_FORMAT.
checkpoint_status parse_checkpoint(const char* text, size_t length, checkpoint_record& record);

// Whether two records are of the same prime, first exponent and range.
bool same_settings(const checkpoint_record& a, const checkpoint_record& b);

// "tolvane-p3-e20-0-999998.checkpoint" from the settings of the record, so
// that workers on disjoint ranges in one directory never share a file.
void checkpoint_file_name(const checkpoint_record& settings, char* name, int32_t capacity);

// The temporary file of this process for the checkpoint name:
// "name.tmp.PID".
void checkpoint_temporary_name(const char* name, char* temporary, int32_t capacity);

// The settings a checkpoint file name stands for, when it is a name that
// checkpoint_file_name gives; false for any other name.
bool settings_of_checkpoint_name(const char* name, checkpoint_record& settings);

// Whether the multiplier ranges of two records share a multiplier (a range
// whose max is below its min is its min alone, as the passes take it).
bool ranges_overlap(const checkpoint_record& a, const checkpoint_record& b);

// Replaces the file atomically: the text goes to a temporary file of this
// process, created afresh (never through a link or over another file),
// which is synced, renamed over name, and the directory synced.  False when
// any step fails, with the temporary file removed and the cause noted
// (cli/regular_files.h).
bool write_checkpoint_file(const char* name, const checkpoint_record& record);

// Reads and parses the file; anything but a regular file is refused
// unopened.
checkpoint_status read_checkpoint_file(const char* name, checkpoint_record& record);
