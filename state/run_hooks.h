// The few points where a run with the opt-in options (-resume, -progress,
// -quiet, -selftest) reaches into the search.  The search calls them; the
// command-line layer sets them.  With no such option every pointer is null,
// the mode is the default one, and the search runs exactly as without them.
#pragma once

#include <cstdint>

// How the scans show their progress.
enum status_line_kind : int32_t {
    STATUS_LINE_DEFAULT = 0,   // the status line at its period
    STATUS_LINE_PROGRESS = 1,  // no status line: scan_watermark_hook redraws a progress line
    STATUS_LINE_QUIET = 2,     // no status line at all
};
extern int32_t status_line_mode;

// Called by the scans whenever every half-multiplier below `watermark` of the
// current pass has been decided and its result lines written: at every
// batch of survivors and at every status-line point.  It may save a
// checkpoint, redraw the progress line, or, when a stop was requested, save
// and end the process by that signal; it changes nothing of the search
// state.  A scan with several workers calls it from the thread that writes
// the result lines, with the watermark below which every stretch has been
// committed in order.
extern void (*scan_watermark_hook)(int64_t watermark);

// Called by a scan with several workers about every tenth of a second while
// it waits for a stretch still being decided, with the watermark of the
// last call of scan_watermark_hook (whose calls stay exactly those of one
// worker); not while result lines above that watermark are written.  Set
// to the same function as scan_watermark_hook, it answers a stop request
// and redraws the progress line however long one stretch takes.
extern void (*scan_waiting_hook)(int64_t watermark);

// What report_divisor does with a result line.
enum result_line_route : int32_t {
    ROUTE_FILE_AND_SCREEN = 0,  // as always: the results file, then the screen
    ROUTE_SCREEN_ONLY = 1,      // the line is in the results file already
    ROUTE_NOWHERE = 2,          // collected by the caller (the self-test)
};
// Asked by report_divisor for every line before it is written, when set.
extern result_line_route (*result_line_hook)(const char* line);

// Called by report_divisor after "Cannot write results file tolvane.dat."
// with the errno value of the failed write, when set: a run with the added
// options says why.
extern void (*results_failure_hook)(int error);
