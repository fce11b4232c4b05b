// The rate of the progress line, measured from the first watermark of a
// pass on: the time a pass spends setting up its sieves, before any
// candidate is decided, is not counted, and until a span of at least
// RATE_SPAN_SECONDS has been measured there is no rate (and so no ETA).
#pragma once

#include <cstdint>

constexpr double RATE_SPAN_SECONDS = 0.5;

struct progress_rate {
    bool anchored = false;
    double anchor_seconds = 0;  // when the first watermark of the pass came
    int64_t anchor_m = 0;       // and its half-multiplier
};

// Forgets the pass before: the next watermark anchors the rate.
void restart_rate(progress_rate& rate);

// Anchors the rate at the first watermark m, seen at `seconds`.
void note_watermark(progress_rate& rate, double seconds, int64_t m);

// Half-multipliers per second from the anchor to m at `seconds`; false
// while the span is shorter than RATE_SPAN_SECONDS or nothing was decided.
bool measured_rate(const progress_rate& rate, double seconds, int64_t m, double& per_second);
