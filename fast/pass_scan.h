// The scan of one pass.  Two files define it and the build compiles exactly
// one: fast/pass_scan.cpp, which tries the fast scan first, and
// fast/reference_pass_scan.cpp, the reference scan alone.
#pragma once

#include <cstdint>

// Walks the current pass, set up by the driver with its sieve tables, and
// advances exponent.
void scan_pass(int64_t report_interval);
