// Run control of -resume, -progress and -quiet; see run_control.h.  The
// pieces live in their own files: the checkpoint's life
// (checkpoint_life.h), the lines a resumed run finds again
// (lines_found_again.h), the progress line (progress_line.h), the stop on
// signals (stop_signals.h) and the lock (checkpoint_lock.h); this file sets
// the hooks and calls them in their order.
#include "cli/run_control.h"

#include <cstdio>

#include "cli/checkpoint_life.h"
#include "cli/failure_causes.h"
#include "cli/lines_found_again.h"
#include "cli/progress_line.h"
#include "cli/regular_files.h"
#include "cli/run_options.h"
#include "cli/stop_signals.h"
#include "state/interface_texts.h"
#include "state/run_hooks.h"
#include "state/search_state.h"

namespace {

// The checkpoint is saved: says where the run stopped, removes the files
// that are not to outlive it, and ends by the signal that came.
[[noreturn]] void stop_now()
{
    erase_widest_progress_line();
    const checkpoint_record& saved = last_checkpoint();
    std::printf(STOPPED_FORMAT, saved.exponent, static_cast<long long>(saved.watermark));
    std::fflush(stdout);
    remove_run_files();
    end_by_stop_signal();
}

void watermark_hook(int64_t m) { scan_watermark_reached(m); }

result_line_route route_line(const char* line)
{
    count_pass_divisor();
    erase_progress_line();
    return take_line_found_again(line) ? ROUTE_SCREEN_ONLY : ROUTE_FILE_AND_SCREEN;
}

void print_results_failure_cause(int error)
{
    note_file_failure(RESULTS_FILE_NAME, error);
    print_failure("");
}

}  // namespace

int32_t prepare_run_control()
{
    status_line_mode = run_options.status_mode;
    if (failure_causes_shown)
        results_failure_hook = print_results_failure_cause;
    if (!run_options.resume && status_line_mode != STATUS_LINE_PROGRESS)
        return 0;
    scan_watermark_hook = watermark_hook;
    scan_waiting_hook = watermark_hook;
    result_line_hook = route_line;
    start_progress_line();
    if (!run_options.resume)
        return 0;
    // Before the checkpoint is read, so that a signal from the moment the
    // run says it resumes is a stop that saves.
    install_stop_handlers();
    return open_checkpoint();
}

int64_t first_half_multiplier_of_pass() { return first_half_multiplier_to_scan(); }

void pass_begins()
{
    if (scan_watermark_hook == nullptr)
        return;
    checkpoint_pass_begins();
    restart_progress_rate();
}

void pass_ends()
{
    if (!checkpoint_kept())
        return;
    save_checkpoint_of_next_pass();
    if (stop_requested())
        stop_now();
}

void scan_watermark_reached(int64_t m)
{
    progress_reached(m);
    if (!checkpoint_kept() || !within_pass(m))
        return;
    if (stop_requested()) {
        save_checkpoint_at(m);
        stop_now();
    }
    save_checkpoint_when_due(m);
}
