// The fast scan of a pass: the reference scan's struck set, status lines,
// result lines and final state, with the survivors decided in batches by
// the first engine that takes the pass (one worker; see block_walk.h).
#pragma once

#include <cstdint>

#include "fast/deep_sieve.h"
#include "fast/pass_words.h"

// How a fast scan of a pass ended.
enum fast_scan_result {
    FAST_SCAN_NOT_TAKEN,  // no engine takes the pass; nothing changed
    FAST_SCAN_DONE,       // the pass is walked and exponent advanced
    FAST_SCAN_NO_MEMORY,  // the storage the pass needs cannot be had; nothing changed
};

// The group size of fast_scan_pass that asks the pass's engine for its own.
constexpr int32_t ENGINE_GROUP_SIZE = 0;

// Walks the current pass, whose words are `words`, with the deeper sieve to
// deep_bound (or the pass's own), when an engine of the table takes it.
// Survivors are decided ahead across status lines in whole groups of
// `group` (tests set it; by default the engine's).
fast_scan_result fast_scan_pass(const pass_words& words, int64_t report_interval,
                                int64_t deep_bound = CHOSEN_DEEP_SIEVE_BOUND,
                                int32_t group = ENGINE_GROUP_SIZE);
