// The fixed-kernel engine: candidates of 2 to 10 64-bit words, each tested
// with as many words as it needs, so the small candidates at the start of a
// pass with a large limit take the small kernels.
#pragma once

#include <cstdint>

#include "fast/engine.h"

struct pass_words;

// Largest candidate of the fixed kernels, in 64-bit words.
// Up to 10 words the unrolled kernels beat GMP's mpn layer (0.90 of
// mpz_powm's time at 9 words where the mpn ladder takes 1.04).
constexpr int32_t FIXED_KERNEL_MAX_WORDS = 10;

// Decides the candidates hm[0..count-1] of the pass whose word count is
// words (2 to FIXED_KERNEL_MAX_WORDS); BMI2 as pass.use_bmi2 says.
void decide_fixed_words(const pass_words& pass, int32_t words, const int64_t* half_multipliers,
                        int32_t count, uint8_t* verdicts);

// Takes a pass whose largest candidate fits the fixed kernels.
extern const pass_engine multiword_engine;
