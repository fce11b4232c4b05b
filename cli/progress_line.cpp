// The progress line; see progress_line.h.
#include "cli/progress_line.h"

#include <cstddef>
#include <cstdio>

#include "cli/progress_rate.h"
#include "cli/run_clock.h"
#include "state/interface_texts.h"
#include "state/run_hooks.h"
#include "state/search_state.h"

namespace {

constexpr double PROGRESS_REDRAW_SECONDS = 1.0;
constexpr int32_t PROGRESS_LINE_CAPACITY = 200;

struct progress_line_state {
    run_clock::time_point run_started = run_clock::now();  // the clock of the rate
    run_clock::time_point last_drawn;
    int32_t shown = 0;   // characters of the line on screen
    int32_t widest = 0;  // of the widest line drawn
    progress_rate rate;
};
progress_line_state progress;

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

// No rate is shown before it is measured: one reckoned over the pass's
// set-up would be wild.
void draw_progress_line(int64_t m)
{
    const bool bounded = max_half_multiplier != DEFAULT_MAX_HALF_MULTIPLIER;
    const int64_t last = last_half_multiplier_of_pass();
    char line[PROGRESS_LINE_CAPACITY];
    int length = 0;
    append_piece(line, length, PROGRESS_LINE_FORMAT, exponent, 2 * static_cast<unsigned long long>(m));
    if (bounded) {
        const double first = static_cast<double>(min_half_multiplier);
        const double span = static_cast<double>(last) - first + 1;
        append_piece(line, length, PROGRESS_SHARE_FORMAT, 100 * (static_cast<double>(m) - first) / span);
    }
    double per_second = 0;
    if (measured_rate(progress.rate, seconds_since(progress.run_started), m, per_second)) {
        append_piece(line, length, PROGRESS_RATE_FORMAT, 2 * per_second);
        if (bounded) {
            char eta[32];
            format_duration(static_cast<double>(last - m + 1) / per_second, eta, sizeof eta);
            append_piece(line, length, PROGRESS_ETA_FORMAT, eta);
        }
    }
    // Blanks over whatever of a longer line before is left on screen.
    const int pad = progress.shown > length ? progress.shown - length : 0;
    std::printf("%s%*s\r", line, pad, "");
    std::fflush(stdout);
    progress.shown = length;
    if (length > progress.widest)
        progress.widest = length;
    progress.last_drawn = run_clock::now();
}

}  // namespace

void start_progress_line() { progress.last_drawn = run_clock::now(); }

void restart_progress_rate() { restart_rate(progress.rate); }

void progress_reached(int64_t m)
{
    note_watermark(progress.rate, seconds_since(progress.run_started), m);
    if (status_line_mode == STATUS_LINE_PROGRESS && seconds_since(progress.last_drawn) >= PROGRESS_REDRAW_SECONDS)
        draw_progress_line(m);
}

void erase_progress_line()
{
    if (progress.shown == 0)
        return;
    std::printf("\r%*s\r", progress.shown, "");
    progress.shown = 0;
}

void erase_widest_progress_line()
{
    if (progress.widest > progress.shown)
        progress.shown = progress.widest;
    erase_progress_line();
}
