// The search state of one pass as the driver sets it up, for the benchmarks.
#pragma once

#include <cstdint>

#include "cli/command_line.h"
#include "cli/exponent_driver.h"
#include "state/search_state.h"

// The pass of p and e over the half-multipliers lo to hi (lo alone when
// lo > hi), starting at lo: limb counts, step and first candidate.  The
// rest of the state, the results file among it, is left as it is.
inline void set_up_pass(int32_t p, int32_t e, int64_t lo, int64_t hi)
{
    prime = p;
    prime_bit_mask = compute_prime_bit_mask(p);
    exponent = e;
    min_half_multiplier = lo;
    max_half_multiplier = hi;
    half_multiplier = lo;
    pass_limb_count = limbs_for_next_pass();  // the driver's own sizing
    limb_count = pass_limb_count;
    build_step_and_candidate();
}
