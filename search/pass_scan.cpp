// Chooses the scan of a pass.  The reference engine alone defines what the
// program computes; faster engines take a pass only where they give exactly
// its output.
#include "search/pass_scan.h"

#include "search/candidate_search.h"

void scan_pass(int64_t report_interval)
{
    scan_candidates(report_interval);
}
