// Montgomery squaring for p = 2 on eight candidates at once in the 52-bit
// lanes of AVX-512 IFMA (limb k of lane l is lane l of vector k, as in
// fast/ifma_karatsuba_kernels.h), with a reduction that needs no product
// of full size.
//
// The candidate q = m 2^(e+2) + 1 is 1 modulo 2^(52D) for the D = floor((e
// + 2)/52) limbs below its factor 2^(e+2), in every lane: q = H 2^(52D) + 1
// with H = m 2^((e+2) mod 52) < 2^63 2^51, three limbs at most, different
// per lane.  So -q^-1 = -1 modulo 2^(52D), and a Montgomery digit of D limbs
// finds its quotient by a negation: for the digit w of t, u = -w mod
// 2^(52D) gives w + u = c 2^(52D), c = 1 unless w = 0, and
//   t + u q 2^(52Dj) = t + (u + u H 2^(52D)) 2^(52Dj),
// so the digit is cleared by carrying c into the limb above it and adding
// the D-by-3 product u H there.  Two digits make R = 2^(104D).
//
// Bounds.  The radix: q < 2^(52(D+3)) and D >= 4 give 104D >= 52(D + 3) +
// 4, so R >= 16q, and the scheme of fast/ifma_kernels.h holds: for a < 4q,
// t = a^2 < 16q^2 <= qR, t + Uq < 2qR for U < R, and (t + Uq)/R < 2q, which
// may be doubled once (below 4q < 2^(52L)) and be an operand again.  For the
// conversion out of Montgomery form t = a < 4q: (a + Uq)/R < q + 4q/R <= q +
// 1/4, fully reduced, and not q, since a is a unit.  The work array holds
// N = 2D + L limbs, N >= 2L for the candidates taken (L - D <= 4, L >= 14),
// and t + Uq < 2q 2^(104D) < 2^(52N), so nothing leaves its top limb.
//
// Carries.  The square's columns come as Karatsuba leaves them: signed,
// |t_k| <= 511 2^52 < 2^61 (fast/ifma_karatsuba_kernels.h shrinks a
// level's columns above that bound).  Signed carry chains (arithmetic shifts)
// normalize them from the bottom as the digits are made: a step adds to a
// column at most three low and three high halves of u H, each below 2^52,
// the digit's c and a carry of magnitude below 2^10, so |v| < 2^62 and the
// carry on stays below 2^10.  A digit's limbs are final once a chain has
// passed them, so its quotient is made on the same pass (its borrow is -1
// or 0, each step's value in [-2^52, 0]).  Digit 0's chain runs over it
// and the D + 3 columns of its u H, limbs D to 2D + 2, and leaves its
// carry on limb 2D + 3; digit 1's over limbs 2D to 3D + 2, which end the
// array or reach past 2L - 1 (3D + 3 >= 2L as L - D <= 4 and L >= 14), so
// that every limb of t has been passed and the limbs above are zeros.  No
// carry leaves it: the value there is the result, below 2q <= 2^(52D +
// 115) < 2^(52(D + 3)).  A column past the array's top would hold only
// products with the limbs of H above L - D, which are zero, so the columns
// stop at the top.

#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

#include "fast/ifma_karatsuba_kernels.h"
#include "fast/ifma_kernels.h"
#include "fast/ifma_wide_kernels.h"

#define TOLVANE_IFMA_P2_KERNEL inline __attribute__((always_inline, target("avx512f,avx512ifma")))
#define TOLVANE_IFMA_P2_FUNCTION inline __attribute__((target("avx512f,avx512ifma")))

namespace ifma_p2 {

using ifma::LIMB_BITS;
using ifma::LIMB_MASK;

// Limbs of H = (q - 1)/2^(52D): m < 2^63 shifted by less than 52 bits.
constexpr int HIGH_LIMBS = 3;

// Limbs of a digit for the exponent e.
constexpr int digit_limbs(int32_t exponent) { return (exponent + 2) / LIMB_BITS; }

// One group's constants: L limbs per residue, D per digit, H per lane, the
// squaring's base case (schoolbook at or below it, Karatsuba above).
struct modulus {
    int L, D;
    const __m512i* high;
    int base_limbs;
};

// Vectors of scratch that mont_sqr and from_montgomery need.
constexpr int scratch_limbs(int L, int D, int base_limbs)
{
    return 2 * D + L + ifma_karatsuba::scratch_limbs(L, base_limbs);
}

TOLVANE_IFMA_P2_KERNEL __m512i mask_vector() { return _mm512_set1_epi64(static_cast<long long>(LIMB_MASK)); }

// One step of a signed carry chain: the low 52 bits of v + carry, the rest
// (an arithmetic shift) the carry on.
TOLVANE_IFMA_P2_KERNEL __m512i normalize_step(__m512i v, __m512i& carry)
{
    v = _mm512_add_epi64(v, carry);
    carry = _mm512_maskz_srai_epi64(0xFF, v, LIMB_BITS);
    return _mm512_and_si512(v, mask_vector());
}

// One limb of a digit's quotient -w mod 2^(52D): borrow - limb, the borrow
// on (-1 or 0).
TOLVANE_IFMA_P2_KERNEL __m512i negate_step(__m512i limb, __m512i& borrow)
{
    const __m512i v = _mm512_sub_epi64(borrow, limb);
    borrow = _mm512_maskz_srai_epi64(0xFF, v, LIMB_BITS);
    return _mm512_and_si512(v, mask_vector());
}

// start + column j of u H (u of D limbs, H of three): the low halves of
// u_(j-k) H_k and the high halves of u_(j-1-k) H_k.
TOLVANE_IFMA_P2_KERNEL __m512i quotient_column(__m512i start, const __m512i* u, const __m512i* high, int j, int D)
{
    __m512i low = start, high_half = _mm512_setzero_si512();
    if (j >= HIGH_LIMBS && j < D) {
        for (int k = 0; k < HIGH_LIMBS; k++) {
            low = _mm512_madd52lo_epu64(low, u[j - k], high[k]);
            high_half = _mm512_madd52hi_epu64(high_half, u[j - 1 - k], high[k]);
        }
    } else {
        for (int k = 0; k < HIGH_LIMBS; k++) {
            if (j - k >= 0 && j - k < D)
                low = _mm512_madd52lo_epu64(low, u[j - k], high[k]);
            if (j - 1 - k >= 0 && j - 1 - k < D)
                high_half = _mm512_madd52hi_epu64(high_half, u[j - 1 - k], high[k]);
        }
    }
    return _mm512_add_epi64(low, high_half);
}

// The lowest digit w[0..D-1] normalized on the carry chain (carry in and
// out) and replaced by its quotient; returns the lanes where it was not 0.
TOLVANE_IFMA_P2_KERNEL __mmask8 first_quotient(__m512i* w, int D, __m512i& carry)
{
    __m512i borrow = _mm512_setzero_si512();
    for (int k = 0; k < D; k++)
        w[k] = negate_step(normalize_step(w[k], carry), borrow);
    return _mm512_test_epi64_mask(borrow, borrow);
}

// w[0..] += carry + u H over the D + 3 columns of u H (fewer when count,
// the limbs left in the array, ends them first) for the quotient u of the
// digit below w, normalized on the carry chain, whose carry is left in
// `carry`.  When `next`, the D limbs w[0..D-1], final once written, become
// their own digit's quotient, and the lanes where that digit was not 0 are
// returned.
template <bool next>
TOLVANE_IFMA_P2_KERNEL __mmask8 add_quotient(__m512i* w, int count, const __m512i* u, int D, const __m512i* high,
                                             __m512i& carry)
{
    __m512i borrow = _mm512_setzero_si512();
    const int columns = D + HIGH_LIMBS < count ? D + HIGH_LIMBS : count;  // > D
    int j = 0;
    for (; j < D; j++) {
        const __m512i limb = normalize_step(quotient_column(w[j], u, high, j, D), carry);
        w[j] = next ? negate_step(limb, borrow) : limb;
    }
    for (; j < columns; j++)
        w[j] = normalize_step(quotient_column(w[j], u, high, j, D), carry);
    return _mm512_test_epi64_mask(borrow, borrow);
}

// out <- w R^-1 mod q for the columns w[0..2L-1] (see the bounds above),
// zero up to limb 2D + L; w is consumed.  Digit 0's quotient is made as its
// limbs are normalized, digit 1's as digit 0's product with H passes over
// it, and digit 1's product normalizes the result.
TOLVANE_IFMA_P2_KERNEL void reduce(const modulus& g, __m512i* w, __m512i* out)
{
    const int D = g.D, N = 2 * D + g.L;
    __m512i carry = _mm512_setzero_si512();
    const __mmask8 first_nonzero = first_quotient(w, D, carry);
    carry = _mm512_add_epi64(carry, _mm512_maskz_set1_epi64(first_nonzero, 1));
    const __mmask8 second_nonzero = add_quotient<true>(w + D, N - D, w, D, g.high, carry);
    w[2 * D + HIGH_LIMBS] = _mm512_add_epi64(w[2 * D + HIGH_LIMBS], carry);  // 2D + 3 < N
    carry = _mm512_maskz_set1_epi64(second_nonzero, 1);
    add_quotient<false>(w + 2 * D, N - 2 * D, w + D, D, g.high, carry);  // the carry out is 0
    for (int k = 0; k < g.L; k++)
        out[k] = w[2 * D + k];
}

// a <- a^2 R^-1 mod q in [0, 2q), or twice that in [0, 4q), for a < 4q; the
// square's columns go to the reduction as they are.
TOLVANE_IFMA_P2_FUNCTION void mont_sqr(const modulus& g, __m512i* a, bool twice, __m512i* scratch)
{
    const int L = g.L, N = 2 * g.D + L;
    __m512i *w = scratch, *rest = w + N;
    ifma_karatsuba::square(a, L, w, rest, g.base_limbs);
    for (int k = 2 * L; k < N; k++)
        w[k] = _mm512_setzero_si512();
    reduce(g, w, a);
    if (twice)
        ifma_wide::double_limbs(a, L);
}

// a <- a R^-1 mod q, fully reduced, for a < 4q.
TOLVANE_IFMA_P2_FUNCTION void from_montgomery(const modulus& g, __m512i* a, __m512i* scratch)
{
    const int N = 2 * g.D + g.L;
    for (int k = 0; k < N; k++)
        scratch[k] = k < g.L ? a[k] : _mm512_setzero_si512();
    reduce(g, scratch, a);
}

// The lanes where the fully reduced a is 1, and those where it is q - 1 =
// H 2^(52D).
TOLVANE_IFMA_P2_KERNEL void plus_minus_one_lanes(const modulus& g, const __m512i* a, __mmask8& one,
                                                 __mmask8& minus_one)
{
    const __m512i zero = _mm512_setzero_si512();
    one = _mm512_cmpeq_epi64_mask(a[0], _mm512_set1_epi64(1));
    minus_one = 0xFF;
    for (int k = 0; k < g.L; k++) {
        const __m512i limb_of_minus_one = k >= g.D && k < g.D + HIGH_LIMBS ? g.high[k - g.D] : zero;
        minus_one &= _mm512_cmpeq_epi64_mask(a[k], limb_of_minus_one);
        if (k > 0)
            one &= _mm512_cmpeq_epi64_mask(a[k], zero);
    }
}

}  // namespace ifma_p2
#endif
