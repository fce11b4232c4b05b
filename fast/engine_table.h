// The engines the fast scan may hand a pass to, in the order it asks them.
#pragma once

#include <cstdint>

#include "fast/engine.h"

extern const pass_engine* const PASS_ENGINES[];
extern const int32_t PASS_ENGINE_COUNT;

// The first engine of the table that accepts the pass, or nullptr.
const pass_engine* engine_for_pass(const pass_words& pass);
