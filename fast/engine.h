// The contract between the fast scan and the engines that decide its
// survivors.  An engine decides, for survivors of the current pass given by
// their half-multipliers, exactly what the reference test_candidate would
// report for the candidate 2m p^(e+1) + 1: nothing, the plus line or the
// minus line.  It prints nothing itself.
#pragma once

#include <cstdint>

#include "state/search_state.h"

enum divisor_verdict : uint8_t {
    VERDICT_NONE = 0,
    VERDICT_PLUS = 1,   // y = -1 and x != -1: the plus line
    VERDICT_MINUS = 2,  // y = 1 and x != 1: the minus line
};

struct pass_engine {
    const char* name;
    // Whether the engine decides every candidate of the pass just set up
    // (reads prime, exponent, step, pass_limb_count, half_multiplier and
    // max_half_multiplier of the search state).
    bool (*accepts_pass)();
    // Per-pass constants that depend on p and e only.
    void (*begin_pass)();
    // verdicts[i] for the candidate with half-multiplier half_multipliers[i].
    void (*decide)(const int64_t* half_multipliers, int32_t count, uint8_t* verdicts);
};

// The last half-multiplier of the pass, which starts at half_multiplier:
// the maximum, or the first alone when it lies above the maximum.
inline int64_t last_half_multiplier_of_pass()
{
    return max_half_multiplier > half_multiplier ? max_half_multiplier : half_multiplier;
}
