// The engine for candidates of 2 to 10 64-bit words: per candidate the
// Montgomery constants, x = 2^(p^e) by the base-2 ladder (a square per bit
// of p^e, a modular doubling per set bit) and y = x^p by a window plan of
// p, several candidates side by side so that their independent carry chains
// overlap in the processor.
#include "fast/multiword_engine.h"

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
// around the carry chains) for those that have it, 8 to 15% faster.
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

template <int W>
void decide_words(const pass_words& pass, const int64_t* half_multipliers, int32_t count,
                  uint8_t* verdicts)
{
#if defined(__x86_64__)
    if (pass.use_bmi2) {
        decide_words_bmi2<W>(pass, half_multipliers, count, verdicts);
        return;
    }
#endif
    decide_words_generic<W>(pass, half_multipliers, count, verdicts);
}

bool multiword_accepts_pass(const pass_words& pass)
{
    return largest_candidate_words(pass) <= FIXED_KERNEL_MAX_WORDS;
}

void multiword_decide(const pass_words& pass, engine_scratch&, const int64_t* half_multipliers,
                      int32_t count, uint8_t* verdicts)
{
    decide_by_word_count(pass, half_multipliers, count, verdicts,
                         [&](int32_t words, const int64_t* run, int32_t run_count, uint8_t* run_verdicts) {
                             decide_fixed_words(pass, words, run, run_count, run_verdicts);
                         });
}

}  // namespace

void decide_fixed_words(const pass_words& pass, int32_t words, const int64_t* half_multipliers,
                        int32_t count, uint8_t* verdicts)
{
    switch (words) {
    case 2: decide_words<2>(pass, half_multipliers, count, verdicts); break;
    case 3: decide_words<3>(pass, half_multipliers, count, verdicts); break;
    case 4: decide_words<4>(pass, half_multipliers, count, verdicts); break;
    case 5: decide_words<5>(pass, half_multipliers, count, verdicts); break;
    case 6: decide_words<6>(pass, half_multipliers, count, verdicts); break;
    case 7: decide_words<7>(pass, half_multipliers, count, verdicts); break;
    case 8: decide_words<8>(pass, half_multipliers, count, verdicts); break;
    case 9: decide_words<9>(pass, half_multipliers, count, verdicts); break;
    case 10: decide_words<10>(pass, half_multipliers, count, verdicts); break;
    default: TOLVANE_ASSERT(false);
    }
}

const pass_engine multiword_engine = {"multiword", multiword_accepts_pass, multiword_decide};
