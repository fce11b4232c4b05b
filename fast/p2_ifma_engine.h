// The divisor test for p = 2 of candidates above the fixed kernels, eight
// at a time, on the IFMA kernels of fast/ifma_p2_kernels.h (Karatsuba's
// squares over schoolbook base cases, reduced by digits of q = m 2^(e+2) +
// 1), where the processor has them.  The GMP engine hands it the groups of
// eight of its runs; the tail of a run and processors without IFMA stay
// with the mpn ladder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fast/pass_words.h"

struct gmp_scratch;

// The word counts the kernels take: every one above the fixed kernels up to
// the largest pass.  From 11 words on a digit has at least 11 limbs, more
// than the three of H that the reduction's radix needs.
constexpr int32_t P2_IFMA_MIN_WORDS = 11;
constexpr int32_t P2_IFMA_MAX_WORDS = PASS_WORD_CAPACITY;

// The squaring's base case in limbs: schoolbook at or below it.
constexpr int P2_IFMA_BASE_LIMBS = 16;

// Whether the kernels decide candidates of this many words in this pass.
inline bool p2_ifma_takes(const pass_words& pass, int32_t words)
{
    return pass.use_ifma && pass.prime == 2 && words >= P2_IFMA_MIN_WORDS && words <= P2_IFMA_MAX_WORDS;
}

// The vectors of scratch.karatsuba a group of `words` words needs, in any
// pass (a digit has fewer limbs than the candidate).
size_t p2_ifma_workspace_vectors(int32_t words);

// verdicts[0..7] for the eight candidates hm[0..7], all of `words` words
// (p2_ifma_takes), none the number 1; in the vectors of scratch.karatsuba,
// or by mpz_powm, one by one, when they are short of
// p2_ifma_workspace_vectors(words).
void decide_p2_ifma_group(const pass_words& pass, gmp_scratch& scratch, int32_t words,
                          const int64_t* half_multipliers, uint8_t* verdicts);

// For the kernel tests and the benchmark, in the layout of eight lanes per
// limb (limb k of lane l at 8k + l): residues of L = ifma::limbs_for(words)
// limbs modulo q = H 2^(52D) + 1, H of three limbs per lane, R = 2^(104D).
// The Montgomery square (doubled when `twice`) in place, the conversion out
// of Montgomery form in place, and the lanes whose plain residue of the
// Montgomery residue a is 1 and q - 1, as bit masks.
void p2_ifma_square(int32_t words, int D, bool twice, uint64_t* a, const uint64_t* high, int base_limbs);
void p2_ifma_from_montgomery(int32_t words, int D, uint64_t* a, const uint64_t* high);
void p2_ifma_plus_minus_one_lanes(int32_t words, int D, const uint64_t* a, const uint64_t* high, uint8_t& one,
                                  uint8_t& minus_one);
