// The 64-bit engine: decides survivors whose candidates all lie below 2^64
// with native Montgomery arithmetic (R = 2^64) and a base-2 ladder.
#pragma once

#include "fast/engine.h"

extern const pass_engine word64_engine;
