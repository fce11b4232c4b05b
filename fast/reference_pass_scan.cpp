// The scan of a pass in the reference-only build: the reference block scan,
// with one worker whatever the worker count.
#include "fast/pass_scan.h"

#include "search/candidate_search.h"

bool prepare_pass_scans(int32_t) { return true; }

bool scan_pass(int64_t report_interval)
{
    scan_candidates(report_interval);
    return true;
}
