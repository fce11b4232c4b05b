// The GMP routines: candidates above 10 words by GMP's low-level layer with
// a Montgomery reduction of our own (for p = 2 by digits), and by mpz_powm
// from GMP_POWM_MIN_WORDS on, rows of the kernel table (fast/engine_table.h).
// Built only with GMP.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>

#include "fast/gmp_arena.h"
#include "fast/karatsuba_ifma_engine.h"
#include "fast/pass_words.h"

struct engine_scratch;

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
// verdicts[0..count-1] for the candidates hm[0..count-1] of `words` words,
// one by one by mpz_powm.
void decide_each_by_mpz_powm(const pass_words& pass, gmp_scratch& scratch, int32_t words,
                             const int64_t* half_multipliers, int32_t count, uint8_t* verdicts);

// The kernel table's decide functions (kernel_decide): the whole run by
// the ladder, and by mpz_powm.
int32_t decide_mpn_ladder_run(const pass_words& pass, engine_scratch& scratch, int32_t words,
                              const int64_t* half_multipliers, int32_t count, uint8_t* verdicts);
int32_t decide_mpz_powm_run(const pass_words& pass, engine_scratch& scratch, int32_t words,
                            const int64_t* half_multipliers, int32_t count, uint8_t* verdicts);
