// The divisor test for p = 2 of eight candidates per vector on the IFMA
// kernels of fast/ifma_p2_kernels.h: per lane H = (q - 1)/2^(52D) and 2R
// mod q (the Montgomery form of 2, R = 2^(104D)) by GMP's low-level
// functions in the worker's buffers, then in the vectors x = 2^(2^e) by e
// squarings (the ladder's doubling kept for any set bit below the top),
// y = x^2, and both out of Montgomery form against 1 and q - 1.
#include "fast/p2_ifma_engine.h"

#include <vector>

#include "fast/gmp_engine.h"
#include "fast/ifma_p2_kernels.h"
#include "state/debug_assert.h"

#if defined(__x86_64__)

#define TOLVANE_P2_IFMA_FUNCTION __attribute__((target("avx512f,avx512ifma")))

namespace {

using ifma::LANES;
using ifma_p2::HIGH_LIMBS;

// The vectors of one group at L limbs: H, x, y, then the kernels' scratch.
size_t group_vectors(int L, int D, int base_limbs)
{
    return HIGH_LIMBS + 2 * static_cast<size_t>(L) + ifma_p2::scratch_limbs(L, D, base_limbs);
}

// Per lane H and 2R mod q into the group's first vectors.
void set_up_lanes(const pass_words& pass, gmp_scratch& s, int32_t words, const int64_t* half_multipliers, int L,
                  int D, uint64_t* high_lanes, uint64_t* x_lanes)
{
    const gmp_arena_scope scratch(s.arena);
    const int32_t radix_bit = 2 * ifma::LIMB_BITS * D + 1;  // 2R
    const int32_t radix_words = radix_bit / 64 + 1;
    uint64_t* limbs = s.digit_product;  // L limbs
    for (int l = 0; l < LANES; l++) {
        build_candidate_words(pass, half_multipliers[l], s.q);
        ifma::words_to_limbs(s.q, words, limbs, L);
        for (int k = 0; k < HIGH_LIMBS; k++)
            high_lanes[LANES * k + l] = D + k < L ? limbs[D + k] : 0;
        int32_t q_words = words;
        while (s.q[q_words - 1] == 0)
            q_words--;
        mpn_zero(s.wide, radix_words);
        s.wide[radix_bit / 64] = mp_limb_t{1} << (radix_bit % 64);
        mpn_zero(s.one, words);
        mpn_tdiv_qr(s.quotient, s.one, 0, s.wide, radix_words, s.q, q_words);
        ifma::words_to_limbs(s.one, words, limbs, L);
        for (int k = 0; k < L; k++)
            x_lanes[LANES * k + l] = limbs[k];
    }
}

TOLVANE_P2_IFMA_FUNCTION void decide_group(const pass_words& pass, gmp_scratch& s, int32_t words,
                                           const int64_t* half_multipliers, uint8_t* verdicts)
{
    const int L = ifma::limbs_for(words), D = ifma_p2::digit_limbs(pass.exponent);
    TOLVANE_ASSERT(D > HIGH_LIMBS && 2 * D >= L && group_vectors(L, D, P2_IFMA_BASE_LIMBS) <= s.karatsuba.vectors);
    __m512i* v = reinterpret_cast<__m512i*>(s.karatsuba.words);
    __m512i *high = v, *x = high + HIGH_LIMBS, *y = x + L, *scratch = y + L;
    set_up_lanes(pass, s, words, half_multipliers, L, D, reinterpret_cast<uint64_t*>(high),
                 reinterpret_cast<uint64_t*>(x));
    const ifma_p2::modulus g = {L, D, high, P2_IFMA_BASE_LIMBS};
    for (int32_t bit = pass.exponent_bit_count - 2; bit >= 0; bit--)
        ifma_p2::mont_sqr(g, x, exponent_bit(pass, bit), scratch);
    for (int k = 0; k < L; k++)
        y[k] = x[k];
    ifma_p2::mont_sqr(g, y, false, scratch);  // y = x^p for p = 2
    ifma_p2::from_montgomery(g, x, scratch);
    ifma_p2::from_montgomery(g, y, scratch);
    __mmask8 x_one, x_minus_one, y_one, y_minus_one;
    ifma_p2::plus_minus_one_lanes(g, x, x_one, x_minus_one);
    ifma_p2::plus_minus_one_lanes(g, y, y_one, y_minus_one);
    for (int l = 0; l < LANES; l++)
        verdicts[l] = verdict_from_powers(x_one >> l & 1, x_minus_one >> l & 1, y_one >> l & 1, y_minus_one >> l & 1);
}

// The test and benchmark functions' vectors: the calling thread's own,
// grown to the largest count asked for and kept, so that repeated calls do
// not allocate; the operands loaded into them, H after the residue.
struct alignas(64) lane_vector {
    uint64_t lanes[LANES];
};

TOLVANE_P2_IFMA_FUNCTION __m512i* loaded_vectors(int L, int D, const uint64_t* a, const uint64_t* high,
                                                 int base_limbs, ifma_p2::modulus& g)
{
    thread_local std::vector<lane_vector> kept;
    const size_t count = group_vectors(L, D, base_limbs);
    if (kept.size() < count)
        kept.resize(count);
    __m512i* v = reinterpret_cast<__m512i*>(kept.data());
    for (int k = 0; k < L; k++)
        v[k] = _mm512_loadu_si512(a + LANES * k);
    for (int k = 0; k < HIGH_LIMBS; k++)
        v[L + k] = _mm512_loadu_si512(high + LANES * k);
    g = {L, D, v + L, base_limbs};
    return v;
}

TOLVANE_P2_IFMA_FUNCTION void store(uint64_t* to, const __m512i* from, int L)
{
    for (int k = 0; k < L; k++)
        _mm512_storeu_si512(to + LANES * k, from[k]);
}

}  // namespace

// q = m 2^(e+2) + 1 has more than e + 2 bits, and 52L >= 64 words + 2
// bits: so D = floor((e + 2)/52) < L, and the group's vectors at D = L bound
// those of every pass.
size_t p2_ifma_workspace_vectors(int32_t words)
{
    const int L = ifma::limbs_for(words);
    return group_vectors(L, L, P2_IFMA_BASE_LIMBS);
}

void decide_p2_ifma_group(const pass_words& pass, gmp_scratch& scratch, int32_t words,
                          const int64_t* half_multipliers, uint8_t* verdicts)
{
    TOLVANE_ASSERT(p2_ifma_takes(pass, words));
    if (scratch.karatsuba.vectors < p2_ifma_workspace_vectors(words)) {
        decide_each_by_mpz_powm(pass, scratch, words, half_multipliers, LANES, verdicts);
        return;
    }
    decide_group(pass, scratch, words, half_multipliers, verdicts);
}

TOLVANE_P2_IFMA_FUNCTION void p2_ifma_square(int32_t words, int D, bool twice, uint64_t* a, const uint64_t* high,
                                             int base_limbs)
{
    const int L = ifma::limbs_for(words);
    ifma_p2::modulus g;
    __m512i* v = loaded_vectors(L, D, a, high, base_limbs, g);
    ifma_p2::mont_sqr(g, v, twice, v + L + HIGH_LIMBS);
    store(a, v, L);
}

TOLVANE_P2_IFMA_FUNCTION void p2_ifma_from_montgomery(int32_t words, int D, uint64_t* a, const uint64_t* high)
{
    const int L = ifma::limbs_for(words);
    ifma_p2::modulus g;
    __m512i* v = loaded_vectors(L, D, a, high, P2_IFMA_BASE_LIMBS, g);
    ifma_p2::from_montgomery(g, v, v + L + HIGH_LIMBS);
    store(a, v, L);
}

TOLVANE_P2_IFMA_FUNCTION void p2_ifma_plus_minus_one_lanes(int32_t words, int D, const uint64_t* a,
                                                           const uint64_t* high, uint8_t& one, uint8_t& minus_one)
{
    const int L = ifma::limbs_for(words);
    ifma_p2::modulus g;
    __m512i* v = loaded_vectors(L, D, a, high, P2_IFMA_BASE_LIMBS, g);
    ifma_p2::from_montgomery(g, v, v + L + HIGH_LIMBS);
    __mmask8 plus, minus;
    ifma_p2::plus_minus_one_lanes(g, v, plus, minus);
    one = plus;
    minus_one = minus;
}

#endif
