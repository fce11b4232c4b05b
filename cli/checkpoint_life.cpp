// The life of the checkpoint; see checkpoint_life.h.
//
// What a SIGKILL at any moment can leave, and how a resume repairs it:
// - The checkpoint is replaced atomically, so it is the last one saved,
//   whole.  Its watermark says that every candidate below it was decided
//   and its result line written into the first results-length bytes of
//   tolvane.dat: a line is flushed before the watermark that follows it is
//   reported to the hook.
// - Lines the killed run found at or above the watermark lie after that
//   length: the resume finds them again (lines_found_again.h).
// - The end of a pass saves the checkpoint of the next pass with the
//   journal line of the finished one, then appends that line; a resume
//   appends it when the journal does not hold it yet.  So every pass gets
//   its journal line exactly once.
// - A run whose checkpoint is missing starts after the last pass the journal
//   records for its settings, and takes every line of tolvane.dat that it
//   could find again as stored ahead, so that it stores none twice.
// - Every file beside the checkpoint is opened without following a link and
//   without blocking (cli/regular_files.h); the lock file goes when the run
//   ends, and so does a first checkpoint when the run is refused before its
//   first pass begins.
#include "cli/checkpoint_life.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cli/checkpoint_lock.h"
#include "cli/failure_causes.h"
#include "cli/journal.h"
#include "cli/lines_found_again.h"
#include "cli/run_clock.h"
#include "cli/run_options.h"
#include "state/interface_texts.h"
#include "state/search_state.h"

namespace {

// Half-multipliers of a batch of the fast scan: with -checkpoint:0 a save
// is made at most once per this many.
constexpr int64_t SAVE_BATCH_POSITIONS = 4096;

struct checkpoint_life_state {
    bool kept = false;  // -resume
    checkpoint_record saved;  // the settings, and the last state saved
    char name[CHECKPOINT_NAME_CAPACITY] = {};
    // The pass a checkpoint was read for, which starts at its watermark.
    bool first_pass_resumed = false;
    int64_t resumed_half_multiplier = 0;
    // A first checkpoint written by this run, removed again when the run
    // ends before its first pass begins (a refused run leaves nothing).
    bool started_here = false;
    bool first_pass_begun = false;
    // The pass in progress.
    int64_t pass_last_half_multiplier = 0;
    double pass_seconds_before = 0;  // spent on it by earlier runs
    int64_t pass_divisors = 0;
    run_clock::time_point pass_started;
    run_clock::time_point last_saved;
};
checkpoint_life_state life;

[[noreturn]] void fail_with(const char* format, const char* name)
{
    print_failure_of(format, name);
    std::exit(EXIT_CHECKPOINT);
}

void save_checkpoint()
{
    if (!write_checkpoint_file(life.name, life.saved))
        fail_with(CHECKPOINT_UNWRITABLE_FORMAT, life.name);
    life.last_saved = run_clock::now();
}

void append_journal_or_fail(const char* line)
{
    if (!append_journal_line(line)) {
        print_failure(MESSAGE_CANNOT_WRITE_JOURNAL);
        std::exit(EXIT_CHECKPOINT);
    }
}

// A checkpoint in the current directory of the same prime and first
// exponent over a range that overlaps this run's, into found; false when
// there is none.
bool find_overlapping_checkpoint(char* found, size_t capacity)
{
    DIR* directory = opendir(".");
    if (directory == nullptr)
        return false;
    const checkpoint_record& saved = life.saved;
    bool overlapping = false;
    for (const dirent* entry; !overlapping && (entry = readdir(directory)) != nullptr;) {
        checkpoint_record other;
        overlapping = settings_of_checkpoint_name(entry->d_name, other) && other.prime == saved.prime &&
                      other.first_exponent == saved.first_exponent && !same_settings(other, saved) &&
                      ranges_overlap(other, saved);
        if (overlapping)
            std::snprintf(found, capacity, "%s", entry->d_name);
    }
    closedir(directory);
    return overlapping;
}

// The run's own checkpoint is missing: a first start, a checkpoint deleted,
// or settings changed.  Refuses when another checkpoint overlaps (unless
// -anew), starts after the journal's last pass of the settings, and writes
// the first checkpoint at once: a run killed before any other is saved
// still knows where tolvane.dat stood.  Returns 0 or the exit status.
int32_t start_without_checkpoint()
{
    checkpoint_record& saved = life.saved;
    saved.exponent = exponent;
    if (!run_options.start_anew) {
        char other[256];
        if (find_overlapping_checkpoint(other, sizeof other)) {
            std::printf(CHECKPOINT_OVERLAP_FORMAT, other);
            std::fflush(stdout);
            return EXIT_CHECKPOINT;
        }
        saved.exponent = last_journaled_exponent(saved.prime, saved.first_exponent, saved.min_multiplier,
                                                 saved.max_multiplier) + 1;
    }
    saved.watermark = saved.min_multiplier;
    // Every line of the file that this run could find again is held as
    // stored ahead: the pass the run starts may have been begun by a run
    // whose checkpoint is gone.
    saved.results_length = 0;
    read_lines_stored_ahead(saved);
    saved.results_length = results_length_to_save();
    life.started_here = true;
    save_checkpoint();
    if (saved.exponent != exponent) {
        exponent = saved.exponent;
        std::printf(RESUMING_FROM_JOURNAL_FORMAT, saved.exponent, static_cast<long long>(saved.watermark));
        std::fflush(stdout);
    }
    return 0;
}

// With -resume tolvane.dat is read back, so it must be a regular file (or
// not there yet); anything else is refused before any file is made.
bool results_file_readable_back()
{
    struct stat info;
    if (stat(RESULTS_FILE_NAME, &info) != 0 || S_ISREG(info.st_mode))
        return true;
    std::fputs(MESSAGE_RESULTS_NOT_REGULAR, stdout);
    std::fflush(stdout);
    return false;
}

// The checkpoint found is the run's own: the run goes on from it.
void resume_from(const checkpoint_record& found)
{
    checkpoint_record& saved = life.saved;
    saved = found;
    if (saved.pending_journal_line[0] != '\0') {
        const std::string line = std::string(saved.pending_journal_line) + "\n";
        if (!journal_contains(line.c_str()))
            append_journal_or_fail(line.c_str());
    }
    exponent = saved.exponent;
    life.first_pass_resumed = true;
    life.resumed_half_multiplier = saved.watermark / 2;
    life.pass_seconds_before = saved.pass_seconds;
    life.pass_divisors = saved.pass_divisors;
    read_lines_stored_ahead(saved);
    std::printf(RESUMING_FORMAT, saved.exponent, static_cast<long long>(saved.watermark), life.name);
    std::fflush(stdout);
}

}  // namespace

int32_t open_checkpoint()
{
    life.kept = true;
    checkpoint_record& saved = life.saved;
    saved.prime = prime;
    saved.first_exponent = exponent;
    saved.min_multiplier = 2 * min_half_multiplier;
    saved.max_multiplier = 2 * max_half_multiplier;
    checkpoint_file_name(saved, life.name, sizeof life.name);
    if (!results_file_readable_back())
        return EXIT_RESULTS_FILE;
    if (const int32_t refused = lock_checkpoint(life.name); refused != 0)
        return refused;
    std::atexit(remove_run_files);

    checkpoint_record found;
    switch (read_checkpoint_file(life.name, found)) {
    case CHECKPOINT_MISSING:
        return start_without_checkpoint();
    case CHECKPOINT_NOT_REGULAR:
        std::printf(NOT_REGULAR_FORMAT, life.name);
        return EXIT_CHECKPOINT;
    case CHECKPOINT_READ:
        break;
    case CHECKPOINT_DAMAGED:
        std::printf(CHECKPOINT_DAMAGED_FORMAT, life.name);
        return EXIT_CHECKPOINT;
    case CHECKPOINT_NEWER_FORMAT:
        std::printf(CHECKPOINT_NEWER_VERSION_FORMAT, life.name);
        return EXIT_CHECKPOINT;
    case CHECKPOINT_UNREADABLE:
        print_failure_of(CHECKPOINT_UNREADABLE_FORMAT, life.name);
        return EXIT_CHECKPOINT;
    }
    if (!same_settings(found, saved)) {
        std::printf(CHECKPOINT_FOREIGN_FORMAT, life.name);
        return EXIT_CHECKPOINT;
    }
    resume_from(found);
    return 0;
}

bool checkpoint_kept() { return life.kept; }

int64_t first_half_multiplier_to_scan()
{
    if (life.first_pass_resumed) {
        life.first_pass_resumed = false;
        return life.resumed_half_multiplier;
    }
    life.pass_seconds_before = 0;
    life.pass_divisors = 0;
    return min_half_multiplier;
}

void checkpoint_pass_begins()
{
    life.pass_last_half_multiplier = last_half_multiplier_of_pass();
    life.pass_started = run_clock::now();
    life.last_saved = life.pass_started;
    life.first_pass_begun = true;
}

void count_pass_divisor() { life.pass_divisors++; }

bool within_pass(int64_t m) { return m <= life.pass_last_half_multiplier; }

void save_checkpoint_at(int64_t m)
{
    checkpoint_record& saved = life.saved;
    saved.exponent = exponent;
    saved.watermark = 2 * m;
    forget_lines_passed(exponent, 2 * m);
    saved.results_length = results_length_to_save();
    saved.pass_divisors = life.pass_divisors;
    saved.pass_seconds = life.pass_seconds_before + seconds_since(life.pass_started);
    save_checkpoint();
}

void save_checkpoint_when_due(int64_t m)
{
    if (seconds_since(life.last_saved) < static_cast<double>(run_options.checkpoint_seconds))
        return;
    // -checkpoint:0 saves at every batch of positions.  The reference scan
    // reports its watermark after every single test, and a sync per test
    // would cost far more than the tests, so a save there waits until the
    // watermark is a batch further on.
    if (run_options.checkpoint_seconds == 0 && life.saved.exponent == exponent &&
        m - life.saved.watermark / 2 < SAVE_BATCH_POSITIONS)
        return;
    save_checkpoint_at(m);
}

void save_checkpoint_of_next_pass()
{
    checkpoint_record& saved = life.saved;
    char line[JOURNAL_LINE_CAPACITY];
    format_journal_line(line, sizeof line, std::time(nullptr), prime, exponent - 1, saved.min_multiplier,
                        saved.max_multiplier, life.pass_divisors,
                        life.pass_seconds_before + seconds_since(life.pass_started));
    saved.exponent = exponent;
    saved.watermark = saved.min_multiplier;
    forget_lines_passed(exponent, saved.min_multiplier);
    saved.results_length = results_length_to_save();
    saved.pass_divisors = 0;
    saved.pass_seconds = 0;
    // Kept in the checkpoint without its line feed.
    std::snprintf(saved.pending_journal_line, sizeof saved.pending_journal_line, "%.*s",
                  static_cast<int>(std::strlen(line)) - 1, line);
    save_checkpoint();
    append_journal_or_fail(line);
}

const checkpoint_record& last_checkpoint() { return life.saved; }

void remove_run_files()
{
    if (life.started_here && !life.first_pass_begun)
        unlink(life.name);
    life.started_here = false;
    release_checkpoint_lock();
}
