// When a status line is due: after the candidate of m whenever m + 1 is a
// multiple of the status period (report_interval), or after every candidate
// when the period is 0.  Every scan, the reference's block by block and the
// fast ones segment by segment, writes its status lines by this rule.
#pragma once

#include <cstdint>

// The positions between two status lines.
inline int64_t status_period(int64_t report_interval) { return report_interval == 0 ? 1 : report_interval; }

// The positions from m up to and including the next one after which a
// status line is due (1: one is due after m itself).
inline int64_t positions_to_status(int64_t m, int64_t report_interval)
{
    const int64_t period = status_period(report_interval);
    return period - m % period;
}

// Whether a status line is due after the candidate of m.
inline bool status_line_due_after(int64_t m, int64_t report_interval)
{
    return positions_to_status(m, report_interval) == 1;
}
