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
#include "cli/run_control.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cli/checkpoint.h"
#include "cli/interface_texts.h"
#include "cli/journal.h"
#include "cli/progress_rate.h"
#include "cli/run_options.h"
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
// again, each with its line feed; while any is left, results_length_floor
// is the length saved.
std::vector<std::string> lines_stored_ahead;
int64_t results_length_floor = 0;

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
    std::printf(format, name);
    std::fflush(stdout);
    std::exit(EXIT_CHECKPOINT);
}

void save_checkpoint()
{
    if (!write_checkpoint_file(checkpoint_name, saved))
        fail_with(CHECKPOINT_UNWRITABLE_FORMAT, checkpoint_name);
    last_saved = clock_type::now();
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
    action.sa_flags = SA_RESTART;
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
        if (lines_stored_ahead[i] == line) {
            lines_stored_ahead.erase(lines_stored_ahead.begin() + static_cast<std::ptrdiff_t>(i));
            return ROUTE_SCREEN_ONLY;
        }
    return ROUTE_FILE_AND_SCREEN;
}

// Whether a stored line could be one this run finds again from the
// checkpoint's pass on: its prime, an exponent not below the pass's, a
// multiplier within the range.
bool could_be_found_again(const std::string& line, const checkpoint_record& from)
{
    int p1, a1, p2, e2, p3, a3;
    char s1, s2;
    long long multiplier;
    if (std::sscanf(line.c_str(), "(2^%d^%d %c 1)/(2^%d^%d %c 1) has a divisor %lld * %d^%d + 1", &p1, &a1,
                    &s1, &p2, &e2, &s2, &multiplier, &p3, &a3) != 9)
        return false;
    const int64_t last = from.max_multiplier > from.min_multiplier ? from.max_multiplier : from.min_multiplier;
    return p1 == from.prime && e2 >= from.exponent && multiplier >= from.min_multiplier &&
           multiplier <= last;
}

// The whole lines of tolvane.dat after the checkpoint's results length.
void read_lines_stored_ahead(const checkpoint_record& from)
{
    std::FILE* in = std::fopen(RESULTS_FILE_NAME, "r");
    if (in == nullptr)
        return;
    if (std::fseek(in, static_cast<long>(from.results_length), SEEK_SET) == 0 &&
        results_file_length() >= from.results_length) {
        std::string line;
        for (int c; (c = std::getc(in)) != EOF;) {
            line += static_cast<char>(c);
            if (c != '\n')
                continue;
            if (could_be_found_again(line, from))
                lines_stored_ahead.push_back(line);
            line.clear();
        }
    }
    std::fclose(in);
    results_length_floor = from.results_length;
}

void append_journal_or_fail(const char* line)
{
    if (!append_journal_line(line)) {
        std::fputs(MESSAGE_CANNOT_WRITE_JOURNAL, stdout);
        std::fflush(stdout);
        std::exit(EXIT_CHECKPOINT);
    }
}

// Holds the lock file beside the checkpoint for the rest of the run: two
// runs of the same settings in one directory would save over each other and
// store each line twice.  The lock goes with the process, however it ends.
bool lock_checkpoint()
{
    char lock_name[CHECKPOINT_NAME_CAPACITY + 8];
    std::snprintf(lock_name, sizeof lock_name, "%s.lock", checkpoint_name);
    const int fd = open(lock_name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;  // fd stays open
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
    if (!lock_checkpoint()) {
        std::printf(CHECKPOINT_IN_USE_FORMAT, checkpoint_name);
        return EXIT_CHECKPOINT;
    }

    checkpoint_record found;
    switch (read_checkpoint_file(checkpoint_name, found)) {
    case CHECKPOINT_MISSING:
        // The first checkpoint at once: a run killed before any other is
        // saved still knows where tolvane.dat stood when it began.
        saved.exponent = exponent;
        saved.watermark = saved.min_multiplier;
        saved.results_length = results_file_length();
        save_checkpoint();
        return 0;
    case CHECKPOINT_READ:
        break;
    case CHECKPOINT_DAMAGED:
        std::printf(CHECKPOINT_DAMAGED_FORMAT, checkpoint_name);
        return EXIT_CHECKPOINT;
    case CHECKPOINT_NEWER_FORMAT:
        std::printf(CHECKPOINT_NEWER_VERSION_FORMAT, checkpoint_name);
        return EXIT_CHECKPOINT;
    case CHECKPOINT_UNREADABLE:
        std::printf(CHECKPOINT_UNREADABLE_FORMAT, checkpoint_name);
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
