// The scan of one pass.  Two files define it and the build compiles exactly
// one: fast/pass_scan.cpp, which tries the fast scan first, and
// fast/reference_pass_scan.cpp, the reference scan alone.
#pragma once

#include <cstdint>

// Readies the scans of the run for this many workers (1 to
// MAX_WORKER_COUNT), once, when the run starts: with more than one, the
// fast scan's worker threads and everything they use are allocated here.
// Returns false when the workers cannot be had (memory or threads).  The
// reference-only build always runs one worker.
bool prepare_pass_scans(int32_t workers);

// Walks the current pass, set up by the driver with its sieve tables, and
// advances exponent; returns false, having changed nothing, when the
// storage the pass needs cannot be had (the reference scan needs none
// beyond its fixed arrays).
bool scan_pass(int64_t report_interval);
