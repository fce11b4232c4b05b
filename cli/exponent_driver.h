// The run loop: one pass per exponent until the limb limit.
#pragma once

#include <cstdint>

// Runs pass after pass; returns the exit status: 1 when the workers of -t:
// cannot be started, 2 at the limb limit, 3 when the results file cannot be
// opened, 6 when the storage of a pass cannot be had.
int32_t run_exponents();

// Limbs of step and candidate for a pass of exponent e: floor(e log2 p / 32)
// + 3 evaluated in double precision in a fixed order.  Returns a value above
// MAX_PASS_LIMBS for any exponent too large to run.
int32_t limb_count_for(int32_t p, int32_t e);

// One more limb when a candidate 2m p^(e+1) + 1 of the pass could reach
// bit 31 of its top limb, that is when 2 m p >= 2^63 for its largest m.
int32_t limbs_for_pass(int32_t p, int32_t e, int64_t last_half_multiplier);

// Limbs of the pass of the current exponent and range; above MAX_PASS_LIMBS
// the run stops with "Exponent too large." instead.
int32_t limbs_for_next_pass();

// Half-multipliers between two status lines: 10^floor(9.6 - 2 log10 e) / 2.
int64_t report_interval_for(int32_t e);

// step <- 2 p^(e+1) and candidate <- half_multiplier step + 1 over
// pass_limb_count limbs (uses accumulator and product as scratch).
void build_step_and_candidate();

// Opens tolvane.dat for appending, closing the previous pass's stream, and
// notes whether the file ends mid-line (check_results_file_ending).
bool open_results_file();
