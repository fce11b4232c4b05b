// The scan of a pass in the reference-only build: the reference block scan.
#include "fast/pass_scan.h"

#include "search/candidate_search.h"

void scan_pass(int64_t report_interval) { scan_candidates(report_interval); }
