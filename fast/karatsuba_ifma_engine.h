// The divisor test of candidates of 113 words and more, eight at a time,
// on the Karatsuba IFMA kernels of fast/ifma_karatsuba_kernels.h, where the
// processor has them.  The GMP engine hands it the groups of eight of its
// runs for odd p; the tail of a run, p = 2 (whose ladder reduces by digits
// in linear time) and processors without IFMA stay with mpz_powm and the
// mpn ladder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fast/mapped_storage.h"
#include "fast/pass_words.h"
#include "fast/wide_ifma_engine.h"

struct gmp_scratch;

// The base case's size: products of at most this many limbs are schoolbook.
// Measured with tolvane_bench (BM_karatsuba_base, the Montgomery square of
// eight residues at 129, 200, 500 and 2000 words over base cases of 8 to 48
// limbs; doc/karatsuba-ifma-kernels.md): 12 to 20 were fastest, within
// noise of each other; smaller ones spend more on the levels' sums and
// combinations.
constexpr int KARATSUBA_BASE_LIMBS = 16;

// The word counts the kernels take, up to the largest pass: above the wide
// kernels' range they beat mpz_powm and the mpn ladder at every size
// measured (BM_karatsuba_square against BM_large_powm and
// BM_large_square_mpn), and from 113 words on they take the odd-p groups
// that the wide kernels would, as fast or faster (whole passes alternated,
// doc/karatsuba-ifma-kernels.md: W5's 125 words in 0.87 of the time; below
// it the two are within noise).
constexpr int32_t KARATSUBA_IFMA_MIN_WORDS = 113;
constexpr int32_t KARATSUBA_IFMA_MAX_WORDS = PASS_WORD_CAPACITY;

// Whether the kernels decide candidates of this many words in this pass.
inline bool karatsuba_ifma_takes(const pass_words& pass, int32_t words)
{
    return pass.use_ifma && pass.prime != 2 && words >= KARATSUBA_IFMA_MIN_WORDS &&
           words <= KARATSUBA_IFMA_MAX_WORDS;
}

// One worker's vectors for the Karatsuba and the p = 2 IFMA kernels,
// mapped before a pass at what its largest candidate needs
// (ready_engine_scratch): a worker maps no more than its passes use, and a
// pass whose vectors cannot be had says so before it starts.
struct karatsuba_workspace {
    uint64_t* words = nullptr;  // page-aligned, eight per vector
    size_t vectors = 0;
    mapped_storage region;

    karatsuba_workspace();
    ~karatsuba_workspace();
    karatsuba_workspace(const karatsuba_workspace&) = delete;
    karatsuba_workspace& operator=(const karatsuba_workspace&) = delete;
};

// The vectors a group of `words` words needs.
size_t karatsuba_ifma_workspace_vectors(int32_t words);

// Grows the workspace to at least `vectors` (its contents are not kept);
// false, the workspace empty, when the memory cannot be had.  Not while a
// group runs on it.
bool ready_karatsuba_workspace(karatsuba_workspace& workspace, size_t vectors);

// verdicts[0..7] for the eight candidates hm[0..7], all of `words` words
// (karatsuba_ifma_takes), none the number 1; by mpz_powm, one by one, when
// the workspace is short of karatsuba_ifma_workspace_vectors(words).
void decide_karatsuba_ifma_group(const pass_words& pass, gmp_scratch& scratch, int32_t words,
                                 const int64_t* half_multipliers, uint8_t* verdicts);

// For the kernel tests and the benchmark, in the layout of eight lanes per
// limb (limb k of lane l at 8k + l), L limbs per operand, schoolbook at or
// below base_limbs (4 to 24): the normalized 2L limbs of a b and of a^2;
// and the Montgomery square (doubled when `twice`) in place, product and
// conversion out of Montgomery form, for q and -q^-1 mod 2^(52L) of L limbs.
void karatsuba_ifma_product(int L, const uint64_t* a, const uint64_t* b, uint64_t* out, int base_limbs);
void karatsuba_ifma_square_product(int L, const uint64_t* a, uint64_t* out, int base_limbs);
void karatsuba_ifma_square(int L, bool twice, uint64_t* a, const uint64_t* q, const uint64_t* q_inverse,
                           int base_limbs);
void karatsuba_ifma_multiply(int L, const uint64_t* a, const uint64_t* b, const uint64_t* q,
                             const uint64_t* q_inverse, uint64_t* out, int base_limbs);
void karatsuba_ifma_from_montgomery(int L, uint64_t* a, const uint64_t* q, const uint64_t* q_inverse,
                                    int base_limbs);
// The reduction's short products of normalized a, b of n limbs, as signed
// columns: n whose value is a b mod 2^(52n), or (`high`) 2n holding each
// pair a_i b_j with i + j >= n - 1 once and some of the others.
void karatsuba_ifma_short_product(int n, bool high, const uint64_t* a, const uint64_t* b, int64_t* out,
                                  int base_limbs);
// One level of a short product of n limbs split at k (m = n - k), as the
// level makes it from signed columns of at most child_bound 2^52 each: the
// low half (`high` false) t[0..n-1] += (s1 + s2) B^k over m columns of
// each; the high columns t[0..2n-1], the full product in t[2m..], += (s1 +
// s2) B^k over 2m columns each, nothing below.  t <- the level's columns
// (shrunk when their bound calls for it); returns their bound.
int karatsuba_ifma_short_level(int n, int k, bool high, int64_t* t, const int64_t* s1, const int64_t* s2,
                               int child_bound);
// One level's combination t = p0 + p2 B^(2h) + (m' - p0 - p2) B^h over
// given signed columns, B = 2^52 and h = ceil(n/2), as a level of n limbs
// makes it: t holds p0 and p2 (2n columns), m the middle product sa sb (2h
// columns), completed to m' = (ca B^h + sa)(cb B^h + sb) by the half sums
// sa, sb (h limbs) and their carries ca, cb (0 or 1 per lane); each of the
// three has columns of at most child_bound 2^52.  t <- the level's columns
// (shrunk when their bound calls for it); returns their bound.
int karatsuba_ifma_combine_level(int n, int64_t* t, const int64_t* m, const uint64_t* sa, const uint64_t* sb,
                                 const uint64_t* ca, const uint64_t* cb, int child_bound);
// The group test's last step on the Montgomery residues a < 4q: the lanes
// whose plain residue is 1, and those where it is q - 1, as bit masks.
void karatsuba_ifma_plus_minus_one_lanes(int L, const uint64_t* a, const uint64_t* q, const uint64_t* q_inverse,
                                         uint8_t& one, uint8_t& minus_one);
