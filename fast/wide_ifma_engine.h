// The divisor test of wide candidates (tens of 64-bit words) eight at a time
// on the AVX-512 IFMA kernels of fast/ifma_wide_kernels.h, where the
// processor has them (pass.use_ifma).  The kernel table (fast/engine_table.h)
// hands it the groups of eight of the runs in the word counts below and the
// rest of each run to the rows below it: the mpn ladder or mpz_powm, or
// without GMP one more group of eight.
#pragma once

#include <cstdint>

#include "fast/pass_words.h"

// The word counts the IFMA kernels take.  Measured with tolvane_bench
// (BM_wide_square_ifma against BM_wide_square_mpn, ns per candidate and
// squaring, and BM_regime), they beat the mpn ladder everywhere above the
// fixed kernels, and mpz_powm from GMP_POWM_MIN_WORDS on; the figures are in
// doc/performance.md.  The bound is where the kernels' stack arrays end, and
// where the Karatsuba kernels above measured faster.
constexpr int32_t WIDE_IFMA_MIN_WORDS = 11;
constexpr int32_t WIDE_IFMA_MAX_WORDS = 128;

// Up to this many words the squares run on kernels unrolled for their L (a
// template each, dispatched by a table): there the loops' control and the
// blocks' ragged edges cost a good share of the time.  Above, the products
// outweigh them, and each kernel more costs the compiler seconds in every
// build (the time of its optimisations grows faster than the code).
constexpr int32_t WIDE_IFMA_UNROLLED_LAST_WORDS = 26;

// Whether the kernels decide candidates of this many words in this pass.
inline bool wide_ifma_takes(const pass_words& pass, int32_t words)
{
    return pass.use_ifma && words >= WIDE_IFMA_MIN_WORDS && words <= WIDE_IFMA_MAX_WORDS;
}

// verdicts[0..7] for the eight candidates hm[0..7], all of `words` words
// (wide_ifma_takes), none the number 1.
void decide_wide_ifma_group(const pass_words& pass, int32_t words, const int64_t* half_multipliers,
                            uint8_t* verdicts);

// One Montgomery square of eight residues of `words` words' limbs, doubled
// when `twice`, in place: for the benchmark and the kernel tests.  limbs
// holds L = ifma::limbs_for(words) rows of eight lanes, q likewise, and
// q_inverse -q^-1 mod 2^52 per lane.  Where limbs and q lie on 64-byte
// boundaries the unrolled kernels square them where they are; elsewhere
// the rows are copied to vectors and back.
void wide_ifma_square(int32_t words, bool twice, uint64_t* limbs, const uint64_t* q, const uint64_t* q_inverse);

// out <- a b R^-1 mod q, and a R^-1 mod q fully reduced, in the same layout.
void wide_ifma_multiply(int32_t words, const uint64_t* a, const uint64_t* b, const uint64_t* q,
                        const uint64_t* q_inverse, uint64_t* out);
void wide_ifma_from_montgomery(int32_t words, uint64_t* limbs, const uint64_t* q, const uint64_t* q_inverse);
