// Montgomery arithmetic for eight candidates at once in the 52-bit lanes of
// AVX-512 IFMA: vpmadd52luq / vpmadd52huq add the low or the high 52 bits of
// the 104-bit product of two 52-bit limbs to a 64-bit accumulator, in each
// of eight lanes.  A residue of L limbs is L vectors, limb k of candidate l
// in lane l of vector k.
//
// R = 2^(52L) with 16q < R.  Residues stay lazy: a product of a, b < 4q is
// (ab + Uq)/R < 16q^2/R + q < 2q, so a product's result may be doubled once
// (into [0, 4q), below R) and still be an operand.  The x ladder's squaring
// and modular doubling are therefore one kernel: square, reduce, double the
// accumulators before the carries are propagated.
//
// Accumulators never overflow: a column of the product gathers at most 2L
// terms below 2^52 (doubled for the cross products), the reduction another
// 2L and a carry, far below 2^64 for L <= 5.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

#define TOLVANE_IFMA_KERNEL inline __attribute__((always_inline, target("avx512f,avx512ifma")))

namespace ifma {

constexpr int LIMB_BITS = 52;
constexpr uint64_t LIMB_MASK = (uint64_t{1} << LIMB_BITS) - 1;
constexpr int LANES = 8;

// Limbs for the candidates of W 64-bit words (4q < 2^(64W)): the least L
// with 2^(52L) >= 2^(64W + 2) > 16q.
constexpr int limbs_for(int words) { return (64 * words + 2 + LIMB_BITS - 1) / LIMB_BITS; }

// v >> 52 in every lane.  The zero-masking form with all lanes set is the
// same instruction; g++ 12 sees the pass-through operand of the plain form
// as used uninitialized.
TOLVANE_IFMA_KERNEL __m512i limb_carry(__m512i v) { return _mm512_maskz_srli_epi64(0xFF, v, LIMB_BITS); }

// Montgomery reduction of the 2L accumulators t of a product below 16q^2:
// row i adds u_i q with u_i = -t_i q^-1 mod 2^52, which clears the low 52
// bits of column i, whose remaining bits carry into column i + 1.  Then
// out = t[L..2L-1] (times two when `twice`), carries propagated so that each
// limb is below 2^52; q_inverse is -q^-1 mod 2^52 in every lane.
template <int L, bool twice>
TOLVANE_IFMA_KERNEL void reduce(__m512i* t, const __m512i* q, __m512i q_inverse, __m512i* out)
{
    const __m512i zero = _mm512_setzero_si512();
    for (int i = 0; i < L; i++) {
        const __m512i u = _mm512_madd52lo_epu64(zero, t[i], q_inverse);
        for (int j = 0; j < L; j++) {
            t[i + j] = _mm512_madd52lo_epu64(t[i + j], u, q[j]);
            t[i + j + 1] = _mm512_madd52hi_epu64(t[i + j + 1], u, q[j]);
        }
        t[i + 1] = _mm512_add_epi64(t[i + 1], limb_carry(t[i]));
    }
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(LIMB_MASK));
    if constexpr (twice)
        for (int k = L; k < 2 * L; k++)
            t[k] = _mm512_add_epi64(t[k], t[k]);
    for (int k = L; k < 2 * L - 1; k++) {
        t[k + 1] = _mm512_add_epi64(t[k + 1], limb_carry(t[k]));
        out[k - L] = _mm512_and_si512(t[k], mask);
    }
    out[L - 1] = t[2 * L - 1];  // below 2^52: the result is below 4q < R
}

// out <- a b R^-1 mod q in [0, 2q) for a, b < 4q; out may be a or b.
template <int L>
TOLVANE_IFMA_KERNEL void mont_mul(const __m512i* a, const __m512i* b, const __m512i* q, __m512i q_inverse,
                                  __m512i* out)
{
    __m512i t[2 * L];
    for (int k = 0; k < 2 * L; k++)
        t[k] = _mm512_setzero_si512();
    for (int i = 0; i < L; i++)
        for (int j = 0; j < L; j++) {
            t[i + j] = _mm512_madd52lo_epu64(t[i + j], a[i], b[j]);
            t[i + j + 1] = _mm512_madd52hi_epu64(t[i + j + 1], a[i], b[j]);
        }
    reduce<L, false>(t, q, q_inverse, out);
}

// a <- a^2 R^-1 mod q in [0, 2q), or twice that in [0, 4q) when `twice`,
// for a < 4q: the cross products once, doubled, then the squares.
template <int L, bool twice>
TOLVANE_IFMA_KERNEL void mont_sqr(__m512i* a, const __m512i* q, __m512i q_inverse)
{
    __m512i t[2 * L];
    for (int k = 0; k < 2 * L; k++)
        t[k] = _mm512_setzero_si512();
    for (int i = 0; i < L; i++)
        for (int j = i + 1; j < L; j++) {
            t[i + j] = _mm512_madd52lo_epu64(t[i + j], a[i], a[j]);
            t[i + j + 1] = _mm512_madd52hi_epu64(t[i + j + 1], a[i], a[j]);
        }
    for (int k = 1; k < 2 * L; k++)
        t[k] = _mm512_add_epi64(t[k], t[k]);
    for (int i = 0; i < L; i++) {
        t[2 * i] = _mm512_madd52lo_epu64(t[2 * i], a[i], a[i]);
        t[2 * i + 1] = _mm512_madd52hi_epu64(t[2 * i + 1], a[i], a[i]);
    }
    reduce<L, twice>(t, q, q_inverse, a);
}

// The limbs of a[0..words-1] (a < 2^(52L)).
inline void words_to_limbs(const uint64_t* a, int words, uint64_t* limbs, int L)
{
    for (int k = 0; k < L; k++) {
        const int bit = k * LIMB_BITS, word = bit / 64, shift = bit % 64;
        uint64_t v = word < words ? a[word] >> shift : 0;
        if (shift > 64 - LIMB_BITS && word + 1 < words)
            v |= a[word + 1] << (64 - shift);
        limbs[k] = v & LIMB_MASK;
    }
}

template <int W, int L>
inline void words_to_limbs(const uint64_t* a, uint64_t* limbs)
{
    words_to_limbs(a, W, limbs, L);
}

// a <- a R^-1 mod q, fully reduced, for a < 4q: (a + Uq)/R < q + 4q/R,
// and the result is not q as a is a unit modulo q.
template <int L>
TOLVANE_IFMA_KERNEL void from_montgomery(__m512i* a, const __m512i* q, __m512i q_inverse)
{
    __m512i t[2 * L];
    for (int k = 0; k < 2 * L; k++)
        t[k] = k < L ? a[k] : _mm512_setzero_si512();
    reduce<L, false>(t, q, q_inverse, a);
}

// v <- 2v mod q for v < q: the difference 2v - q limb by limb with signed
// borrows (an arithmetic shift of each limb's difference), kept unless its
// top limb is negative; then 2v with its carries.
template <int L>
TOLVANE_IFMA_KERNEL void mod_double(__m512i* v, const __m512i* q)
{
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(LIMB_MASK));
    __m512i difference[L], sum[L];
    __m512i borrow = _mm512_setzero_si512(), carry = _mm512_setzero_si512();
    for (int k = 0; k < L; k++) {
        const __m512i twice = _mm512_add_epi64(v[k], v[k]);
        const __m512i d = _mm512_add_epi64(_mm512_sub_epi64(twice, q[k]), borrow);
        const __m512i s = _mm512_add_epi64(twice, carry);
        borrow = _mm512_maskz_srai_epi64(0xFF, d, LIMB_BITS);  // -1, 0 or 1
        carry = limb_carry(s);
        difference[k] = k < L - 1 ? _mm512_and_si512(d, mask) : d;
        sum[k] = k < L - 1 ? _mm512_and_si512(s, mask) : s;
    }
    const __mmask8 below_q = _mm512_cmplt_epi64_mask(difference[L - 1], _mm512_setzero_si512());
    for (int k = 0; k < L; k++)
        v[k] = _mm512_mask_blend_epi64(below_q, difference[k], sum[k]);
}

// The lanes where a = b, for normalized limbs.
template <int L>
TOLVANE_IFMA_KERNEL __mmask8 lanes_equal(const __m512i* a, const __m512i* b)
{
    __mmask8 equal = _mm512_cmpeq_epi64_mask(a[0], b[0]);
    for (int k = 1; k < L; k++)
        equal &= _mm512_cmpeq_epi64_mask(a[k], b[k]);
    return equal;
}

#define TOLVANE_IFMA_DQ_KERNEL inline __attribute__((always_inline, target("avx512f,avx512dq")))

// 2^power mod n in every lane, for odd n with 2^(power-52) < n < 2^53 and
// power <= 62: the quotient from double precision, below 2^52 so that its
// integers are exact.  The division is correctly rounded and rounding is
// monotonic, so the floor of the rounded quotient is the true one or, when
// the true quotient lies within half an ulp below an integer, one more
// (2^54 / 5, 2^62 / 1027): one addition of n mends that.  The zero-masking forms with every lane set: g++ 12 sees the
// pass-through operand of the plain ones as used uninitialized.
TOLVANE_IFMA_DQ_KERNEL __m512i power_of_two_mod(int32_t power, __m512i n)
{
    const uint64_t value = uint64_t{1} << power;
    const __m512d quotient = _mm512_maskz_roundscale_pd(
        0xFF, _mm512_div_pd(_mm512_set1_pd(static_cast<double>(value)), _mm512_maskz_cvtepu64_pd(0xFF, n)),
        _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512i whole = _mm512_maskz_cvttpd_epu64(0xFF, quotient);
    __m512i r = _mm512_sub_epi64(_mm512_set1_epi64(static_cast<long long>(value)), _mm512_mullo_epi64(whole, n));
    return _mm512_mask_add_epi64(r, _mm512_cmplt_epi64_mask(r, _mm512_setzero_si512()), r, n);
}

// -n^-1 mod 2^52 in every lane, for odd n: word_inverse's Newton steps.
TOLVANE_IFMA_DQ_KERNEL __m512i negated_limb_inverse(__m512i n)
{
    const __m512i two = _mm512_set1_epi64(2);
    __m512i w = _mm512_xor_si512(_mm512_mullo_epi64(n, _mm512_set1_epi64(3)), two);
    for (int step = 0; step < 4; step++)
        w = _mm512_mullo_epi64(w, _mm512_sub_epi64(two, _mm512_mullo_epi64(n, w)));
    return _mm512_and_si512(_mm512_sub_epi64(_mm512_setzero_si512(), w),
                            _mm512_set1_epi64(static_cast<long long>(LIMB_MASK)));
}

}  // namespace ifma
#endif
