// The scan of a pass in the build with the fast engines: the fast scan when
// an engine takes the pass (with one worker, or with the crew of worker
// threads), else the reference block scan, whose output the fast scan
// reproduces exactly.
#include "fast/pass_scan.h"

#include "fast/fast_scan.h"
#include "fast/pass_words.h"
#include "fast/scan_crew.h"
#include "fast/threaded_scan.h"
#include "search/candidate_search.h"

bool prepare_pass_scans(int32_t workers)
{
    if (workers > 1)
        return start_scan_crew(workers);
    stop_scan_crew();
    return true;
}

namespace {

// The words of the pass being scanned, read from the search state once per
// pass; large, so not on the stack.
pass_words current_pass;

}  // namespace

bool scan_pass(int64_t report_interval)
{
    load_pass_words(current_pass);
    const fast_scan_result fast = scan_crew_running() ? threaded_scan_pass(current_pass, report_interval)
                                                      : fast_scan_pass(current_pass, report_interval);
    if (fast == FAST_SCAN_NOT_TAKEN)
        scan_candidates(report_interval);
    return fast != FAST_SCAN_NO_MEMORY;
}
