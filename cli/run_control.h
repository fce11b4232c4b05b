// Run control of the opt-in modes: the checkpoint and journal of -resume,
// the stop at a batch boundary on SIGINT, SIGTERM and SIGHUP, and the
// progress line of -progress.  The driver calls it around every pass; the
// scans reach it through the hooks of state/run_hooks.h.  Without any of
// these options it sets no hook and every call here does nothing.
#pragma once

#include <cstdint>

// After the settings are settled: sets the hooks and the status mode from
// run_options; with -resume reads the checkpoint of the settings (or writes
// the first one) and installs the signal handlers.  Returns 0, or the exit
// status after a message when the checkpoint is refused.
int32_t prepare_run_control();

// The first half-multiplier of the pass about to start: min_half_multiplier,
// or for the pass a checkpoint was saved in, its watermark.
int64_t first_half_multiplier_of_pass();

// Around the scan of a pass: before it (the pass is set up) and after it
// (exponent already advanced).  The end of a pass writes its journal line
// and the checkpoint of the next pass.
void pass_begins();
void pass_ends();

// The hook the scans call: every half-multiplier below `watermark` of the
// current pass is decided.  Saves the checkpoint when it is due, redraws the
// progress line, and when a stop was requested saves and ends the process
// with that signal.
void scan_watermark_reached(int64_t watermark);
