// The scan of a pass in the build with the fast engines: the fast scan when
// an engine takes the pass, else the reference block scan, whose output the
// fast scan reproduces exactly.
#include "fast/pass_scan.h"

#include "fast/fast_scan.h"
#include "search/candidate_search.h"

void scan_pass(int64_t report_interval)
{
    if (!fast_scan_pass(report_interval))
        scan_candidates(report_interval);
}
