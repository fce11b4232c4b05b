// Fixed-size Montgomery arithmetic on W 64-bit words (W = 2 to 10), the
// kernels of the multi-word engine.  Every loop runs over the compile-time W
// and is unrolled, so each carry chain becomes straight-line code.
//
// Residues are kept lazily in [0, 2q) with R = 2^(64W) and 4q < R: the
// product of two such residues, ab < 4q^2 < qR, reduces to
// (ab + uq)/R < 2q, so no product needs a final subtraction.  Only the
// comparisons at the end of a test reduce fully.
#pragma once

#include <cstdint>

#include "limbs/limb_array.h"
#include "state/debug_assert.h"

#define TOLVANE_KERNEL inline __attribute__((always_inline))

namespace multiword {

// out[0..W-1] <- a b R^-1 mod q in [0, 2q), for a, b < 2q and 4q < R
// (CIOS: each row adds a_i b and u q, then drops the zero low word);
// q_inverse is -q^-1 mod 2^64 (negated_word_inverse).
// out may be a or b.  2W^2 + W products of 64 x 64 -> 128 bits.
template <int W>
TOLVANE_KERNEL void mont_mul(const uint64_t* a, const uint64_t* b, const uint64_t* q,
                             uint64_t q_inverse, uint64_t* out)
{
    uint64_t t[W] = {};
    for (int i = 0; i < W; i++) {
        // t + a_i b < R + 2^64 2q: W words and a top word.
        uint64_t c = 0;
        for (int j = 0; j < W; j++) {
            const uint128 s = static_cast<uint128>(a[i]) * b[j] + t[j] + c;  // < 2^128
            t[j] = static_cast<uint64_t>(s);
            c = static_cast<uint64_t>(s >> 64);
        }
        const uint64_t top = c;
        const uint64_t u = t[0] * q_inverse;  // t_0 + u q_0 = 0 mod 2^64
        uint128 s = static_cast<uint128>(u) * q[0] + t[0];
        c = static_cast<uint64_t>(s >> 64);
        for (int j = 1; j < W; j++) {
            s = static_cast<uint128>(u) * q[j] + t[j] + c;
            t[j - 1] = static_cast<uint64_t>(s);
            c = static_cast<uint64_t>(s >> 64);
        }
        // The row's value stays below 3q < R, so top + c fits one word.
        t[W - 1] = top + c;
    }
    for (int j = 0; j < W; j++)
        out[j] = t[j];
}

// out[0..W-1] <- a^2 R^-1 mod q in [0, 2q), for a < 2q and 4q < R: the
// square in 2W words (W(W-1)/2 cross products, doubled, plus W squares),
// then W rows of reduction whose carries are added at the end.
// W(3W+1)/2 + W products; out may be a.
template <int W>
TOLVANE_KERNEL void mont_sqr(const uint64_t* a, const uint64_t* q, uint64_t q_inverse,
                             uint64_t* out)
{
    // For two words the saved product does not pay for the doubling pass and
    // the owed carries: the plain product a a runs faster (W = 3 gains
    // nothing; bench/multiword_bench.cpp).
    if constexpr (W == 2) {
        mont_mul<W>(a, a, q, q_inverse, out);
        return;
    }
    uint64_t t[2 * W] = {};
    for (int i = 0; i < W - 1; i++) {
        uint64_t c = 0;
        for (int j = i + 1; j < W; j++) {
            const uint128 s = static_cast<uint128>(a[i]) * a[j] + t[i + j] + c;
            t[i + j] = static_cast<uint64_t>(s);
            c = static_cast<uint64_t>(s >> 64);
        }
        t[i + W] = c;
    }
    // Double the cross products (their sum is below a^2 / 2 < 2^(128W-1)).
    t[2 * W - 1] = t[2 * W - 2] >> 63;
    for (int k = 2 * W - 2; k > 0; k--)
        t[k] = (t[k] << 1) | (t[k - 1] >> 63);
    t[0] = 0;
    uint64_t c = 0;
    for (int i = 0; i < W; i++) {
        const uint128 d = static_cast<uint128>(a[i]) * a[i];
        uint128 s = static_cast<uint128>(t[2 * i]) + static_cast<uint64_t>(d) + c;
        t[2 * i] = static_cast<uint64_t>(s);
        s = static_cast<uint128>(t[2 * i + 1]) + static_cast<uint64_t>(d >> 64) +
            static_cast<uint64_t>(s >> 64);
        t[2 * i + 1] = static_cast<uint64_t>(s);
        c = static_cast<uint64_t>(s >> 64);
    }
    // Row i clears word i and owes its carry to word i + W.
    uint64_t owed[W];
    for (int i = 0; i < W; i++) {
        const uint64_t u = t[i] * q_inverse;
        uint64_t k = 0;
        for (int j = 0; j < W; j++) {
            const uint128 s = static_cast<uint128>(u) * q[j] + t[i + j] + k;
            t[i + j] = static_cast<uint64_t>(s);
            k = static_cast<uint64_t>(s >> 64);
        }
        owed[i] = k;
    }
    // (a^2 + U q)/R < 2q < R: the sum cannot carry out.
    c = 0;
    for (int i = 0; i < W; i++) {
        const uint128 s = static_cast<uint128>(t[W + i]) + owed[i] + c;
        out[i] = static_cast<uint64_t>(s);
        c = static_cast<uint64_t>(s >> 64);
    }
}

// Whether a < b, for the debug-only checks of the residues' bounds.
template <int W>
inline bool words_below(const uint64_t* a, const uint64_t* b)
{
    for (int j = W - 1; j >= 0; j--)
        if (a[j] != b[j])
            return a[j] < b[j];
    return false;
}

// v <- 2v mod q in [0, 2q), for v < 2q and 4q < R (2v < R fits W words);
// twice_q is 2q.  Branch-free: the difference 2v - 2q is kept unless it
// borrows.
template <int W>
TOLVANE_KERNEL void mod_double(uint64_t* v, const uint64_t* twice_q)
{
    TOLVANE_ASSERT((words_below<W>(v, twice_q)));
    uint64_t d[W], s[W];
    for (int j = W - 1; j > 0; j--)
        s[j] = (v[j] << 1) | (v[j - 1] >> 63);
    s[0] = v[0] << 1;
    uint64_t borrow = 0;
    for (int j = 0; j < W; j++) {
        const uint128 x = static_cast<uint128>(s[j]) - twice_q[j] - borrow;
        d[j] = static_cast<uint64_t>(x);
        borrow = static_cast<uint64_t>(x >> 64) & 1;
    }
    const uint64_t keep_sum = 0 - borrow;  // all ones when 2v < 2q
    for (int j = 0; j < W; j++)
        v[j] = (s[j] & keep_sum) | (d[j] & ~keep_sum);
}

// v <- v mod q, for v < 2q: subtract q unless that borrows.
template <int W>
TOLVANE_KERNEL void reduce_fully(uint64_t* v, const uint64_t* q)
{
    uint64_t d[W];
    uint64_t borrow = 0;
    for (int j = 0; j < W; j++) {
        const uint128 x = static_cast<uint128>(v[j]) - q[j] - borrow;
        d[j] = static_cast<uint64_t>(x);
        borrow = static_cast<uint64_t>(x >> 64) & 1;
    }
    const uint64_t keep = 0 - borrow;
    for (int j = 0; j < W; j++)
        v[j] = (v[j] & keep) | (d[j] & ~keep);
    TOLVANE_ASSERT((words_below<W>(v, q)));  // fails for a v of 2q or more
}

template <int W>
TOLVANE_KERNEL bool words_equal(const uint64_t* a, const uint64_t* b)
{
    uint64_t diff = 0;
    for (int j = 0; j < W; j++)
        diff |= a[j] ^ b[j];
    return diff == 0;
}

}  // namespace multiword
