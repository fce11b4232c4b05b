// The candidate search of one pass: the sieve tables and the block scan.
#pragma once

#include <cstdint>

// Builds sieve_primes, sieve_offsets, sieve_advance and sieve_prime_count
// for the pass's first candidate and step, from prime, exponent and
// half_multiplier (the first m) alone: the candidate and the step the
// driver builds from them are not read.
void setup_sieve();

// Walks the pass block by block, testing every unmarked candidate, until
// the half-multiplier passes max_half_multiplier; then advances exponent.
void scan_candidates(int64_t report_interval);

// Prints the status line for exponent and the multiplier 2m of the next
// candidate (m = half_multiplier), and flushes standard output.
void print_status_line();
