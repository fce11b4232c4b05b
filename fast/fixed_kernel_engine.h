// The fixed kernels: candidates of 2 to 10 64-bit words, each tested with as
// many words as it needs, so the small candidates at the start of a pass with
// a large limit take the small kernels.  Three builds of them, rows of the
// kernel table (fast/engine_table.h): the AVX-512 IFMA kernels for 2 and 3
// words, and the scalar kernels with and without BMI2.
#pragma once

#include <cstdint>

struct pass_words;
struct engine_scratch;

// Largest candidate of the fixed kernels, in 64-bit words.
// Up to 10 words the unrolled kernels beat GMP's mpn layer (0.90 of
// mpz_powm's time at 9 words where the mpn ladder takes 1.04).
constexpr int32_t FIXED_KERNEL_MAX_WORDS = 10;

// Largest candidate of the fixed IFMA kernels: those of fast/ifma_kernels.h
// for 2 and 3 words, timed per squaring beside IFMA_VECTORS in
// fast/fixed_kernel_engine.cpp; above, the scalar kernels serve.
constexpr int32_t FIXED_IFMA_MAX_WORDS = 3;
// Candidates of the IFMA kernels side by side: eight to a vector, four
// vectors; a run's rest goes in vectors of eight.
constexpr int32_t FIXED_IFMA_GROUP = 32;

// The kernel table's decide functions (kernel_decide): the run hm[0..count-1]
// of `words` words (2 to FIXED_KERNEL_MAX_WORDS, for the IFMA kernels to
// FIXED_IFMA_MAX_WORDS), all of it; returns count.
int32_t decide_fixed_generic(const pass_words& pass, engine_scratch& scratch, int32_t words,
                             const int64_t* half_multipliers, int32_t count, uint8_t* verdicts);
#if defined(__x86_64__)
int32_t decide_fixed_bmi2(const pass_words& pass, engine_scratch& scratch, int32_t words,
                          const int64_t* half_multipliers, int32_t count, uint8_t* verdicts);
int32_t decide_fixed_ifma(const pass_words& pass, engine_scratch& scratch, int32_t words,
                          const int64_t* half_multipliers, int32_t count, uint8_t* verdicts);
#endif
