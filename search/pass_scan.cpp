// Chooses the scan of a pass.  The reference engine alone defines what the
// program computes; faster engines take a pass only where they give exactly
// its output.
#include "search/pass_scan.h"

#include "search/candidate_search.h"
#if defined(TOLVANE_FAST_ENGINES)
#include "fast/fast_scan.h"
#endif

void scan_pass(int64_t report_interval)
{
#if defined(TOLVANE_FAST_ENGINES)
    if (fast_scan_pass(report_interval))
        return;
#endif
    scan_candidates(report_interval);
}
