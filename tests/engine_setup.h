// The engines' view of the pass set up in the search state, for the tests of
// the fast engines: the pass in words and one worker's engine scratch.
#pragma once

#include <cstdint>

#include "fast/engine.h"
#include "fast/engine_scratch.h"
#include "fast/pass_words.h"

// The words of the pass now in the search state (loaded afresh each call).
pass_words& current_pass_words();

// One engine scratch shared by the tests, which run one at a time.
engine_scratch& test_engine_scratch();

// Whether the engine takes the pass now in the search state.
bool engine_accepts_current_pass(const pass_engine& engine);

// The engine's verdicts for ms of the pass now in the search state.
void engine_decide(const pass_engine& engine, const int64_t* ms, int32_t count, uint8_t* verdicts);
