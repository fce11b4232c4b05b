// The life of the checkpoint of a run with -resume: read (or first written)
// before the first pass, saved at the watermarks as -checkpoint: asks and
// when a stop is requested, saved again with the journal line at the end
// of every pass, and removed with the lock when a refused run ends.
#pragma once

#include <cstdint>

#include "cli/checkpoint.h"

// Names the checkpoint from the settings, takes its lock and reads it, or
// starts one when there is none.  Returns 0, or the exit status after a
// message when the run is refused.
int32_t open_checkpoint();

// Whether this run keeps a checkpoint (-resume).
bool checkpoint_kept();

// The first half-multiplier of the pass about to start: min_half_multiplier,
// or for the pass a checkpoint was read for, its watermark.
int64_t first_half_multiplier_to_scan();

// The pass is set up and its scan begins.
void checkpoint_pass_begins();

// A result line of the pass was found.
void count_pass_divisor();

// Whether m lies within the current pass; a watermark past its end is left
// to save_checkpoint_of_next_pass.
bool within_pass(int64_t m);

// Saves the checkpoint of the current pass at half-multiplier m.
void save_checkpoint_at(int64_t m);

// Saves at m when -checkpoint: says a save is due.
void save_checkpoint_when_due(int64_t m);

// At the end of a pass (exponent already advanced): saves the checkpoint of
// the next pass with the journal line of the finished one, then appends
// that line to the journal.
void save_checkpoint_of_next_pass();

// The checkpoint last saved or read.
const checkpoint_record& last_checkpoint();

// At every end of the run but SIGKILL: the files that are not to outlive
// it, the lock and a first checkpoint of a run refused before its first
// pass began.
void remove_run_files();
