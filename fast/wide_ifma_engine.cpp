// The divisor test of eight wide candidates per vector on the run-time-L
// IFMA kernels: per lane q and -q^-1 mod 2^52, then in the vectors 2R mod q
// (the Montgomery form of 2), x = 2^(p^e) by the base-2 ladder whose set
// bits double the squaring in the same kernel, y = x^p by the pass's window
// plan, and both out of Montgomery form against 1 and q - 1.
#include "fast/wide_ifma_engine.h"

#include <utility>

#include "fast/ifma_wide_kernels.h"
#include "state/debug_assert.h"

#if defined(__x86_64__)

#define TOLVANE_WIDE_IFMA_FUNCTION __attribute__((target("avx512f,avx512ifma")))

namespace {

using ifma::LANES;
using ifma_wide::MAX_LIMBS;
using ifma_wide::PADDED_LIMBS;

// a <- a^2 R^-1 mod q, doubled when `twice`, for the L of `words` words.
template <int32_t words>
TOLVANE_WIDE_IFMA_FUNCTION void unrolled_square(__m512i* a, const __m512i* q, const __m512i* q_inverse, bool twice)
{
    ifma_wide::fixed_mont_sqr<ifma::limbs_for(words)>(a, q, *q_inverse, ifma_wide::doubling_lanes(twice));
}

using square_kernel = void (*)(__m512i*, const __m512i*, const __m512i*, bool);

template <int32_t... offsets>
struct unrolled_square_table {
    static constexpr square_kernel squares[] = {unrolled_square<WIDE_IFMA_MIN_WORDS + offsets>...};
};

template <int32_t... offsets>
constexpr unrolled_square_table<offsets...> make_unrolled_square_table(std::integer_sequence<int32_t, offsets...>)
{
    return {};
}

using unrolled_squares = decltype(make_unrolled_square_table(
    std::make_integer_sequence<int32_t, WIDE_IFMA_UNROLLED_LAST_WORDS - WIDE_IFMA_MIN_WORDS + 1>()));

// The unrolled square for `words`, or null where the run-time-L one serves.
square_kernel unrolled_square_for(int32_t words)
{
    return words <= WIDE_IFMA_UNROLLED_LAST_WORDS ? unrolled_squares::squares[words - WIDE_IFMA_MIN_WORDS] : nullptr;
}

struct wide_group {
    int L;
    square_kernel unrolled;
    __m512i q[PADDED_LIMBS];
    __m512i q_inverse;
};

TOLVANE_WIDE_IFMA_FUNCTION void square(const wide_group& g, __m512i* a, bool twice)
{
    if (g.unrolled)
        g.unrolled(a, g.q, &g.q_inverse, twice);
    else
        ifma_wide::mont_sqr(a, g.q, g.q_inverse, g.L, ifma_wide::doubling_lanes(twice));
}

// q and its inverse per lane; 2R mod q in x by doubling 2^(b-1) (b: the
// fewest bits of the group's candidates, so 2^(b-1) < q in every lane)
// 52L - b + 2 times.
TOLVANE_WIDE_IFMA_FUNCTION void set_up_group(const pass_words& pass, int32_t words, const int64_t* half_multipliers,
                                             wide_group& g, __m512i* x)
{
    const int L = ifma::limbs_for(words);
    g.L = L;
    g.unrolled = unrolled_square_for(words);
    alignas(64) uint64_t q_limbs[MAX_LIMBS][LANES], inverse_limbs[LANES];
    int32_t fewest_bits = 64 * words;
    for (int l = 0; l < LANES; l++) {
        uint64_t q[CANDIDATE_BUFFER_WORDS], limbs[MAX_LIMBS];
        build_candidate_words(pass, half_multipliers[l], q);
        const int32_t bits = word_bit_length(q, words);
        fewest_bits = bits < fewest_bits ? bits : fewest_bits;
        ifma::words_to_limbs(q, words, limbs, L);
        for (int k = 0; k < L; k++)
            q_limbs[k][l] = limbs[k];
        inverse_limbs[l] = negated_word_inverse(q[0]) & ifma::LIMB_MASK;
    }
    g.q_inverse = _mm512_load_si512(inverse_limbs);
    for (int k = 0; k < L; k++) {
        g.q[k] = _mm512_load_si512(q_limbs[k]);
        const int32_t bit = fewest_bits - 1 - ifma::LIMB_BITS * k;
        x[k] = _mm512_set1_epi64(bit >= 0 && bit < ifma::LIMB_BITS ? int64_t{1} << bit : 0);
    }
    ifma_wide::clear_padding(g.q, L);
    ifma_wide::clear_padding(x, L);
    for (int32_t i = 0; i < ifma::LIMB_BITS * L - fewest_bits + 2; i++)
        ifma_wide::mod_double(x, g.q, L);
}

TOLVANE_WIDE_IFMA_FUNCTION void copy(__m512i* to, const __m512i* from, int L)
{
    for (int k = 0; k < L; k++)
        to[k] = from[k];
}

// y <- x^p by the window schedule of p over the odd powers x, x^3, ...
TOLVANE_WIDE_IFMA_FUNCTION void power_by_prime(const pass_words& pass, const wide_group& g, const __m512i* x,
                                               __m512i* y)
{
    const int L = g.L;
    const window_plan& plan = pass.power_plan;
    __m512i odd_powers[1 << (MAX_WINDOW_BITS - 1)][PADDED_LIMBS];
    __m512i product[MAX_LIMBS];
    copy(odd_powers[0], x, L);
    ifma_wide::clear_padding(odd_powers[0], L);
    if (plan.odd_count > 1) {
        __m512i x_squared[PADDED_LIMBS];
        copy(x_squared, x, L);
        ifma_wide::clear_padding(x_squared, L);
        square(g, x_squared, false);
        for (int32_t i = 1; i < plan.odd_count; i++) {
            ifma_wide::mont_mul(odd_powers[i - 1], x_squared, g.q, g.q_inverse, odd_powers[i], L);
            ifma_wide::clear_padding(odd_powers[i], L);
        }
    }
    copy(y, odd_powers[plan.first_window / 2], L);
    ifma_wide::clear_padding(y, L);
    for (int32_t s = 0; s < plan.window_count; s++) {
        for (int32_t i = 0; i < plan.windows[s].squarings; i++)
            square(g, y, false);
        if (plan.windows[s].odd_power > 0) {
            ifma_wide::mont_mul(y, odd_powers[plan.windows[s].odd_power / 2], g.q, g.q_inverse, product, L);
            copy(y, product, L);
        }
    }
}

TOLVANE_WIDE_IFMA_FUNCTION void decide_group(const pass_words& pass, int32_t words, const int64_t* half_multipliers,
                                             uint8_t* verdicts)
{
    wide_group g;
    __m512i x[PADDED_LIMBS], y[PADDED_LIMBS];
    set_up_group(pass, words, half_multipliers, g, x);
    const int L = g.L;
    for (int32_t bit = pass.exponent_bit_count - 2; bit >= 0; bit--)
        square(g, x, exponent_bit(pass, bit));
    power_by_prime(pass, g, x, y);

    // The plain residues against 1 and q - 1 (q is odd: its low limb less one).
    ifma_wide::from_montgomery(x, g.q, g.q_inverse, L);
    ifma_wide::from_montgomery(y, g.q, g.q_inverse, L);
    __m512i one[MAX_LIMBS], minus_one[MAX_LIMBS];
    for (int k = 0; k < L; k++) {
        one[k] = _mm512_set1_epi64(k == 0 ? 1 : 0);
        minus_one[k] = k == 0 ? _mm512_sub_epi64(g.q[0], one[0]) : g.q[k];
    }
    const __mmask8 x_one = ifma_wide::lanes_equal(x, one, L), x_minus_one = ifma_wide::lanes_equal(x, minus_one, L);
    const __mmask8 y_one = ifma_wide::lanes_equal(y, one, L), y_minus_one = ifma_wide::lanes_equal(y, minus_one, L);
    for (int l = 0; l < LANES; l++)
        verdicts[l] = verdict_from_powers(x_one >> l & 1, x_minus_one >> l & 1, y_one >> l & 1, y_minus_one >> l & 1);
}

TOLVANE_WIDE_IFMA_FUNCTION void load(__m512i* to, const uint64_t* from, int L)
{
    for (int k = 0; k < L; k++)
        to[k] = _mm512_loadu_si512(from + LANES * k);
}

TOLVANE_WIDE_IFMA_FUNCTION void store(uint64_t* to, const __m512i* from, int L)
{
    for (int k = 0; k < L; k++)
        _mm512_storeu_si512(to + LANES * k, from[k]);
}

}  // namespace

void decide_wide_ifma_group(const pass_words& pass, int32_t words, const int64_t* half_multipliers,
                            uint8_t* verdicts)
{
    TOLVANE_ASSERT(wide_ifma_takes(pass, words));
    decide_group(pass, words, half_multipliers, verdicts);
}

TOLVANE_WIDE_IFMA_FUNCTION void wide_ifma_square(int32_t words, bool twice, uint64_t* limbs, const uint64_t* q,
                                                 const uint64_t* q_inverse)
{
    wide_group g;
    g.L = ifma::limbs_for(words);
    g.unrolled = unrolled_square_for(words);
    // Lanes on 64-byte boundaries are the unrolled kernels' vectors as they
    // are (those read no padding): in place, as the ladder squares.
    if (g.unrolled && reinterpret_cast<uintptr_t>(limbs) % 64 == 0 && reinterpret_cast<uintptr_t>(q) % 64 == 0) {
        const __m512i inverse = _mm512_loadu_si512(q_inverse);
        g.unrolled(reinterpret_cast<__m512i*>(limbs), reinterpret_cast<const __m512i*>(q), &inverse, twice);
        return;
    }
    __m512i a[PADDED_LIMBS];
    load(a, limbs, g.L);
    load(g.q, q, g.L);
    ifma_wide::clear_padding(a, g.L);
    ifma_wide::clear_padding(g.q, g.L);
    g.q_inverse = _mm512_loadu_si512(q_inverse);
    square(g, a, twice);
    store(limbs, a, g.L);
}

TOLVANE_WIDE_IFMA_FUNCTION void wide_ifma_multiply(int32_t words, const uint64_t* a, const uint64_t* b,
                                                   const uint64_t* q, const uint64_t* q_inverse, uint64_t* out)
{
    const int L = ifma::limbs_for(words);
    __m512i x[PADDED_LIMBS], y[PADDED_LIMBS], m[PADDED_LIMBS], product[MAX_LIMBS];
    load(x, a, L);
    load(y, b, L);
    load(m, q, L);
    ifma_wide::clear_padding(x, L);
    ifma_wide::clear_padding(y, L);
    ifma_wide::clear_padding(m, L);
    ifma_wide::mont_mul(x, y, m, _mm512_loadu_si512(q_inverse), product, L);
    store(out, product, L);
}

TOLVANE_WIDE_IFMA_FUNCTION void wide_ifma_from_montgomery(int32_t words, uint64_t* limbs, const uint64_t* q,
                                                          const uint64_t* q_inverse)
{
    const int L = ifma::limbs_for(words);
    __m512i a[PADDED_LIMBS], m[PADDED_LIMBS];
    load(a, limbs, L);
    load(m, q, L);
    ifma_wide::clear_padding(a, L);
    ifma_wide::clear_padding(m, L);
    ifma_wide::from_montgomery(a, m, _mm512_loadu_si512(q_inverse), L);
    store(limbs, a, L);
}

#endif
