// The GMP engine: candidates above 10 words by GMP's low-level layer with a
// Montgomery reduction of our own, and by mpz_powm from GMP_POWM_MIN_WORDS
// on; the smaller candidates of its passes go to the fixed kernels.  Built
// only with GMP.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>

#include "fast/engine.h"
#include "fast/gmp_arena.h"
#include "fast/karatsuba_ifma_engine.h"
#include "fast/pass_words.h"

// From this many words on mpz_powm is faster than the mpn ladder (measured
// with tolvane_bench, the divisor test per candidate size: the ladder takes
// 0.80 of mpz_powm's time at 64 words, 0.87 at 72, 1.05 at 80 and 1.2 at
// 112).
constexpr int32_t GMP_POWM_MIN_WORDS = 76;

// One worker's buffers for the GMP engine: the candidate under test and its
// Montgomery constants (R = 2^(64n)), the p = 2 digit reduction's plan, the
// mpz_powm results (sized once for the largest candidate) and the arena of
// GMP's scratch (mpz_powm's window table and products, the large squares of
// the ladder, the division that makes R mod q), reserved by
// ready_gmp_scratch before a pass for its largest candidate, so that no test
// of the pass calls the system allocator (without it GMP's own functions
// serve).
struct gmp_scratch {
    mp_limb_t q[CANDIDATE_BUFFER_WORDS];
    mp_limb_t twice_q[CANDIDATE_BUFFER_WORDS];
    mp_limb_t one[CANDIDATE_BUFFER_WORDS];        // R mod q
    mp_limb_t minus_one[CANDIDATE_BUFFER_WORDS];  // q - (R mod q)
    mp_limb_t power[CANDIDATE_BUFFER_WORDS];      // the running power, in [0, 2q)
    mp_limb_t base[CANDIDATE_BUFFER_WORDS];       // x, fully reduced
    mp_limb_t wide[3 * PASS_WORD_CAPACITY + 8];   // products and R itself
    mp_limb_t quotient[PASS_WORD_CAPACITY + 4];
    mp_limb_t q_inverse;  // -q^-1 mod 2^64
    int32_t digit_words;  // p = 2: words per digit d; 0 for the general reduction
    int32_t digit_count;  // k
    int32_t high_words;   // words of H = (q - 1)/2^(64d)
    mp_limb_t digit_quotient[CANDIDATE_BUFFER_WORDS];
    mp_limb_t digit_product[2 * PASS_WORD_CAPACITY + 4];
    mpz_t powm_x, powm_y, powm_sum;
    gmp_arena arena;
    karatsuba_workspace karatsuba;  // the Karatsuba IFMA kernels' vectors

    gmp_scratch();
    ~gmp_scratch();
    gmp_scratch(const gmp_scratch&) = delete;
    gmp_scratch& operator=(const gmp_scratch&) = delete;
};

// Reserves the arena, or grows it, for candidates of up to `words` words;
// false, the arena left empty, when the address space cannot be had.  Not
// while a test runs on the scratch.
bool ready_gmp_scratch(gmp_scratch& scratch, int32_t words);

// The verdict for the candidate of half-multiplier m > 0 of n words in the
// pass, by the mpn ladder and by mpz_powm.
divisor_verdict decide_by_mpn_ladder(const pass_words& pass, gmp_scratch& scratch, int64_t m,
                                     int32_t n);
divisor_verdict decide_by_mpz_powm(const pass_words& pass, gmp_scratch& scratch, int64_t m,
                                   int32_t n);

// Takes every pass.
extern const pass_engine gmp_engine;
