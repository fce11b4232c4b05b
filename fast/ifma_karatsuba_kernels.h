// Products and Montgomery arithmetic for eight candidates at once in the
// 52-bit lanes of AVX-512 IFMA, for residues of hundreds to thousands of
// limbs: Karatsuba's three half-size products over schoolbook base cases
// unrolled per size.  Limb k of the number in lane l is lane l of vector k,
// as in fast/ifma_wide_kernels.h.
//
// Products are kept as columns: t = sum of t_k 2^(52k), each t_k a signed
// 64-bit value that need not be below 2^52.  Only the operands of a
// product must be normalized (every limb in [0, 2^52)), since IFMA reads
// the low 52 bits of its inputs.  So a Karatsuba level normalizes the two
// half sums a0 + a1 (their carries found at once, see add_halves) and
// combines the three products column by column with no carries at all.
//
// Bounds, in units of 2^52 on |t_k|.  A schoolbook product of n limbs has
// at most n low and n high halves in a column: below 2n (a square 2n + 2,
// its square term's halves).  A level's middle product (s_a, s_b of h limbs
// with carries c_a, c_b) is completed by c_a s_b + c_b s_a in columns h to
// 2h - 1 (+2) and c_a c_b in column 2h; a column of the combined result
// t = p0 + p2 B^(2h) + (pm - p0 - p2) B^h holds one of p0, p2, and pm, p0,
// p2 at the shifted place: |t_k| <= max(b0, b2) + bm + 2 + b0 + b2.  When
// that exceeds NORMALIZED_ABOVE the level shrinks its columns (bound 2,
// below).  So the children of a level are at most 511 each, a combination
// at most 4 * 511 + 2 = 2046 < 2^11 and |t_k| < 2^63: every column is exact
// as a signed 64-bit value.
//
// Shrinking moves each column's bits above 52 into the column above, all
// columns at once (no carry chain): t_k' = (t_k mod 2^52) + floor(t_(k-1) /
// 2^52) for k < 2n - 1, and the top column t' = t_(2n-1) + floor(t_(2n-2) /
// 2^52) keeps its high bits, so the value V = sum t_k 2^(52k) is unchanged.
// With |t_k| <= K 2^52, K < 2^11, the floors lie in [-K, K] and t_k' in
// [-K, 2^52 + K).  The level's value is a product of two numbers below
// 2^(52n): 0 <= V < 2^(104n - 52) 2^52.  The columns below the top add up
// to S in (-2^(52(2n-1)) / 2^40, (1 + 2^-40) 2^(52(2n-1))), so the top
// column (V - S) / 2^(52(2n-1)) is an integer in (-1 - 2^-40, 2^52 +
// 2^-40): in [-1, 2^52].  Every column is then at most 2 2^52.
//
// Montgomery's product with R = 2^(52L) > 16q and -q^-1 mod R given as L
// limbs per lane: t = a b, u = (t mod R)(-q^-1) mod R (the low half of a
// full product), and (t + u q)/R.  For a, b < 4q, t < 16q^2 < qR, so
// t + uq < 2qR: the result is below 2q, may be doubled once (below 4q < R)
// and be an operand again, the scheme of fast/ifma_kernels.h.  With b = 1
// (t = a < 4q < R) the result (a + uq)/R < q + 1 is fully reduced, and not
// q, as a is a unit.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "fast/ifma_kernels.h"
#include "fast/ifma_wide_kernels.h"
#include "fast/karatsuba_short_splits.h"

#define TOLVANE_IFMA_KARATSUBA_KERNEL inline __attribute__((always_inline, target("avx512f,avx512ifma")))
#define TOLVANE_IFMA_KARATSUBA_FUNCTION inline __attribute__((target("avx512f,avx512ifma")))

namespace ifma_karatsuba {

using ifma::LIMB_BITS;
using ifma::LIMB_MASK;

// Column bounds (units of 2^52) above which a level shrinks its result,
// and the bound of a shrunk result.
constexpr int NORMALIZED_ABOVE = 511;
constexpr int SHRUNK_BOUND = 2;
static_assert(4 * NORMALIZED_ABOVE + 2 < 2048, "a combination of children at the bound must stay below 2^63");

// Vectors of scratch that a product of n limbs needs below its result:
// per level two half sums and the middle product, then the levels below.
constexpr int scratch_limbs(int n, int base_limbs)
{
    int total = 0;
    while (n > base_limbs) {
        const int h = (n + 1) / 2;
        total += 4 * h + 1;
        n = h;
    }
    return total;
}

TOLVANE_IFMA_KARATSUBA_KERNEL __m512i mask_vector() { return _mm512_set1_epi64(static_cast<long long>(LIMB_MASK)); }

// t[0..count-1] normalized, the carries propagated as signed values; the
// carry out of the top column is returned (zero, or above the part wanted).
TOLVANE_IFMA_KARATSUBA_KERNEL __m512i normalize(__m512i* t, int count)
{
    const __m512i mask = mask_vector();
    __m512i carry = _mm512_setzero_si512();
    for (int k = 0; k < count; k++) {
        const __m512i v = _mm512_add_epi64(t[k], carry);
        carry = _mm512_maskz_srai_epi64(0xFF, v, LIMB_BITS);
        t[k] = _mm512_and_si512(v, mask);
    }
    return carry;
}

// The columns t[0..2L-1] with their lower half normalized and its carry
// added to column L (the value unchanged): what the reduction reads.
TOLVANE_IFMA_KARATSUBA_KERNEL void normalize_lower_half(__m512i* t, int L)
{
    t[L] = _mm512_add_epi64(t[L], normalize(t, L));
}

// One column of a shrink (see the bounds above): v mod 2^52 plus the
// carry of the column below; v's bits above 52 become the carry on.
TOLVANE_IFMA_KARATSUBA_KERNEL __m512i shrink_step(__m512i v, __m512i& carry)
{
    const __m512i shrunk = _mm512_add_epi64(_mm512_and_si512(v, mask_vector()), carry);
    carry = _mm512_srai_epi64(v, LIMB_BITS);
    return shrunk;
}

// t[0..count-1] shrunk: the bits above 52 of each column moved into the
// column above at once, the top column keeping its own.
TOLVANE_IFMA_KARATSUBA_KERNEL void shrink(__m512i* t, int count)
{
    __m512i carry = _mm512_setzero_si512();
    for (int k = 0; k < count - 1; k++)
        t[k] = shrink_step(t[k], carry);
    t[count - 1] = _mm512_add_epi64(t[count - 1], carry);
}

// One limb of a half sum: s <- low + high + carry, the carry passed on.
TOLVANE_IFMA_KARATSUBA_KERNEL void add_limb(__m512i low, __m512i high, __m512i& carry, __m512i& s)
{
    const __m512i v = _mm512_add_epi64(_mm512_add_epi64(low, high), carry);
    carry = ifma::limb_carry(v);
    s = _mm512_and_si512(v, mask_vector());
}

// s[0..h-1] <- low + high for normalized low (h limbs) and high (n1 <= h
// limbs) by a carry chain; returns the carry out, 0 or 1 per lane.
TOLVANE_IFMA_KARATSUBA_KERNEL __m512i add_halves_in_chain(const __m512i* low, const __m512i* high, int h, int n1,
                                                          __m512i* s)
{
    __m512i carry = _mm512_setzero_si512();
    for (int k = 0; k < n1; k++)
        add_limb(low[k], high[k], carry, s[k]);
    for (int k = n1; k < h; k++)
        add_limb(low[k], _mm512_setzero_si512(), carry, s[k]);
    return carry;
}

// One limb of a half sum with the carry of the limb below taken as it
// comes, not as it ripples: v = low + high is below 2^53, and s = (v mod
// 2^52) + (the previous v >> 52) is at most 2^52.  Where every s of a lane
// is below 2^52 the limbs are the normalized sum and the last v >> 52 its
// carry out; where one is 2^52 a carry would ripple on, which `spill` (the
// limbs or-ed) shows.
TOLVANE_IFMA_KARATSUBA_KERNEL void add_limb_at_once(__m512i low, __m512i high, __m512i& carry, __m512i& spill,
                                                   __m512i& s)
{
    const __m512i v = _mm512_add_epi64(low, high);
    s = _mm512_add_epi64(_mm512_and_si512(v, mask_vector()), carry);
    carry = ifma::limb_carry(v);
    spill = _mm512_or_si512(spill, s);
}

// Whether a lane of the or-ed limbs reached 2^52.
TOLVANE_IFMA_KARATSUBA_KERNEL bool spilled(__m512i spill)
{
    return _mm512_test_epi64_mask(spill, _mm512_set1_epi64(static_cast<long long>(LIMB_MASK + 1))) != 0;
}

// s[0..h-1] <- low + high, as add_halves_in_chain: the limbs all at once,
// the chain again in the rare groups where a carry ripples.
TOLVANE_IFMA_KARATSUBA_KERNEL __m512i add_halves(const __m512i* low, const __m512i* high, int h, int n1,
                                                 __m512i* s)
{
    __m512i carry = _mm512_setzero_si512(), spill = carry;
    for (int k = 0; k < n1; k++)
        add_limb_at_once(low[k], high[k], carry, spill, s[k]);
    for (int k = n1; k < h; k++)
        add_limb_at_once(low[k], _mm512_setzero_si512(), carry, spill, s[k]);
    if (spilled(spill)) [[unlikely]]
        return add_halves_in_chain(low, high, h, n1, s);
    return carry;
}

// The half sums of a and b at once.
TOLVANE_IFMA_KARATSUBA_KERNEL void add_halves_of_two(const __m512i* a, const __m512i* b, int h, int n1, __m512i* sa,
                                                     __m512i* sb, __m512i& ca, __m512i& cb)
{
    __m512i spill = _mm512_setzero_si512();
    ca = cb = spill;
    for (int k = 0; k < n1; k++) {
        add_limb_at_once(a[k], a[h + k], ca, spill, sa[k]);
        add_limb_at_once(b[k], b[h + k], cb, spill, sb[k]);
    }
    for (int k = n1; k < h; k++) {
        add_limb_at_once(a[k], _mm512_setzero_si512(), ca, spill, sa[k]);
        add_limb_at_once(b[k], _mm512_setzero_si512(), cb, spill, sb[k]);
    }
    if (spilled(spill)) [[unlikely]] {
        ca = add_halves_in_chain(a, a + h, h, n1, sa);
        cb = add_halves_in_chain(b, b + h, h, n1, sb);
    }
}

// The base cases, at sizes known when compiled and unrolled in full so
// that the 2n columns live in registers: row i adds the low and high halves
// of a_i b_j to columns i + j and i + j + 1 (the independent columns hide
// the products' latency).  With `carried`, the columns are those of (ca B^n
// + a)(cb B^n + b) but for ca cb B^(2n): the carries' terms ca b + cb a are
// added to columns n to 2n - 1 as the rows hold a_i and b_j.
template <int n, bool carried>
TOLVANE_IFMA_KARATSUBA_KERNEL void product_columns(const __m512i* a, const __m512i* b, __mmask8 carry_a,
                                                   __mmask8 carry_b, __m512i (&t)[2 * n])
{
#pragma GCC unroll 64
    for (int k = 0; k < 2 * n; k++)
        t[k] = _mm512_setzero_si512();
#pragma GCC unroll 64
    for (int i = 0; i < n; i++) {
        if constexpr (carried)
            t[n + i] = _mm512_mask_add_epi64(t[n + i], carry_b, t[n + i], a[i]);
#pragma GCC unroll 64
        for (int j = 0; j < n; j++) {
            if (carried && i == 0)
                t[n + j] = _mm512_mask_add_epi64(t[n + j], carry_a, t[n + j], b[j]);
            t[i + j] = _mm512_madd52lo_epu64(t[i + j], a[i], b[j]);
            t[i + j + 1] = _mm512_madd52hi_epu64(t[i + j + 1], a[i], b[j]);
        }
    }
}

// The cross products once, doubled, then the squares; with `carried`, those
// of (ca B^n + a)^2 but for ca B^(2n), the carry's term ca a added before
// the doubling.
template <int n, bool carried>
TOLVANE_IFMA_KARATSUBA_KERNEL void square_columns(const __m512i* a, __mmask8 carry_a, __m512i (&t)[2 * n])
{
#pragma GCC unroll 64
    for (int k = 0; k < 2 * n; k++)
        t[k] = _mm512_setzero_si512();
#pragma GCC unroll 64
    for (int i = 0; i < n; i++) {
        if constexpr (carried)
            t[n + i] = _mm512_mask_add_epi64(t[n + i], carry_a, t[n + i], a[i]);
#pragma GCC unroll 64
        for (int j = i + 1; j < n; j++) {
            t[i + j] = _mm512_madd52lo_epu64(t[i + j], a[i], a[j]);
            t[i + j + 1] = _mm512_madd52hi_epu64(t[i + j + 1], a[i], a[j]);
        }
    }
#pragma GCC unroll 64
    for (int k = 1; k < 2 * n; k++)
        t[k] = _mm512_add_epi64(t[k], t[k]);
#pragma GCC unroll 64
    for (int i = 0; i < n; i++) {
        t[2 * i] = _mm512_madd52lo_epu64(t[2 * i], a[i], a[i]);
        t[2 * i + 1] = _mm512_madd52hi_epu64(t[2 * i + 1], a[i], a[i]);
    }
}

template <int n>
TOLVANE_IFMA_KARATSUBA_KERNEL void store_columns(const __m512i (&t)[2 * n], __m512i* out)
{
#pragma GCC unroll 64
    for (int k = 0; k < 2 * n; k++)
        out[k] = t[k];
}

template <int n>
TOLVANE_IFMA_KARATSUBA_KERNEL void fixed_base_product(const __m512i* a, const __m512i* b, __m512i* out)
{
    __m512i t[2 * n];
    product_columns<n, false>(a, b, 0, 0, t);
    store_columns<n>(t, out);
}

template <int n>
TOLVANE_IFMA_KARATSUBA_KERNEL void fixed_base_square(const __m512i* a, __m512i* out)
{
    __m512i t[2 * n];
    square_columns<n, false>(a, 0, t);
    store_columns<n>(t, out);
}

// Column j of Karatsuba's combination (t[h..] += m - p0 - p2, see combine
// below) for the middle product's columns m_j and m_(h+j) in hand: with d =
// high0 - low2 the new columns are m_j + d - low0 and m_(h+j) - d - high2.
TOLVANE_IFMA_KARATSUBA_KERNEL void combine_middle_column(__m512i* t, int h, int j, __m512i m_low, __m512i m_high,
                                                         __m512i high2)
{
    const __m512i d = _mm512_sub_epi64(t[h + j], t[2 * h + j]);
    t[h + j] = _mm512_sub_epi64(_mm512_add_epi64(m_low, d), t[j]);
    t[2 * h + j] = _mm512_sub_epi64(_mm512_sub_epi64(m_high, d), high2);
}

// The combination of a level of n = 2h or 2h - 1 limbs whose middle product
// m[0..2h-1] is in registers (its top column, the carries' product, added
// by the caller); p2's high half has high2_count = 2(n - h) - h columns.
template <int h>
TOLVANE_IFMA_KARATSUBA_KERNEL void combine_middle(__m512i* t, const __m512i (&m)[2 * h], int high2_count)
{
#pragma GCC unroll 64
    for (int j = 0; j < h; j++)
        combine_middle_column(t, h, j, m[j], m[h + j], j < high2_count ? t[3 * h + j] : _mm512_setzero_si512());
}

// A level whose three products are base cases, its middle product made
// and combined without leaving the registers: m = (ca B^h + sa)(cb B^h +
// sb) = sa sb + (ca sb + cb sa) B^h + ca cb B^(2h), into t = p0 + p2 B^(2h)
// already there.
template <int h>
TOLVANE_IFMA_KARATSUBA_KERNEL void fixed_middle_product(const __m512i* sa, const __m512i* sb, __mmask8 carry_a,
                                                        __mmask8 carry_b, __m512i* t, int high2_count)
{
    __m512i m[2 * h];
    product_columns<h, true>(sa, sb, carry_a, carry_b, m);
    combine_middle<h>(t, m, high2_count);
}

// As fixed_middle_product for a square: m = (ca B^h + sa)^2 = sa^2 + 2 ca
// sa B^h + ca B^(2h).
template <int h>
TOLVANE_IFMA_KARATSUBA_KERNEL void fixed_middle_square(const __m512i* sa, __mmask8 carry_a, __m512i* t,
                                                       int high2_count)
{
    __m512i m[2 * h];
    square_columns<h, true>(sa, carry_a, m);
    combine_middle<h>(t, m, high2_count);
}

// The short products' base cases (see low_product and high_product):
// columns 0 to n - 1 of a b with the low halves of the pairs i + j <= n - 1
// and the high halves of i + j <= n - 2 (bound 2n), and columns 0 to 2n - 1
// with both halves of every pair i + j >= n - 1 and nothing else (columns
// below n - 1 zero, bound 2n).
template <int n>
TOLVANE_IFMA_KARATSUBA_KERNEL void fixed_low_product(const __m512i* a, const __m512i* b, __m512i* out)
{
    __m512i t[n];
#pragma GCC unroll 64
    for (int k = 0; k < n; k++)
        t[k] = _mm512_setzero_si512();
#pragma GCC unroll 64
    for (int i = 0; i < n; i++) {
#pragma GCC unroll 64
        for (int j = 0; i + j < n; j++) {
            t[i + j] = _mm512_madd52lo_epu64(t[i + j], a[i], b[j]);
            if (i + j + 1 < n)
                t[i + j + 1] = _mm512_madd52hi_epu64(t[i + j + 1], a[i], b[j]);
        }
    }
#pragma GCC unroll 64
    for (int k = 0; k < n; k++)
        out[k] = t[k];
}

template <int n>
TOLVANE_IFMA_KARATSUBA_KERNEL void fixed_high_product(const __m512i* a, const __m512i* b, __m512i* out)
{
    __m512i t[n + 1];  // columns n - 1 to 2n - 1
#pragma GCC unroll 64
    for (int k = 0; k <= n; k++)
        t[k] = _mm512_setzero_si512();
#pragma GCC unroll 64
    for (int i = 0; i < n; i++) {
#pragma GCC unroll 64
        for (int j = n - 1 - i; j < n; j++) {
            t[i + j - (n - 1)] = _mm512_madd52lo_epu64(t[i + j - (n - 1)], a[i], b[j]);
            t[i + j - (n - 2)] = _mm512_madd52hi_epu64(t[i + j - (n - 2)], a[i], b[j]);
        }
    }
#pragma GCC unroll 64
    for (int k = 0; k < n - 1; k++)
        out[k] = _mm512_setzero_si512();
#pragma GCC unroll 64
    for (int k = 0; k <= n; k++)
        out[n - 1 + k] = t[k];
}

// The largest base case: a template per size up to it.
constexpr int FIXED_BASE_LIMBS = 24;

template <int... sizes>
struct fixed_base_table {
    using product_kernel = void (*)(const __m512i*, const __m512i*, __m512i*);
    using square_kernel = void (*)(const __m512i*, __m512i*);
    using middle_product_kernel = void (*)(const __m512i*, const __m512i*, __mmask8, __mmask8, __m512i*, int);
    using middle_square_kernel = void (*)(const __m512i*, __mmask8, __m512i*, int);
    static constexpr product_kernel products[] = {fixed_base_product<sizes + 1>...};
    static constexpr square_kernel squares[] = {fixed_base_square<sizes + 1>...};
    static constexpr middle_product_kernel middle_products[] = {fixed_middle_product<sizes + 1>...};
    static constexpr middle_square_kernel middle_squares[] = {fixed_middle_square<sizes + 1>...};
    static constexpr product_kernel low_products[] = {fixed_low_product<sizes + 1>...};
    static constexpr product_kernel high_products[] = {fixed_high_product<sizes + 1>...};
};

template <int... sizes>
constexpr fixed_base_table<sizes...> make_fixed_base_table(std::integer_sequence<int, sizes...>)
{
    return {};
}

using fixed_bases = decltype(make_fixed_base_table(std::make_integer_sequence<int, FIXED_BASE_LIMBS>()));

// t[0..2n-1] <- the columns of a b, schoolbook (bound 2n), n <= FIXED_BASE_LIMBS.
TOLVANE_IFMA_KARATSUBA_KERNEL void base_product(const __m512i* a, const __m512i* b, int n, __m512i* t)
{
    fixed_bases::products[n - 1](a, b, t);
}

// t[0..2n-1] <- the columns of a^2 (bound 2n + 2), n <= FIXED_BASE_LIMBS.
TOLVANE_IFMA_KARATSUBA_KERNEL void base_square(const __m512i* a, int n, __m512i* t)
{
    fixed_bases::squares[n - 1](a, t);
}

// Karatsuba's combination t[h..] += m - p0 - p2, in one pass over the
// halves of p0 = t[0..2h-1] = (low0, high0) and p2 = t[2h..2n-1] = (low2,
// high2; 2(n - h) columns, high2 shorter by two when n is odd), with the
// middle product m[0..2h] completed on the way by the carries' terms: sb
// in the lanes of carry_a and sa in those of carry_b, added to m[h..2h-1].
// Iteration j reads only the columns it writes, t[h + j] (= high0[j]) and
// t[2h + j] (= low2[j]), besides low0[j], high2[j] and m.  With d = high0 -
// low2 the two new columns are m_j + d - low0 and m_(h+j) - d - high2.
TOLVANE_IFMA_KARATSUBA_KERNEL void combine_column(__m512i* t, const __m512i* m, int h, int j, __m512i high2,
                                                  __mmask8 carry_a, const __m512i* sb, __mmask8 carry_b,
                                                  const __m512i* sa)
{
    const __m512i d = _mm512_sub_epi64(t[h + j], t[2 * h + j]);
    t[h + j] = _mm512_sub_epi64(_mm512_add_epi64(m[j], d), t[j]);
    __m512i upper = _mm512_sub_epi64(_mm512_sub_epi64(m[h + j], d), high2);
    upper = _mm512_mask_add_epi64(upper, carry_a, upper, sb[j]);
    t[2 * h + j] = _mm512_mask_add_epi64(upper, carry_b, upper, sa[j]);
}

TOLVANE_IFMA_KARATSUBA_KERNEL void combine(__m512i* t, const __m512i* m, int n, int h, __mmask8 carry_a,
                                           const __m512i* sb, __mmask8 carry_b, const __m512i* sa)
{
    const int high2_count = 2 * (n - h) - h;
    for (int j = 0; j < high2_count; j++)
        combine_column(t, m, h, j, t[3 * h + j], carry_a, sb, carry_b, sa);
    for (int j = high2_count; j < h; j++)
        combine_column(t, m, h, j, _mm512_setzero_si512(), carry_a, sb, carry_b, sa);
    t[3 * h] = _mm512_add_epi64(t[3 * h], m[2 * h]);
}

// combine and shrink in one pass: iteration j combines columns h + j and
// 2h + j as combine does, and shrinks them with t[j] and t[3h + j], the
// chains of the four quarters side by side; the first column of each
// quarter above the lowest takes the carry of the quarter below once that
// has been passed.  p2's high half has at least one column (n > 4), its
// last the top, which keeps its high bits.
TOLVANE_IFMA_KARATSUBA_KERNEL void combine_and_shrink(__m512i* t, const __m512i* m, int n, int h, __mmask8 carry_a,
                                                      const __m512i* sb, __mmask8 carry_b, const __m512i* sa)
{
    const int high2_count = 2 * (n - h) - h;
    const __m512i zero = _mm512_setzero_si512();
    __m512i carry0 = zero, carry1 = zero, carry2 = zero, carry3 = zero;
    for (int j = 0; j < h; j++) {
        const __m512i low0 = t[j], high2 = j < high2_count ? t[3 * h + j] : zero;
        const __m512i d = _mm512_sub_epi64(t[h + j], t[2 * h + j]);
        const __m512i middle = _mm512_sub_epi64(_mm512_add_epi64(m[j], d), low0);
        __m512i upper = _mm512_sub_epi64(_mm512_sub_epi64(m[h + j], d), high2);
        upper = _mm512_mask_add_epi64(upper, carry_a, upper, sb[j]);
        upper = _mm512_mask_add_epi64(upper, carry_b, upper, sa[j]);
        t[j] = shrink_step(low0, carry0);
        t[h + j] = shrink_step(middle, carry1);
        t[2 * h + j] = shrink_step(upper, carry2);
        if (j < high2_count) {
            const __m512i top = j == 0 ? _mm512_add_epi64(high2, m[2 * h]) : high2;
            t[3 * h + j] = j + 1 < high2_count ? shrink_step(top, carry3) : _mm512_add_epi64(top, carry3);
        }
    }
    t[h] = _mm512_add_epi64(t[h], carry0);
    t[2 * h] = _mm512_add_epi64(t[2 * h], carry1);
    t[3 * h] = _mm512_add_epi64(t[3 * h], carry2);
}

// Karatsuba's combination of a level from children of bounds b0, b2 and
// bm, shrunk on the way when its bound would be too large; returns the
// level's bound.
TOLVANE_IFMA_KARATSUBA_KERNEL int combine_level(__m512i* t, const __m512i* m, int n, int h, __mmask8 carry_a,
                                                const __m512i* sb, __mmask8 carry_b, const __m512i* sa, int b0,
                                                int b2, int bm)
{
    const int bound = (b0 > b2 ? b0 : b2) + bm + 2 + b0 + b2;
    if (bound <= NORMALIZED_ABOVE) {
        combine(t, m, n, h, carry_a, sb, carry_b, sa);
        return bound;
    }
    combine_and_shrink(t, m, n, h, carry_a, sb, carry_b, sa);
    return SHRUNK_BOUND;
}

// The bound of a combined level, shrunk when it is too large.
TOLVANE_IFMA_KARATSUBA_KERNEL int finish_level(__m512i* t, int n, int b0, int b2, int bm)
{
    const int bound = (b0 > b2 ? b0 : b2) + bm + 2 + b0 + b2;
    if (bound <= NORMALIZED_ABOVE)
        return bound;
    shrink(t, 2 * n);
    return SHRUNK_BOUND;
}

// t[0..2n-1] <- the columns of a b for normalized a, b of n limbs, schoolbook
// at or below base_limbs (4 to FIXED_BASE_LIMBS); returns the columns' bound.  scratch holds
// scratch_limbs(n, base_limbs) vectors.
TOLVANE_IFMA_KARATSUBA_FUNCTION int product(const __m512i* a, const __m512i* b, int n, __m512i* t,
                                            __m512i* scratch, int base_limbs)
{
    if (n <= base_limbs) {
        base_product(a, b, n, t);
        return 2 * n;
    }
    const int h = (n + 1) / 2, n1 = n - h;
    __m512i *sa = scratch, *sb = sa + h, *m = sb + h, *rest = m + 2 * h + 1;
    __m512i ca, cb;
    add_halves_of_two(a, b, h, n1, sa, sb, ca, cb);
    if (h <= base_limbs) {
        base_product(a, b, h, t);
        base_product(a + h, b + h, n1, t + 2 * h);
        fixed_bases::middle_products[h - 1](sa, sb, _mm512_test_epi64_mask(ca, ca), _mm512_test_epi64_mask(cb, cb),
                                            t, 2 * n1 - h);
        t[3 * h] = _mm512_add_epi64(t[3 * h], _mm512_and_si512(ca, cb));
        return finish_level(t, n, 2 * h, 2 * n1, 2 * h);
    }
    const int b0 = product(a, b, h, t, rest, base_limbs);
    const int b2 = product(a + h, b + h, n1, t + 2 * h, rest, base_limbs);
    const int bm = product(sa, sb, h, m, rest, base_limbs);
    // (ca B^h + sa)(cb B^h + sb) = sa sb + (ca sb + cb sa) B^h + ca cb B^(2h).
    const __mmask8 carry_a = _mm512_test_epi64_mask(ca, ca), carry_b = _mm512_test_epi64_mask(cb, cb);
    m[2 * h] = _mm512_and_si512(ca, cb);
    return combine_level(t, m, n, h, carry_a, sb, carry_b, sa, b0, b2, bm);
}

// t[0..2n-1] <- the columns of a^2, as product.
TOLVANE_IFMA_KARATSUBA_FUNCTION int square(const __m512i* a, int n, __m512i* t, __m512i* scratch, int base_limbs)
{
    if (n <= base_limbs) {
        base_square(a, n, t);
        return 2 * n + 2;
    }
    const int h = (n + 1) / 2, n1 = n - h;
    __m512i *sa = scratch, *m = sa + 2 * h, *rest = m + 2 * h + 1;
    const __m512i ca = add_halves(a, a + h, h, n1, sa);
    if (h <= base_limbs) {
        base_square(a, h, t);
        base_square(a + h, n1, t + 2 * h);
        fixed_bases::middle_squares[h - 1](sa, _mm512_test_epi64_mask(ca, ca), t, 2 * n1 - h);
        t[3 * h] = _mm512_add_epi64(t[3 * h], ca);
        return finish_level(t, n, 2 * h + 2, 2 * n1 + 2, 2 * h + 2);
    }
    const int b0 = square(a, h, t, rest, base_limbs);
    const int b2 = square(a + h, n1, t + 2 * h, rest, base_limbs);
    const int bm = square(sa, h, m, rest, base_limbs);
    // (ca B^h + sa)^2 = sa^2 + 2 ca sa B^h + ca B^(2h).
    const __mmask8 carry_a = _mm512_test_epi64_mask(ca, ca);
    m[2 * h] = ca;
    return combine_level(t, m, n, h, carry_a, sa, carry_a, sa, b0, b2, bm);
}

// Short products.  The reduction needs u = t (-q^-1) mod R, the low half
// of a product, and (t + u q)/R, whose low half is known; each is a short
// product that splits at k >= n/2 (m = n - k <= k; karatsuba_short::plan
// chooses k) into a full product of k limbs and two short products of m.
//
// The low half: a b mod B^n = a0 b0 + B^k (a1 b0' + a0' b1) mod B^n, with
// a = a0 + B^k a1 (a0 of k limbs, a1 of m) and a0', b0' the low m limbs of
// a0, b0, so that B^k (a1 b0' + a0' b1) mod B^n needs only the low m
// columns of each.  Every column is an exact signed 64-bit value, so
// columns at n or above may be left out: they are multiples of B^n.
//
// The high columns: the included pairs (i, j) of a b (both halves of a_i
// b_j) are every pair with i + j >= n - 1, each once, and some below:
// high_product(n) = a1' b1' B^(2m) + B^k (a0'' b1)_high + B^k (a1 b0'')_high
// with a1', b1' the top k limbs (i, j >= m), a0'', b0'' the low m limbs and
// a1, b1 the top m.  A pair with i + j >= n - 1 and i < m has j >= n - 1 -
// i >= k, and (i, j - k) is a pair of the m-limb product with i + (j - k)
// >= m - 1; likewise with j < m; the rest have i, j >= m.  The three sets are
// disjoint (i >= m; i < m and j >= k; j < m), so the sum Y of the included
// terms lies in [0, a b].
//
// Bounds: a full product's columns are at most NORMALIZED_ABOVE, a short
// product's too (below), so a level's columns are at most three times it,
// below 2^11 2^52; above NORMALIZED_ABOVE the level shrinks them to
// SHRUNK_BOUND: the high columns as `shrink` does (their value Y is in [0,
// B^(2n)), the premise of its top column's bound), the low columns with
// the top column's bits above 52 dropped (a multiple of B^n).

// Vectors of scratch that a short product of n limbs needs: the two
// short products of m limbs (2m columns each, the most a full product of
// k' < m writes) with their own scratch, after a full product of k < n:
// scratch(n) = max(scratch_limbs(k), 4m + scratch(m)) <= 4n +
// scratch_limbs(n), by induction, as m <= n/2 and scratch_limbs grows with n.
constexpr int short_scratch_limbs(int n, int base_limbs) { return 4 * n + scratch_limbs(n, base_limbs); }

static_assert(3 * NORMALIZED_ABOVE < 2048, "a short product's level must stay below 2^63");

// t[0..count-1] shrunk modulo B^count: as shrink, the top column's bits
// above 52 dropped.
TOLVANE_IFMA_KARATSUBA_KERNEL void shrink_low(__m512i* t, int count)
{
    __m512i carry = _mm512_setzero_si512();
    for (int k = 0; k < count; k++)
        t[k] = shrink_step(t[k], carry);
}

// A low short product's level of n limbs split at k: t[k..n-1] += s1 + s2
// (the low m = n - k columns of each), shrunk when the sum of the three
// bounds passes NORMALIZED_ABOVE; returns the level's bound.
TOLVANE_IFMA_KARATSUBA_KERNEL int finish_low_level(__m512i* t, int n, int k, const __m512i* s1, const __m512i* s2,
                                                   int bound)
{
    for (int j = 0; j < n - k; j++)
        t[k + j] = _mm512_add_epi64(t[k + j], _mm512_add_epi64(s1[j], s2[j]));
    if (bound <= NORMALIZED_ABOVE)
        return bound;
    shrink_low(t, n);
    return SHRUNK_BOUND;
}

// A high short product's level: the full product in t[2m..2n-1], the two
// short products s1, s2 (2m columns each) added at column k; columns below
// 2m hold no term of the full product, those below k none.
TOLVANE_IFMA_KARATSUBA_KERNEL int finish_high_level(__m512i* t, int n, int k, const __m512i* s1, const __m512i* s2,
                                                    int bound)
{
    const int m = n - k;
    for (int c = 0; c < k && c < 2 * m; c++)
        t[c] = _mm512_setzero_si512();
    for (int j = 0; j < 2 * m; j++) {
        const __m512i sum = _mm512_add_epi64(s1[j], s2[j]);
        t[k + j] = k + j < 2 * m ? sum : _mm512_add_epi64(t[k + j], sum);
    }
    if (bound <= NORMALIZED_ABOVE)
        return bound;
    shrink(t, 2 * n);
    return SHRUNK_BOUND;
}

// t[0..n-1] <- columns whose value is a b mod B^n, for normalized a, b (of
// n limbs, only the low n used); returns the columns' bound.  t holds 2n
// vectors, scratch short_scratch_limbs(n).
TOLVANE_IFMA_KARATSUBA_FUNCTION int low_product(const __m512i* a, const __m512i* b, int n, __m512i* t,
                                                __m512i* scratch, int base_limbs, const int* splits)
{
    if (n <= base_limbs) {
        fixed_bases::low_products[n - 1](a, b, t);
        return 2 * n;
    }
    const int k = splits[0], m = n - k;
    const int bound_full = product(a, b, k, t, scratch, base_limbs);
    __m512i *s1 = scratch, *s2 = s1 + 2 * m, *rest = s2 + 2 * m;
    const int bound1 = low_product(a + k, b, m, s1, rest, base_limbs, splits + 1);
    const int bound2 = low_product(a, b + k, m, s2, rest, base_limbs, splits + 1);
    return finish_low_level(t, n, k, s1, s2, bound_full + bound1 + bound2);
}

// t[0..2n-1] <- the columns of the included terms Y of a b (above) for
// normalized a, b of n limbs; returns the columns' bound.  scratch holds
// short_scratch_limbs(n).
TOLVANE_IFMA_KARATSUBA_FUNCTION int high_product(const __m512i* a, const __m512i* b, int n, __m512i* t,
                                                 __m512i* scratch, int base_limbs, const int* splits)
{
    if (n <= base_limbs) {
        fixed_bases::high_products[n - 1](a, b, t);
        return 2 * n;
    }
    const int k = splits[0], m = n - k;
    const int bound_full = product(a + m, b + m, k, t + 2 * m, scratch, base_limbs);
    __m512i *s1 = scratch, *s2 = s1 + 2 * m, *rest = s2 + 2 * m;
    const int bound1 = high_product(a, b + k, m, s1, rest, base_limbs, splits + 1);
    const int bound2 = high_product(a + k, b, m, s2, rest, base_limbs, splits + 1);
    return finish_high_level(t, n, k, s1, s2, bound_full + bound1 + bound2);
}

// The constants of one group's Montgomery arithmetic: L limbs, q and
// -q^-1 mod R (L limbs each), the base case's size, and the splits of the
// reduction's short products: the low half of L limbs and the high columns
// of L - 1 (see reduce).
struct modulus {
    int L;
    const __m512i* q;  // zero in limbs L to L + ifma_wide::PADDING_LIMBS - 1
    const __m512i* q_inverse;
    int base_limbs;
    const karatsuba_short::plan* low_plan;
    const karatsuba_short::plan* high_plan;
};

// The two plans of a modulus of L limbs.
inline karatsuba_short::plan low_plan_for(int L, int base_limbs)
{
    return karatsuba_short::plan_short_product(L, base_limbs, false);
}
inline karatsuba_short::plan high_plan_for(int L, int base_limbs)
{
    return karatsuba_short::plan_short_product(L - 1, base_limbs, true);
}

// Vectors of scratch that the Montgomery functions need: three double-width
// products and a short product's own scratch.
constexpr int montgomery_scratch_limbs(int L, int base_limbs) { return 6 * L + short_scratch_limbs(L, base_limbs); }

// uq[L-1..2L-1] += the pairs of u q with i = L - 1 or j = L - 1, both
// halves: the terms that the high columns of L - 1 limbs leave out above
// the pairs i + j >= L - 2.
TOLVANE_IFMA_KARATSUBA_KERNEL void add_top_pairs(const __m512i* u, const __m512i* q, int L, __m512i* uq)
{
    const __m512i u_top = u[L - 1], q_top = q[L - 1];
    for (int j = 0; j < L - 1; j++) {
        __m512i low = _mm512_madd52lo_epu64(uq[L - 1 + j], u_top, q[j]);
        __m512i high = _mm512_madd52hi_epu64(uq[L + j], u_top, q[j]);
        uq[L - 1 + j] = _mm512_madd52lo_epu64(low, q_top, u[j]);
        uq[L + j] = _mm512_madd52hi_epu64(high, q_top, u[j]);
    }
    uq[2 * L - 2] = _mm512_madd52lo_epu64(uq[2 * L - 2], u_top, q_top);
    uq[2 * L - 1] = _mm512_madd52hi_epu64(uq[2 * L - 1], u_top, q_top);
}

// out[0..L-1] <- ceil((t + Y)/R) normalized, in one sweep, for the columns
// t + Y (t's lower half normalized, every column below 2^62): the lower half normalized only for its carry into
// column L and whether it is zero.  With Y = u q - Z, 0 <= Z < R (see
// reduce), t + Y = (t + uq) - Z, and t + uq is a multiple of R, so t + Y is
// in ((t + uq) - R, t + uq]: its ceiling over R is (t + uq)/R, below 2q <
// R, which leaves no carry out of the top.
TOLVANE_IFMA_KARATSUBA_KERNEL void add_upper_half(const __m512i* t, const __m512i* uq, int L, __m512i* out)
{
    const __m512i mask = mask_vector();
    __m512i carry = _mm512_setzero_si512(), low_bits = carry;
    for (int k = 0; k < L; k++) {
        const __m512i v = _mm512_add_epi64(_mm512_add_epi64(uq[k], t[k]), carry);
        carry = _mm512_maskz_srai_epi64(0xFF, v, LIMB_BITS);
        low_bits = _mm512_or_si512(low_bits, _mm512_and_si512(v, mask));
    }
    carry = _mm512_mask_add_epi64(carry, _mm512_test_epi64_mask(low_bits, low_bits), carry, _mm512_set1_epi64(1));
    for (int k = L; k < 2 * L; k++) {
        const __m512i v = _mm512_add_epi64(_mm512_add_epi64(uq[k], t[k]), carry);
        carry = _mm512_maskz_srai_epi64(0xFF, v, LIMB_BITS);
        out[k - L] = _mm512_and_si512(v, mask);
    }
}

// out <- (t + u q)/R for the columns t[0..2L-1] of a value below qR, the
// lower half normalized (the upper half's columns as a product leaves
// them, at most NORMALIZED_ABOVE 2^52 and a carry), doubled when `twice`.  scratch: montgomery_scratch_limbs less the 2L of t.
//
// u is the low short product, normalized mod R.  Of u q only Y is formed:
// the high columns of the low L - 1 limbs of u and q (every pair i + j >=
// L - 2 there, some below) and the pairs with i or j = L - 1.  So Y holds
// every pair with i + j >= L - 2, and Z = u q - Y is a sum of some u_i q_j
// B^(i+j) at i + j <= L - 3, each in [0, B^2), at most L - 2 at each i + j:
// 0 <= Z < (L - 2) B^L/(B - 1) < B^L = R.
TOLVANE_IFMA_KARATSUBA_FUNCTION void reduce(const modulus& g, const __m512i* t, __m512i* out, bool twice,
                                            __m512i* scratch)
{
    const int L = g.L;
    __m512i *low = scratch, *uq = low + 2 * L, *rest = uq + 2 * L;
    low_product(t, g.q_inverse, L, low, rest, g.base_limbs, g.low_plan->k);
    normalize(low, L);  // u = low[0..L-1], the product mod R
    high_product(low, g.q, L - 1, uq, rest, g.base_limbs, g.high_plan->k);
    uq[2 * L - 2] = uq[2 * L - 1] = _mm512_setzero_si512();
    add_top_pairs(low, g.q, L, uq);
    add_upper_half(t, uq, L, out);
    if (twice)
        ifma_wide::double_limbs(out, L);
}

// a <- a^2 R^-1 mod q in [0, 2q), or twice that in [0, 4q), for a < 4q.
TOLVANE_IFMA_KARATSUBA_FUNCTION void mont_sqr(const modulus& g, __m512i* a, bool twice, __m512i* scratch)
{
    __m512i *t = scratch, *rest = t + 2 * g.L;
    square(a, g.L, t, rest, g.base_limbs);
    normalize_lower_half(t, g.L);
    reduce(g, t, a, twice, rest);
}

// out <- a b R^-1 mod q in [0, 2q) for a, b < 4q; out may be a or b.
TOLVANE_IFMA_KARATSUBA_FUNCTION void mont_mul(const modulus& g, const __m512i* a, const __m512i* b, __m512i* out,
                                             __m512i* scratch)
{
    __m512i *t = scratch, *rest = t + 2 * g.L;
    product(a, b, g.L, t, rest, g.base_limbs);
    normalize_lower_half(t, g.L);
    reduce(g, t, out, false, rest);
}

// a <- a R^-1 mod q, fully reduced, for a < 4q.
TOLVANE_IFMA_KARATSUBA_FUNCTION void from_montgomery(const modulus& g, __m512i* a, __m512i* scratch)
{
    __m512i *t = scratch, *rest = t + 2 * g.L;
    for (int k = 0; k < 2 * g.L; k++)
        t[k] = k < g.L ? a[k] : _mm512_setzero_si512();
    reduce(g, t, a, false, rest);
}

}  // namespace ifma_karatsuba
#endif
