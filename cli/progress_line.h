// The progress line of -progress, drawn in place of the status line: the
// exponent and multiplier, the share of the pass with -max:, and once the
// rate is measured (progress_rate.h) the rate of the multiplier and, with
// -max:, the time left.  It is redrawn in place at most once a second, and
// taken off the screen before any other line is shown.
#pragma once

#include <cstdint>

// From now on a redraw is due once a second.
void start_progress_line();

// Forgets the rate of the pass before; at the start of every pass.
void restart_progress_rate();

// Every half-multiplier below m of the current pass is decided: notes m for
// the rate and, with -progress, redraws the line when a redraw is due.
void progress_reached(int64_t m);

// Takes the line off the screen, before a result line is shown.
void erase_progress_line();

// Blanks as wide as any progress line drawn, so that nothing of one is left
// after the line that follows on the same row.
void erase_widest_progress_line();
