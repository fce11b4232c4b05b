// The divisor test of one candidate and its result line.
#pragma once

// Decides whether modulus divides (2^(p^(e+1)) +- 1)/(2^(p^e) +- 1) and
// writes at most one result line.
void test_candidate();

// Whether mont_power holds the Montgomery form of -1; writes accumulator.
bool is_minus_one();

// Formats one result line (plus or minus format) and writes it to the
// results file, flushed, then to standard output, flushed.  A failed write
// to the file ends the program with exit status 3 after the line and a
// message have reached standard output.
void report_divisor(const char* format);
