// The reference candidate check: the divisor test of one candidate and its
// result line.
#pragma once

#include "divisor/divisor_verdict.h"

// Decides whether modulus divides (2^(p^(e+1)) +- 1)/(2^(p^e) +- 1); writes
// nothing (the search state's arithmetic arrays are its scratch).
divisor_verdict decide_candidate();

// Writes the result line the verdict calls for, if any, for the candidate
// of half_multiplier in the pass of exponent.
void report_verdict(divisor_verdict verdict);

// Decide, then report: at most one result line.
void test_candidate();

// Whether mont_power holds the Montgomery form of -1; writes accumulator.
bool is_minus_one();

// Formats one result line (plus or minus format) and writes it to the
// results file, whole (append_result_line), then to standard output,
// flushed.  A failed write to the file ends the program with exit status 3
// after the line and a message have reached standard output; a regular
// file is then left as it was before the line.
void report_divisor(const char* format);
