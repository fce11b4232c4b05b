// Montgomery arithmetic for eight wide candidates at once in the 52-bit
// lanes of AVX-512 IFMA, for a number of limbs L known at run time, and a
// square unrolled in full for L known when compiled (tens of limbs: the
// residues live in L1, not in registers).  Limb k of the candidate in lane
// l is lane l of vector k, as in fast/ifma_kernels.h, and so are the rules:
// R = 2^(52L) > 16q, residues below 4q, the product of two of them reduced
// below 2q, so a squaring may be doubled once.
//
// The products are scanned by columns, four at a time (eight in the
// unrolled square): column k gathers the low halves of the products
// a_i b_j with i + j = k and the high halves of those with i + j = k - 1,
// and the reduction's u_i q_j in the same way, where u_k = -t_k q^-1 mod
// 2^52 is known once column k is complete.  Each column sum stays in
// 64-bit accumulators: at most 4L + 2 terms below 2^52 and a carry, below
// 2^64 for L < 1000 (doubled, for L <= MAX_LIMBS).
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "fast/ifma_kernels.h"

#define TOLVANE_IFMA_WIDE_KERNEL inline __attribute__((always_inline, target("avx512f,avx512ifma")))
// A block of the reduction, out of line under the sanitizers: g++ takes
// tens of seconds over the unrolled kernels' blocks there, and the checks
// are the same.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVANE_IFMA_WIDE_BLOCK __attribute__((noinline, target("avx512f,avx512ifma")))
#else
#define TOLVANE_IFMA_WIDE_BLOCK TOLVANE_IFMA_WIDE_KERNEL
#endif

namespace ifma_wide {

using ifma::LIMB_BITS;
using ifma::LIMB_MASK;

// The largest residue the kernels take, in limbs (the candidates of 128
// words need 158).
constexpr int MAX_LIMBS = 160;

TOLVANE_IFMA_WIDE_KERNEL int max_of(int a, int b) { return a > b ? a : b; }
TOLVANE_IFMA_WIDE_KERNEL int min_of(int a, int b) { return a < b ? a : b; }

// out <- 2 out for out < R / 2 normalized, carries propagated.
TOLVANE_IFMA_WIDE_KERNEL void double_limbs(__m512i* out, int L)
{
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(LIMB_MASK));
    __m512i carry = _mm512_setzero_si512();
    for (int k = 0; k < L; k++) {
        const __m512i v = _mm512_add_epi64(_mm512_add_epi64(out[k], out[k]), carry);
        carry = ifma::limb_carry(v);
        out[k] = _mm512_and_si512(v, mask);
    }
}

// Products and their reduction by blocks of four columns k..k+3: each
// limb x_i loaded once serves the four columns (lo into column k + j, hi
// into column k + j + 1, eight independent accumulators), so a block costs
// about one load per four products.  Terms whose other index runs past the
// top limb read the zeros above it (PADDING_LIMBS), so that the blocks'
// loops need no ragged edges; the kernels unrolled for one L (`exact`)
// leave those terms out instead.
constexpr int COLUMNS_PER_BLOCK = 4;
constexpr int PADDING_LIMBS = COLUMNS_PER_BLOCK - 1;
constexpr int PADDED_LIMBS = MAX_LIMBS + PADDING_LIMBS;

// The zeros above the top limb that mont_sqr reads.
TOLVANE_IFMA_WIDE_KERNEL void clear_padding(__m512i* v, int L)
{
    for (int k = L; k < L + PADDING_LIMBS; k++)
        v[k] = _mm512_setzero_si512();
}

// The blocks of the kernels unrolled for one L are twice as wide: sixteen
// chains of accumulators rather than eight, which the products' latency
// leaves room for.
constexpr int UNROLLED_COLUMNS_PER_BLOCK = 2 * COLUMNS_PER_BLOCK;

template <int width>
struct column_block {
    __m512i low[width], high[width];
};

// What passes from a block of w columns to the next: the high halves the
// block gathered for column k + w (with the carry of column k + w - 1
// where that is below L), and the carry of column k + w - 1 from L on,
// where the columns are the result's limbs.
struct block_link {
    __m512i spill, carry;
};

// Adds lo(x_i y_(k+j-i)) to column k + j and hi to k + j + 1 for one i,
// y_row = y + k - i; `exact` leaves out the terms whose y index is L or
// more (j >= room, room = L - k + i).
template <bool exact, int width>
TOLVANE_IFMA_WIDE_KERNEL void gather_row(column_block<width>& c, __m512i xi, const __m512i* y_row, int room)
{
#pragma GCC unroll 8
    for (int j = 0; j < width; j++) {
        if (exact && j >= room)
            continue;
        c.low[j] = _mm512_madd52lo_epu64(c.low[j], xi, y_row[j]);
        c.high[j] = _mm512_madd52hi_epu64(c.high[j], xi, y_row[j]);
    }
}

// Row i's terms for i in [first, last]: unrolled in full where k and L are
// known when compiled (`exact`), a loop over the padded rows otherwise.
template <bool exact, int width>
TOLVANE_IFMA_WIDE_KERNEL void gather_block(column_block<width>& c, const __m512i* x, const __m512i* y, int k, int first,
                                           int last, int L)
{
    if constexpr (exact) {
#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 64
#endif
        for (int i = first; i <= last; i++)
            gather_row<true, width>(c, x[i], y + k - i, L - k + i);
    } else {
        const __m512i* y_row = y + k - first;  // y_(k-i), walking down as i walks up
        for (const __m512i *xi = x + first, *end = x + last; xi <= end; xi++, y_row--)
            gather_row<false, width>(c, *xi, y_row, width);
    }
}

template <bool exact, int width>
TOLVANE_IFMA_WIDE_KERNEL void add_product(column_block<width>& c, int j, const __m512i* x, int i, const __m512i* y,
                                          int r, int L)
{
    if (exact && (i >= L || r >= L))
        return;
    c.low[j] = _mm512_madd52lo_epu64(c.low[j], x[i], y[r]);
    c.high[j] = _mm512_madd52hi_epu64(c.high[j], x[i], y[r]);
}

// The square's terms of columns k..k+w-1 (k = 2m, a multiple of the width
// w): the cross products a_i a_(c-i), i < c - i, once, doubled, then the
// squares a_i^2 in columns 2i.  i <= m - 1 serves all the block's columns;
// the pairs from i = m + s on are the block's own, in columns k + j for
// j > 2s (for w = 4: (m, m+1) in k + 1, (m, m+2) in k + 2, (m, m+3) and
// (m+1, m+2) in k + 3).
template <bool exact, int width>
TOLVANE_IFMA_WIDE_KERNEL void square_block(column_block<width>& c, const __m512i* a, int k, int L)
{
    const int m = k / 2;
    gather_block<exact>(c, a, a, k, max_of(0, k - L + 1), m - 1, L);
#pragma GCC unroll 8
    for (int s = 0; 2 * s + 1 < width; s++)
#pragma GCC unroll 8
        for (int j = 2 * s + 1; j < width; j++)
            add_product<exact>(c, j, a, m + s, a, m + j - s, L);
#pragma GCC unroll 8
    for (int j = 0; j < width; j++) {
        c.low[j] = _mm512_add_epi64(c.low[j], c.low[j]);
        c.high[j] = _mm512_add_epi64(c.high[j], c.high[j]);
    }
#pragma GCC unroll 8
    for (int s = 0; 2 * s < width; s++)
        add_product<exact>(c, 2 * s, a, m + s, a, m + s, L);
}

// The terms a_i b_(c-i) of columns c = k..k+w-1: i <= k serves all the
// block's columns; i = k + s, 0 < s < w, only columns k + s and above.
template <bool exact, int width>
TOLVANE_IFMA_WIDE_KERNEL void product_block(column_block<width>& c, const __m512i* a, const __m512i* b, int k, int L)
{
    gather_block<exact>(c, a, b, k, max_of(0, k - L + 1), min_of(k, L - 1), L);
    if (k + 1 >= L)
        return;
#pragma GCC unroll 8
    for (int s = 1; s < width; s++)
#pragma GCC unroll 8
        for (int j = s; j < width; j++)
            add_product<exact>(c, j, a, k + s, b, j - s, L);
}

// Finishes columns k..k+w-1 given all their terms but those of the block's
// own digits.  Column c = k + j sums low[j] and the high halves gathered
// for it (the link's spill for j = 0).  Below L it gets its digit
// u_c = t_c (-q^-1) mod 2^52 and the terms u_c q_1.. for the block's later
// columns, u_c q_0 into column c + 1's high halves; the low term of u_c q_0
// is not formed: it only clears t_c's low 52 bits, so the carry is
// ceil(t_c / 2^52) = (t_c + 2^52 - 1) >> 52, found beside the digit rather
// than after its product.  So the digits' chain runs through one digit
// and one product per column.  From column L on, each column is a limb of
// the result with the carry from the one below; in the lanes of `doubling`
// (all ones there) its own terms count twice, column L's with the carry of
// column L - 1 among them: 2X from the columns of X, each below
// 2(4L + 2) 2^52 + 2^52, below 2^64 for L <= MAX_LIMBS.
template <bool exact, int width>
TOLVANE_IFMA_WIDE_KERNEL void finish_block(column_block<width>& c, block_link& link, const __m512i* q,
                                           __m512i q_inverse, __m512i* u, __m512i* out, int k, int L,
                                           __m512i doubling)
{
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(LIMB_MASK));
    __m512i high[width + 1];  // the high halves into column k + j
    high[0] = link.spill;
#pragma GCC unroll 8
    for (int j = 0; j < width; j++)
        high[j + 1] = c.high[j];
#pragma GCC unroll 8
    for (int j = 0; j < width; j++) {
        const int column = k + j;
        const __m512i total = _mm512_add_epi64(c.low[j], high[j]);
        if (column < L) {
            const __m512i digit = _mm512_madd52lo_epu64(_mm512_setzero_si512(), total, q_inverse);
            u[column] = digit;
            const __m512i carry = ifma::limb_carry(_mm512_add_epi64(total, mask));
            high[j + 1] = _mm512_add_epi64(high[j + 1], carry);
#pragma GCC unroll 8
            for (int t = 0; j + t < width; t++) {
                if (t > 0)
                    c.low[j + t] = _mm512_madd52lo_epu64(c.low[j + t], digit, q[t]);
                high[j + t + 1] = _mm512_madd52hi_epu64(high[j + t + 1], digit, q[t]);
            }
        } else if (column < 2 * L) {
            const __m512i sum = _mm512_add_epi64(total, link.carry);
            const __m512i v = _mm512_add_epi64(sum, _mm512_and_si512(total, doubling));
            link.carry = ifma::limb_carry(v);
            out[column - L] = _mm512_and_si512(v, mask);
        }
    }
    link.spill = high[width];
}

// Where a block's own terms come from: the square of a, the product a b,
// or the normalized columns a[0..2L-1] of a product made elsewhere.
enum class block_terms { square, product, given_columns };

// Block k: its own terms, those of the digits found before it (u[0..k-1]),
// then its own digits.
template <block_terms terms, bool exact, int width>
TOLVANE_IFMA_WIDE_BLOCK void montgomery_block(const __m512i* a, const __m512i* b, const __m512i* q,
                                               __m512i q_inverse, __m512i* out, __m512i* u, int k, int L,
                                               __m512i doubling, block_link& link)
{
    column_block<width> c;
#pragma GCC unroll 8
    for (int j = 0; j < width; j++) {
        c.high[j] = _mm512_setzero_si512();
        if constexpr (terms == block_terms::given_columns)
            c.low[j] = k + j < 2 * L ? a[k + j] : _mm512_setzero_si512();
        else
            c.low[j] = _mm512_setzero_si512();
    }
    if constexpr (terms == block_terms::square)
        square_block<exact>(c, a, k, L);
    else if constexpr (terms == block_terms::product)
        product_block<exact>(c, a, b, k, L);
    gather_block<exact>(c, u, q, k, max_of(0, k - L + 1), min_of(k - 1, L - 1), L);
    finish_block<exact>(c, link, q, q_inverse, u, out, k, L, doubling);
}

// out <- t R^-1 mod q for t = a^2, a b or the given columns (t < 16q^2),
// in [0, 2q), doubled in the lanes of `doubling`: the blocks in order.
// Column 2L - 1's carry is zero: the result is below 4q < R.  out may be
// a for the square (block k reads limbs from k - L + 1 on, after the
// blocks before it wrote limbs up to k - L - 1), not otherwise.
template <block_terms terms>
TOLVANE_IFMA_WIDE_KERNEL void reduce_by_blocks(const __m512i* a, const __m512i* b, const __m512i* q,
                                               __m512i q_inverse, __m512i* out, __m512i* u, int L, __m512i doubling)
{
    block_link link = {_mm512_setzero_si512(), _mm512_setzero_si512()};
    for (int k = 0; k < 2 * L; k += COLUMNS_PER_BLOCK)
        montgomery_block<terms, false, COLUMNS_PER_BLOCK>(a, b, q, q_inverse, out, u, k, L, doubling, link);
}

// A block of the unrolled kernels, then a barrier to the compiler's
// scheduling: left free, clang interleaves the blocks' loads and runs out
// of registers; the processor overlaps the blocks by itself.
template <block_terms terms>
TOLVANE_IFMA_WIDE_KERNEL void fenced_block(const __m512i* a, const __m512i* b, const __m512i* q, __m512i q_inverse,
                                           __m512i* out, __m512i* u, int k, int L, __m512i doubling, block_link& link)
{
    montgomery_block<terms, true, UNROLLED_COLUMNS_PER_BLOCK>(a, b, q, q_inverse, out, u, k, L, doubling, link);
    asm volatile("" ::: "memory");
}

// The same for L known when compiled, every block unrolled in full.
template <block_terms terms, int L, int... blocks>
TOLVANE_IFMA_WIDE_KERNEL void reduce_by_fixed_blocks(std::integer_sequence<int, blocks...>, const __m512i* a,
                                                     const __m512i* b, const __m512i* q, __m512i q_inverse,
                                                     __m512i* out, __m512i* u, __m512i doubling)
{
    block_link link = {_mm512_setzero_si512(), _mm512_setzero_si512()};
    (fenced_block<terms>(a, b, q, q_inverse, out, u, UNROLLED_COLUMNS_PER_BLOCK * blocks, L, doubling, link), ...);
}

// out <- t R^-1 mod q in [0, 2q) (reduce_by_blocks); out must not be a or b.
template <block_terms terms>
TOLVANE_IFMA_WIDE_KERNEL void montgomery_by_blocks(const __m512i* a, const __m512i* b, const __m512i* q,
                                                   __m512i q_inverse, __m512i* out, __m512i* u, int L)
{
    reduce_by_blocks<terms>(a, b, q, q_inverse, out, u, L, _mm512_setzero_si512());
}

// out <- a b R^-1 mod q in [0, 2q) for a, b < 4q; out must not be a or b.
// a, b and q are zero in limbs L to L + PADDING_LIMBS - 1.
TOLVANE_IFMA_WIDE_KERNEL void mont_mul(const __m512i* a, const __m512i* b, const __m512i* q, __m512i q_inverse,
                                       __m512i* out, int L)
{
    __m512i u[MAX_LIMBS];
    montgomery_by_blocks<block_terms::product>(a, b, q, q_inverse, out, u, L);
}

// All ones where a square is to be doubled.
TOLVANE_IFMA_WIDE_KERNEL __m512i doubling_lanes(bool twice)
{
    return _mm512_set1_epi64(twice ? -1 : 0);
}

// a <- a^2 R^-1 mod q in [0, 2q), or twice that in [0, 4q) in the lanes
// of `doubling`, for a < 4q.  a and q are zero in limbs L to
// L + PADDING_LIMBS - 1.
TOLVANE_IFMA_WIDE_KERNEL void mont_sqr(__m512i* a, const __m512i* q, __m512i q_inverse, int L, __m512i doubling)
{
    __m512i u[MAX_LIMBS];
    reduce_by_blocks<block_terms::square>(a, a, q, q_inverse, a, u, L, doubling);
}


// The same for L known when compiled, doubled in the lanes of `doubling`
// (so that the ladder picks no kernel by its exponent's bits); a and q
// need no padding.
template <int L>
TOLVANE_IFMA_WIDE_KERNEL void fixed_mont_sqr(__m512i* a, const __m512i* q, __m512i q_inverse, __m512i doubling)
{
    constexpr int blocks = (2 * L + UNROLLED_COLUMNS_PER_BLOCK - 1) / UNROLLED_COLUMNS_PER_BLOCK;
    __m512i u[L];
    reduce_by_fixed_blocks<block_terms::square, L>(std::make_integer_sequence<int, blocks>(), a, a, q, q_inverse, a, u,
                                                   doubling);
}

// v <- 2v mod q for v < q (fast/ifma_kernels.h's mod_double at run-time L).
TOLVANE_IFMA_WIDE_KERNEL void mod_double(__m512i* v, const __m512i* q, int L)
{
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(LIMB_MASK));
    __m512i difference[MAX_LIMBS], sum[MAX_LIMBS];
    __m512i borrow = _mm512_setzero_si512(), carry = _mm512_setzero_si512();
    __m512i top = _mm512_setzero_si512();  // the top limb of 2v - q, its sign unmasked
    for (int k = 0; k < L; k++) {
        const __m512i twice = _mm512_add_epi64(v[k], v[k]);
        const __m512i d = _mm512_add_epi64(_mm512_sub_epi64(twice, q[k]), borrow);
        const __m512i s = _mm512_add_epi64(twice, carry);
        borrow = _mm512_maskz_srai_epi64(0xFF, d, LIMB_BITS);  // -1, 0 or 1
        carry = ifma::limb_carry(s);
        difference[k] = k < L - 1 ? _mm512_and_si512(d, mask) : d;
        sum[k] = k < L - 1 ? _mm512_and_si512(s, mask) : s;
        top = d;
    }
    const __mmask8 below_q = _mm512_cmplt_epi64_mask(top, _mm512_setzero_si512());
    for (int k = 0; k < L; k++)
        v[k] = _mm512_mask_blend_epi64(below_q, difference[k], sum[k]);
}

// a <- a R^-1 mod q, fully reduced, for a < 4q (as ifma::from_montgomery):
// the product with 1.  a and q are zero in limbs L to L + PADDING_LIMBS - 1.
TOLVANE_IFMA_WIDE_KERNEL void from_montgomery(__m512i* a, const __m512i* q, __m512i q_inverse, int L)
{
    __m512i one[PADDED_LIMBS], out[MAX_LIMBS];
    for (int k = 0; k < L + PADDING_LIMBS; k++)
        one[k] = _mm512_set1_epi64(k == 0 ? 1 : 0);
    mont_mul(a, one, q, q_inverse, out, L);
    for (int k = 0; k < L; k++)
        a[k] = out[k];
}

// The lanes where a = b, for normalized limbs.
TOLVANE_IFMA_WIDE_KERNEL __mmask8 lanes_equal(const __m512i* a, const __m512i* b, int L)
{
    __mmask8 equal = 0xFF;
    for (int k = 0; k < L; k++)
        equal &= _mm512_cmpeq_epi64_mask(a[k], b[k]);
    return equal;
}

}  // namespace ifma_wide
#endif
