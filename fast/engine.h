// The contract between the fast scan and the engines that decide its
// survivors.  An engine decides, for survivors of a pass given by their
// half-multipliers, exactly the verdict of the reference decide_candidate
// for the candidate 2m p^(e+1) + 1.  It prints nothing and changes no
// global state: it reads the pass's constants and writes only the verdicts
// and its scratch in the worker's engine_scratch, so workers with scratch of
// their own may decide batches of one pass side by side.
#pragma once

#include <cstdint>

#include "divisor/divisor_verdict.h"

struct pass_words;
struct engine_scratch;

struct pass_engine {
    const char* name;
    // Whether the engine decides every candidate of the pass.
    bool (*accepts_pass)(const pass_words& pass);
    // verdicts[i] for the candidate with half-multiplier half_multipliers[i]
    // (ascending, all in the pass).
    void (*decide)(const pass_words& pass, engine_scratch& scratch, const int64_t* half_multipliers,
                   int32_t count, uint8_t* verdicts);
    // How many survivors of the pass the engine decides side by side at full
    // speed (its vector kernels' group), so that the scan gathers them
    // across status lines; null for one at a time.
    int32_t (*group_size)(const pass_words& pass) = nullptr;
};
