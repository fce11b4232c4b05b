// Run control of -resume, -progress and -quiet; see run_control.h.
//
// What a SIGKILL at any moment can leave, and how a resume repairs it:
// - The checkpoint is replaced atomically, so it is the last one saved,
//   whole.  Its watermark says that every candidate below it was decided
//   and its result line written into the first results-length bytes of
//   tolvane.dat: a line is flushed before the watermark that follows it is
//   reported to the hook.
// - Lines the killed run found at or above the watermark lie after that
//   length.  The resume reads them back and, when it finds one again, shows
//   it without storing it a second time.  Until every such line has been
//   found again, later checkpoints keep the old length, so that a second
//   kill still sees them.  Lines of other workers sharing the file lie
//   outside this run's prime and range and are never taken.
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
#include "cli/run_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cli/checkpoint.h"
#include "cli/checkpoint_lock.h"
#include "cli/failure_causes.h"
#include "cli/journal.h"
#include "cli/progress_rate.h"
#include "cli/regular_files.h"
#include "cli/run_options.h"
#include "state/interface_texts.h"
#include "state/run_hooks.h"
#include "state/search_state.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr double PROGRESS_REDRAW_SECONDS = 1.0;
constexpr int32_t PROGRESS_LINE_CAPACITY = 200;

bool resuming = false;  // -resume
checkpoint_record saved;  // the settings, and the last state saved
char checkpoint_name[CHECKPOINT_NAME_CAPACITY];

// The pass a checkpoint was read for, which starts at its watermark.
bool first_pass_resumed = false;
int64_t resumed_half_multiplier = 0;

// Result lines after the checkpoint's results length that this run may find
// again, each with its line feed, its exponent and multiplier; while any is
// left, results_length_floor is the length saved.
struct stored_line {
    std::string text;
    int32_t exponent;
    int64_t multiplier;
};
std::vector<stored_line> lines_stored_ahead;
int64_t results_length_floor = 0;

// A first checkpoint written by this run, removed again when the run ends
// before its first pass begins (a refused run leaves nothing behind).
bool checkpoint_started_here = false;
bool first_pass_begun = false;

// The pass in progress.
int64_t pass_first_half_multiplier = 0;  // where this process began it
int64_t pass_last_half_multiplier = 0;
double pass_seconds_before = 0;  // spent on it by earlier runs
int64_t pass_divisors = 0;
clock_type::time_point pass_started;
clock_type::time_point last_saved;
clock_type::time_point last_drawn;
int32_t progress_shown = 0;  // characters of the progress line on screen
int32_t progress_widest = 0;  // of the widest progress line drawn
progress_rate pass_rate;
clock_type::time_point run_started = clock_type::now();

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal_number) { stop_signal = signal_number; }

double seconds_since(clock_type::time_point t)
{
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

int64_t results_file_length()
{
    struct stat info;
    return stat(RESULTS_FILE_NAME, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

[[noreturn]] void fail_with(const char* format, const char* name)
{
    print_failure_of(format, name);
    std::exit(EXIT_CHECKPOINT);
}

// At every end of the run but SIGKILL: the files that are not to outlive it.
void remove_run_files()
{
    if (checkpoint_started_here && !first_pass_begun)
        unlink(checkpoint_name);
    checkpoint_started_here = false;
    release_checkpoint_lock();
}

void save_checkpoint()
{
    if (!write_checkpoint_file(checkpoint_name, saved))
        fail_with(CHECKPOINT_UNWRITABLE_FORMAT, checkpoint_name);
    last_saved = clock_type::now();
}

// Drops the lines stored ahead that lie below the watermark: they can no
// longer be found again, and would keep the saved length behind for good.
// A run resumed, killed again after finding some of its lines again, leaves
// such lines for the next one: they are after the old length, but below the
// new watermark.
void forget_lines_passed(int32_t e, int64_t watermark)
{
    // In place: a save within a pass allocates nothing.
    const auto passed = [e, watermark](const stored_line& line) {
        return line.exponent < e || (line.exponent == e && line.multiplier < watermark);
    };
    lines_stored_ahead.erase(std::remove_if(lines_stored_ahead.begin(), lines_stored_ahead.end(), passed),
                             lines_stored_ahead.end());
}

int64_t results_length_to_save()
{
    return lines_stored_ahead.empty() ? results_file_length() : results_length_floor;
}

// The checkpoint of the current pass at half-multiplier m.
// Half-multipliers of a batch of the fast scan: with -checkpoint:0 a save
// is made at most once per this many.
constexpr int64_t SAVE_BATCH_POSITIONS = 4096;

void save_watermark(int64_t m)
{
    saved.exponent = exponent;
    saved.watermark = 2 * m;
    forget_lines_passed(exponent, 2 * m);
    saved.results_length = results_length_to_save();
    saved.pass_divisors = pass_divisors;
    saved.pass_seconds = pass_seconds_before + seconds_since(pass_started);
    save_checkpoint();
}

void erase_progress_line()
{
    if (progress_shown == 0)
        return;
    std::printf("\r%*s\r", progress_shown, "");
    progress_shown = 0;
}

// Blanks as wide as any progress line drawn, so that nothing of one is left
// after the line that follows on the same row.
void erase_widest_progress_line()
{
    if (progress_widest > progress_shown)
        progress_shown = progress_widest;
    erase_progress_line();
}

[[noreturn]] void stop_now()
{
    erase_widest_progress_line();
    std::printf(STOPPED_FORMAT, saved.exponent, static_cast<long long>(saved.watermark));
    std::fflush(stdout);
    remove_run_files();
    const int signal_number = stop_signal;
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    std::_Exit(128 + signal_number);  // not reached: the signal ends the process
}

void install_stop_handlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    // No SA_RESTART: a signal must end any wait of the run, not restart it.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal_number, &action, nullptr);
}

// "1h02m03s", "2m03s" or "45s".
void format_duration(double seconds, char* text, size_t capacity)
{
    const long long s = seconds < 0 ? 0 : seconds > 9e15 ? 9000000000000000LL : static_cast<long long>(seconds + 0.5);
    if (s >= 3600)
        std::snprintf(text, capacity, "%lldh%02lldm%02llds", s / 3600, s / 60 % 60, s % 60);
    else if (s >= 60)
        std::snprintf(text, capacity, "%lldm%02llds", s / 60, s % 60);
    else
        std::snprintf(text, capacity, "%llds", s);
}

// Appends a piece to the line of `length` characters, within its capacity.
template <typename... Values>
void append_piece(char* line, int& length, const char* format, Values... values)
{
    const int room = PROGRESS_LINE_CAPACITY - length;
    const int added = std::snprintf(line + length, static_cast<size_t>(room), format, values...);
    if (added > 0)
        length += added < room ? added : room - 1;
}

// The line: exponent and multiplier, the share of the pass with -max:, and
// once the rate is measured (progress_rate.h) the rate of the multiplier
// and, with -max:, the time left.  No rate is shown before it is measured:
// one reckoned over the pass's set-up would be wild.
void draw_progress_line(int64_t m)
{
    const bool bounded = max_half_multiplier != DEFAULT_MAX_HALF_MULTIPLIER;
    char line[PROGRESS_LINE_CAPACITY];
    int length = 0;
    append_piece(line, length, PROGRESS_LINE_FORMAT, exponent, 2 * static_cast<unsigned long long>(m));
    if (bounded) {
        const double first = static_cast<double>(min_half_multiplier);
        const double span = static_cast<double>(pass_last_half_multiplier) - first + 1;
        append_piece(line, length, PROGRESS_SHARE_FORMAT, 100 * (static_cast<double>(m) - first) / span);
    }
    double per_second = 0;
    if (measured_rate(pass_rate, seconds_since(run_started), m, per_second)) {
        append_piece(line, length, PROGRESS_RATE_FORMAT, 2 * per_second);
        if (bounded) {
            char eta[32];
            format_duration(static_cast<double>(pass_last_half_multiplier - m + 1) / per_second, eta,
                            sizeof eta);
            append_piece(line, length, PROGRESS_ETA_FORMAT, eta);
        }
    }
    // Blanks over whatever of a longer line before is left on screen.
    const int pad = progress_shown > length ? progress_shown - length : 0;
    std::printf("%s%*s\r", line, pad, "");
    std::fflush(stdout);
    progress_shown = length;
    if (length > progress_widest)
        progress_widest = length;
    last_drawn = clock_type::now();
}

void watermark_hook(int64_t m) { scan_watermark_reached(m); }

result_line_route route_line(const char* line)
{
    pass_divisors++;
    erase_progress_line();
    for (size_t i = 0; i < lines_stored_ahead.size(); i++)
        if (lines_stored_ahead[i].text == line) {
            lines_stored_ahead.erase(lines_stored_ahead.begin() + static_cast<std::ptrdiff_t>(i));
            return ROUTE_SCREEN_ONLY;
        }
    return ROUTE_FILE_AND_SCREEN;
}

// Whether a stored line could be one this run finds again from the
// checkpoint's pass on: its prime, an exponent not below the pass's, a
// multiplier within the range.  Fills in its exponent and multiplier.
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

// The whole lines of tolvane.dat after the checkpoint's results length.
// Opened without blocking: the file was found regular, but may have been
// replaced since.
void read_lines_stored_ahead(const checkpoint_record& from)
{
    results_length_floor = from.results_length;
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
                lines_stored_ahead.push_back(line);
            line.text.clear();
        }
    }
    std::fclose(in);
}

void append_journal_or_fail(const char* line)
{
    if (!append_journal_line(line)) {
        print_failure(MESSAGE_CANNOT_WRITE_JOURNAL);
        std::exit(EXIT_CHECKPOINT);
    }
}

void print_results_failure_cause(int error)
{
    note_file_failure(RESULTS_FILE_NAME, error);
    print_failure("");
}

// The lock beside the checkpoint; returns 0 or the exit status after its
// message.
int32_t lock_checkpoint()
{
    char lock_name[CHECKPOINT_NAME_CAPACITY + 8];
    checkpoint_lock_name(checkpoint_name, lock_name, sizeof lock_name);
    switch (take_checkpoint_lock(checkpoint_name)) {
    case LOCK_TAKEN:
        std::atexit(remove_run_files);
        return 0;
    case LOCK_IN_USE:
        std::printf(CHECKPOINT_IN_USE_FORMAT, checkpoint_name);
        break;
    case LOCK_NOT_REGULAR:
        std::printf(NOT_REGULAR_FORMAT, lock_name);
        break;
    case LOCK_FAILED:
        print_failure_of(CHECKPOINT_LOCK_FAILED_FORMAT, checkpoint_name);
        break;
    }
    std::fflush(stdout);
    return EXIT_CHECKPOINT;
}

// A checkpoint in the current directory of the same prime and first
// exponent over a range that overlaps this run's, into found; false when
// there is none.
bool find_overlapping_checkpoint(char* found, size_t capacity)
{
    DIR* directory = opendir(".");
    if (directory == nullptr)
        return false;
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
    checkpoint_started_here = true;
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

// Reads the checkpoint of the settings, or starts one.  Returns 0 or the
// exit status.
int32_t open_checkpoint()
{
    saved.prime = prime;
    saved.first_exponent = exponent;
    saved.min_multiplier = 2 * min_half_multiplier;
    saved.max_multiplier = 2 * max_half_multiplier;
    checkpoint_file_name(saved, checkpoint_name, sizeof checkpoint_name);
    if (!results_file_readable_back())
        return EXIT_RESULTS_FILE;
    if (const int32_t refused = lock_checkpoint(); refused != 0)
        return refused;

    checkpoint_record found;
    switch (read_checkpoint_file(checkpoint_name, found)) {
    case CHECKPOINT_MISSING:
        return start_without_checkpoint();
    case CHECKPOINT_NOT_REGULAR:
        std::printf(NOT_REGULAR_FORMAT, checkpoint_name);
        return EXIT_CHECKPOINT;
    case CHECKPOINT_READ:
        break;
    case CHECKPOINT_DAMAGED:
        std::printf(CHECKPOINT_DAMAGED_FORMAT, checkpoint_name);
        return EXIT_CHECKPOINT;
    case CHECKPOINT_NEWER_FORMAT:
        std::printf(CHECKPOINT_NEWER_VERSION_FORMAT, checkpoint_name);
        return EXIT_CHECKPOINT;
    case CHECKPOINT_UNREADABLE:
        print_failure_of(CHECKPOINT_UNREADABLE_FORMAT, checkpoint_name);
        return EXIT_CHECKPOINT;
    }
    if (!same_settings(found, saved)) {
        std::printf(CHECKPOINT_FOREIGN_FORMAT, checkpoint_name);
        return EXIT_CHECKPOINT;
    }
    saved = found;
    if (saved.pending_journal_line[0] != '\0') {
        const std::string line = std::string(saved.pending_journal_line) + "\n";
        if (!journal_contains(line.c_str()))
            append_journal_or_fail(line.c_str());
    }
    exponent = saved.exponent;
    first_pass_resumed = true;
    resumed_half_multiplier = saved.watermark / 2;
    pass_seconds_before = saved.pass_seconds;
    pass_divisors = saved.pass_divisors;
    read_lines_stored_ahead(saved);
    std::printf(RESUMING_FORMAT, saved.exponent, static_cast<long long>(saved.watermark), checkpoint_name);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int32_t prepare_run_control()
{
    status_line_mode = run_options.status_mode;
    resuming = run_options.resume;
    if (failure_causes_shown)
        results_failure_hook = print_results_failure_cause;
    if (!resuming && status_line_mode != STATUS_LINE_PROGRESS)
        return 0;
    scan_watermark_hook = watermark_hook;
    scan_waiting_hook = watermark_hook;
    result_line_hook = route_line;
    last_drawn = clock_type::now();
    if (!resuming)
        return 0;
    // Before the checkpoint is read, so that a signal from the moment the
    // run says it resumes is a stop that saves.
    install_stop_handlers();
    return open_checkpoint();
}

int64_t first_half_multiplier_of_pass()
{
    if (first_pass_resumed) {
        first_pass_resumed = false;
        return resumed_half_multiplier;
    }
    pass_seconds_before = 0;
    pass_divisors = 0;
    return min_half_multiplier;
}

void pass_begins()
{
    if (scan_watermark_hook == nullptr)
        return;
    pass_first_half_multiplier = half_multiplier;
    pass_last_half_multiplier = max_half_multiplier > min_half_multiplier ? max_half_multiplier : min_half_multiplier;
    pass_started = clock_type::now();
    last_saved = pass_started;
    first_pass_begun = true;
    restart_rate(pass_rate);
}

void pass_ends()
{
    if (!resuming)
        return;
    char line[JOURNAL_LINE_CAPACITY];
    format_journal_line(line, sizeof line, std::time(nullptr), prime, exponent - 1, saved.min_multiplier,
                        saved.max_multiplier, pass_divisors,
                        pass_seconds_before + seconds_since(pass_started));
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
    if (stop_signal != 0)
        stop_now();
}

void scan_watermark_reached(int64_t m)
{
    note_watermark(pass_rate, seconds_since(run_started), m);
    if (status_line_mode == STATUS_LINE_PROGRESS && seconds_since(last_drawn) >= PROGRESS_REDRAW_SECONDS)
        draw_progress_line(m);
    // A watermark past the pass's end is left to pass_ends.
    if (!resuming || m > pass_last_half_multiplier)
        return;
    if (stop_signal != 0) {
        save_watermark(m);
        stop_now();
    }
    if (seconds_since(last_saved) < static_cast<double>(run_options.checkpoint_seconds))
        return;
    // -checkpoint:0 saves at every batch of positions.  The reference scan
    // reports its watermark after every single test, and a sync per test
    // would cost far more than the tests, so a save there waits until the
    // watermark is a batch further on.
    if (run_options.checkpoint_seconds == 0 && saved.exponent == exponent &&
        m - saved.watermark / 2 < SAVE_BATCH_POSITIONS)
        return;
    save_watermark(m);
}
