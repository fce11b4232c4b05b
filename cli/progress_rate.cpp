// The measured rate of the progress line; see progress_rate.h.
#include "cli/progress_rate.h"

// Averages from a pass's first watermark on; clearing the flag is enough, as the next watermark
// overwrites the old anchor.
void restart_rate(progress_rate& rate) { rate.anchored = false; }

void note_watermark(progress_rate& rate, double seconds, int64_t m)
{
    if (rate.anchored)
        return;
    rate.anchored = true;
    rate.anchor_seconds = seconds;
    rate.anchor_m = m;
}

bool measured_rate(const progress_rate& rate, double seconds, int64_t m, double& per_second)
{
    const double span = seconds - rate.anchor_seconds;
    if (!rate.anchored || span < RATE_SPAN_SECONDS || m <= rate.anchor_m)
        return false;
    // An anchor of 1000 at 2.0 s and m = 4000 at 3.5 s give 3000 / 1.5 = 2000.
    per_second = static_cast<double>(m - rate.anchor_m) / span;
    return true;
}
