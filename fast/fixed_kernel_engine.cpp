// The fixed kernels, for candidates of 2 to 10 64-bit words: per candidate the
// Montgomery constants, x = 2^(p^e) by the base-2 ladder (a square per bit
// of p^e, a modular doubling per set bit) and y = x^p by a window plan of
// p, several candidates side by side so that their independent carry chains
// overlap in the processor.
#include "fast/fixed_kernel_engine.h"

#include "fast/ifma_kernels.h"
#include "fast/multiword_kernels.h"
#include "fast/pass_words.h"
#include "state/debug_assert.h"

namespace {

using namespace multiword;

// One candidate of the side-by-side test.
template <int W>
struct lane {
    uint64_t q[W];
    uint64_t twice_q[W];
    uint64_t q_inverse;
    uint64_t one[W];        // R mod q
    uint64_t minus_one[W];  // q - (R mod q)
    uint64_t power[W];      // the running power, in [0, 2q)
};

// Montgomery constants of q = step m + 1 > 1.  R mod q by doubling 2^(b-1),
// the top power of two below q (b bits), 64W - b + 1 times.
template <int W>
TOLVANE_KERNEL void set_up_lane(const pass_words& pass, lane<W>& l, int64_t m)
{
    uint64_t q[FIXED_KERNEL_MAX_WORDS + 2];  // the step has at most W words
    build_candidate_words(pass, m, q);
    uint64_t carry = 0;
    for (int j = 0; j < W; j++) {
        l.q[j] = q[j];
        l.twice_q[j] = q[j] << 1 | carry;
        carry = q[j] >> 63;
        l.one[j] = 0;
    }
    l.q_inverse = negated_word_inverse(q[0]);
    const int32_t b = word_bit_length(q, W);
    l.one[(b - 1) / 64] = uint64_t{1} << ((b - 1) % 64);
    for (int32_t i = 0; i < 64 * W - b + 1; i++)
        mod_double<W>(l.one, l.twice_q);
    reduce_fully<W>(l.one, l.q);
    uint64_t borrow = 0;
    for (int j = 0; j < W; j++) {
        const uint128 x = static_cast<uint128>(l.q[j]) - l.one[j] - borrow;
        l.minus_one[j] = static_cast<uint64_t>(x);
        borrow = static_cast<uint64_t>(x >> 64) & 1;
    }
    for (int j = 0; j < W; j++)
        l.power[j] = l.one[j];
    mod_double<W>(l.power, l.twice_q);  // 2 in Montgomery form
}

// K candidates at once: the same ladder over the bits of p^e, then of p.
template <int W, int K>
TOLVANE_KERNEL void decide_lanes(const pass_words& pass, const int64_t* half_multipliers,
                                 uint8_t* verdicts)
{
    const window_plan& plan = pass.power_plan;
    lane<W> lanes[K];
    for (int k = 0; k < K; k++)
        set_up_lane<W>(pass, lanes[k], half_multipliers[k]);

    for (int32_t bit = pass.exponent_bit_count - 2; bit >= 0; bit--) {
        for (int k = 0; k < K; k++)
            mont_sqr<W>(lanes[k].power, lanes[k].q, lanes[k].q_inverse, lanes[k].power);
        if (exponent_bit(pass, bit))
            for (int k = 0; k < K; k++)
                mod_double<W>(lanes[k].power, lanes[k].twice_q);
    }

    bool x_one[K], x_minus_one[K];
    uint64_t base[K][W];
    for (int k = 0; k < K; k++) {
        for (int j = 0; j < W; j++)
            base[k][j] = lanes[k].power[j];
        reduce_fully<W>(base[k], lanes[k].q);
        x_one[k] = words_equal<W>(base[k], lanes[k].one);
        x_minus_one[k] = words_equal<W>(base[k], lanes[k].minus_one);
    }

    // y = x^p by the window schedule of p over the odd powers x, x^3, ...
    uint64_t odd_powers[K][1 << (MAX_WINDOW_BITS - 1)][W];
    for (int k = 0; k < K; k++) {
        for (int j = 0; j < W; j++)
            odd_powers[k][0][j] = lanes[k].power[j];
        if (plan.odd_count > 1) {
            uint64_t square[W];
            mont_sqr<W>(lanes[k].power, lanes[k].q, lanes[k].q_inverse, square);
            for (int32_t i = 1; i < plan.odd_count; i++)
                mont_mul<W>(odd_powers[k][i - 1], square, lanes[k].q, lanes[k].q_inverse,
                            odd_powers[k][i]);
        }
        for (int j = 0; j < W; j++)
            lanes[k].power[j] = odd_powers[k][plan.first_window / 2][j];
    }
    for (int32_t s = 0; s < plan.window_count; s++) {
        for (int32_t i = 0; i < plan.windows[s].squarings; i++)
            for (int k = 0; k < K; k++)
                mont_sqr<W>(lanes[k].power, lanes[k].q, lanes[k].q_inverse, lanes[k].power);
        if (plan.windows[s].odd_power > 0)
            for (int k = 0; k < K; k++)
                mont_mul<W>(lanes[k].power, odd_powers[k][plan.windows[s].odd_power / 2], lanes[k].q,
                            lanes[k].q_inverse, lanes[k].power);
    }

    for (int k = 0; k < K; k++) {
        reduce_fully<W>(lanes[k].power, lanes[k].q);
        verdicts[k] = verdict_from_powers(x_one[k], x_minus_one[k],
                                          words_equal<W>(lanes[k].power, lanes[k].one),
                                          words_equal<W>(lanes[k].power, lanes[k].minus_one));
    }
}

#if defined(__x86_64__)
// The same test on eight candidates per vector and V vectors side by side
// in the 52-bit limbs of AVX-512 IFMA (fast/ifma_kernels.h), for 2 and 3
// words.  The constants are made per lane with the scalar kernels, for
// R = 2^(52L); the powers come back to 64-bit words for the verdict.
// 8V candidates hm[0..8V-1] at once.  Per lane q and -q^-1 mod 2^52; then
// in the vectors 2R mod q, the Montgomery form of 2, by doubling 2^(b-1)
// (b: the fewest bits of the group's candidates, so that 2^(b-1) < q in
// every lane) 52L - b + 2 times.
template <int W, int V>
__attribute__((target("avx512f,avx512ifma,bmi2,adx"))) void
decide_ifma_group(const pass_words& pass, const int64_t* half_multipliers, uint8_t* verdicts)
{
    constexpr int L = ifma::limbs_for(W);
    constexpr int N = ifma::LANES * V;
    alignas(64) uint64_t q_limbs[V][L][ifma::LANES], inverse_limbs[V][ifma::LANES];
    int32_t fewest_bits = 64 * W;
    for (int l = 0; l < N; l++) {
        uint64_t q[FIXED_KERNEL_MAX_WORDS + 2], limbs[L];
        build_candidate_words(pass, half_multipliers[l], q);
        const int32_t bits = word_bit_length(q, W);
        fewest_bits = bits < fewest_bits ? bits : fewest_bits;
        const int v = l / ifma::LANES, lane_index = l % ifma::LANES;
        ifma::words_to_limbs<W, L>(q, limbs);
        for (int k = 0; k < L; k++)
            q_limbs[v][k][lane_index] = limbs[k];
        inverse_limbs[v][lane_index] = negated_word_inverse(q[0]) & ifma::LIMB_MASK;
    }
    __m512i q[V][L], inverse[V], x[V][L];
    for (int v = 0; v < V; v++) {
        inverse[v] = _mm512_load_si512(inverse_limbs[v]);
        for (int k = 0; k < L; k++) {
            q[v][k] = _mm512_load_si512(q_limbs[v][k]);
            const int32_t bit = fewest_bits - 1 - ifma::LIMB_BITS * k;
            x[v][k] = _mm512_set1_epi64(bit >= 0 && bit < ifma::LIMB_BITS ? int64_t{1} << bit : 0);
        }
    }
    for (int32_t i = 0; i < ifma::LIMB_BITS * L - fewest_bits + 2; i++)
        for (int v = 0; v < V; v++)
            ifma::mod_double<L>(x[v], q[v]);

    for (int32_t bit = pass.exponent_bit_count - 2; bit >= 0; bit--) {
        if (exponent_bit(pass, bit))
            for (int v = 0; v < V; v++)
                ifma::mont_sqr<L, true>(x[v], q[v], inverse[v]);
        else
            for (int v = 0; v < V; v++)
                ifma::mont_sqr<L, false>(x[v], q[v], inverse[v]);
    }

    // y = x^p by the window schedule of p over the odd powers x, x^3, ...
    const window_plan& plan = pass.power_plan;
    __m512i odd_powers[1 << (MAX_WINDOW_BITS - 1)][V][L];
    __m512i y[V][L];
    for (int v = 0; v < V; v++) {
        for (int k = 0; k < L; k++)
            odd_powers[0][v][k] = x[v][k];
        if (plan.odd_count > 1) {
            __m512i square[L];
            for (int k = 0; k < L; k++)
                square[k] = x[v][k];
            ifma::mont_sqr<L, false>(square, q[v], inverse[v]);
            for (int32_t i = 1; i < plan.odd_count; i++)
                ifma::mont_mul<L>(odd_powers[i - 1][v], square, q[v], inverse[v], odd_powers[i][v]);
        }
        for (int k = 0; k < L; k++)
            y[v][k] = odd_powers[plan.first_window / 2][v][k];
    }
    for (int32_t s = 0; s < plan.window_count; s++) {
        for (int32_t i = 0; i < plan.windows[s].squarings; i++)
            for (int v = 0; v < V; v++)
                ifma::mont_sqr<L, false>(y[v], q[v], inverse[v]);
        if (plan.windows[s].odd_power > 0)
            for (int v = 0; v < V; v++)
                ifma::mont_mul<L>(y[v], odd_powers[plan.windows[s].odd_power / 2][v], q[v], inverse[v], y[v]);
    }

    // The plain residues against 1 and q - 1 (q is odd: its low limb less one).
    for (int v = 0; v < V; v++) {
        ifma::from_montgomery<L>(x[v], q[v], inverse[v]);
        ifma::from_montgomery<L>(y[v], q[v], inverse[v]);
        __m512i one[L], minus_one[L];
        for (int k = 0; k < L; k++) {
            one[k] = _mm512_set1_epi64(k == 0 ? 1 : 0);
            minus_one[k] = k == 0 ? _mm512_sub_epi64(q[v][0], one[0]) : q[v][k];
        }
        const __mmask8 x_one = ifma::lanes_equal<L>(x[v], one), x_minus_one = ifma::lanes_equal<L>(x[v], minus_one);
        const __mmask8 y_one = ifma::lanes_equal<L>(y[v], one), y_minus_one = ifma::lanes_equal<L>(y[v], minus_one);
        for (int l = 0; l < ifma::LANES; l++)
            verdicts[v * ifma::LANES + l] = verdict_from_powers(x_one >> l & 1, x_minus_one >> l & 1,
                                                                y_one >> l & 1, y_minus_one >> l & 1);
    }
}

// Vectors side by side: the four rows of a reduction are a chain of
// dependent products (4 cycles each), which one vector leaves mostly idle.
// Four vectors measured fastest at 2 and 3 words (BM_montgomery_square in
// bench/multiword_bench.cpp), six or eight no better.
constexpr int IFMA_VECTORS = FIXED_IFMA_GROUP / ifma::LANES;

// The group of 8V candidates from hm[0..count-1], count <= 8V: the lanes
// beyond count repeat the last candidate and keep their verdicts.
template <int W, int V>
void decide_ifma_tail(const pass_words& pass, const int64_t* half_multipliers, int32_t count, uint8_t* verdicts)
{
    constexpr int N = ifma::LANES * V;
    int64_t tail[N];
    uint8_t tail_verdicts[N];
    for (int l = 0; l < N; l++)
        tail[l] = half_multipliers[l < count ? l : count - 1];
    decide_ifma_group<W, V>(pass, tail, tail_verdicts);
    for (int l = 0; l < count; l++)
        verdicts[l] = tail_verdicts[l];
}

// The run in groups of 8 IFMA_VECTORS candidates, the rest in groups of 8.
template <int W>
void decide_words_ifma(const pass_words& pass, const int64_t* half_multipliers, int32_t count, uint8_t* verdicts)
{
    constexpr int N = ifma::LANES * IFMA_VECTORS;
    int32_t i = 0;
    for (; i + N <= count; i += N)
        decide_ifma_group<W, IFMA_VECTORS>(pass, half_multipliers + i, verdicts + i);
    for (; i < count; i += ifma::LANES) {
        const int32_t rest = count - i < ifma::LANES ? count - i : ifma::LANES;
        decide_ifma_tail<W, 1>(pass, half_multipliers + i, rest, verdicts + i);
    }
}
#endif

// How many candidates go side by side: enough to fill the multipliers'
// pipelines while the lanes' state stays in registers and L1.
constexpr int lanes_for(int words) { return words <= 3 ? 4 : words <= 5 ? 2 : 1; }

template <int W>
TOLVANE_KERNEL void decide_words_inline(const pass_words& pass, const int64_t* half_multipliers,
                                        int32_t count, uint8_t* verdicts)
{
    constexpr int K = lanes_for(W);
    int32_t i = 0;
    for (; i + K <= count; i += K)
        decide_lanes<W, K>(pass, half_multipliers + i, verdicts + i);
    for (; i < count; i++)
        decide_lanes<W, 1>(pass, half_multipliers + i, verdicts + i);
}

// The same code twice on x86-64: for every processor, and with BMI2's mulx
// (a product into any pair of registers, flags untouched, so fewer moves
// around the carry chains) for those that have it, and faster there.
template <int W>
void decide_words_generic(const pass_words& pass, const int64_t* half_multipliers, int32_t count,
                          uint8_t* verdicts)
{
    decide_words_inline<W>(pass, half_multipliers, count, verdicts);
}

#if defined(__x86_64__)
template <int W>
__attribute__((target("bmi2,adx"))) void decide_words_bmi2(const pass_words& pass,
                                                           const int64_t* half_multipliers,
                                                           int32_t count, uint8_t* verdicts)
{
    decide_words_inline<W>(pass, half_multipliers, count, verdicts);
}
#endif

// The run by the kernel of its word count W, 2 <= W <= FIXED_KERNEL_MAX_WORDS
// (for the IFMA kernels W <= FIXED_IFMA_MAX_WORDS).
template <template <int> class Kernel, int W = 2>
void decide_by_kernel_of(int32_t words, const pass_words& pass, const int64_t* half_multipliers, int32_t count,
                         uint8_t* verdicts)
{
    if constexpr (W <= FIXED_KERNEL_MAX_WORDS) {
        if (words == W)
            Kernel<W>::decide(pass, half_multipliers, count, verdicts);
        else
            decide_by_kernel_of<Kernel, W + 1>(words, pass, half_multipliers, count, verdicts);
    } else {
        TOLVANE_ASSERT(false);
    }
}

template <int W>
struct generic_kernel {
    static void decide(const pass_words& pass, const int64_t* hm, int32_t count, uint8_t* verdicts)
    {
        decide_words_generic<W>(pass, hm, count, verdicts);
    }
};

#if defined(__x86_64__)
template <int W>
struct bmi2_kernel {
    static void decide(const pass_words& pass, const int64_t* hm, int32_t count, uint8_t* verdicts)
    {
        decide_words_bmi2<W>(pass, hm, count, verdicts);
    }
};

template <int W>
struct ifma_kernel {
    static void decide(const pass_words& pass, const int64_t* hm, int32_t count, uint8_t* verdicts)
    {
        if constexpr (W <= FIXED_IFMA_MAX_WORDS)
            decide_words_ifma<W>(pass, hm, count, verdicts);
        else
            TOLVANE_ASSERT(false);
    }
};
#endif

}  // namespace

int32_t decide_fixed_generic(const pass_words& pass, engine_scratch&, int32_t words, const int64_t* half_multipliers,
                             int32_t count, uint8_t* verdicts)
{
    decide_by_kernel_of<generic_kernel>(words, pass, half_multipliers, count, verdicts);
    return count;
}

#if defined(__x86_64__)
int32_t decide_fixed_bmi2(const pass_words& pass, engine_scratch&, int32_t words, const int64_t* half_multipliers,
                          int32_t count, uint8_t* verdicts)
{
    decide_by_kernel_of<bmi2_kernel>(words, pass, half_multipliers, count, verdicts);
    return count;
}

int32_t decide_fixed_ifma(const pass_words& pass, engine_scratch&, int32_t words, const int64_t* half_multipliers,
                          int32_t count, uint8_t* verdicts)
{
    decide_by_kernel_of<ifma_kernel>(words, pass, half_multipliers, count, verdicts);
    return count;
}
#endif
