// The engine for candidates of 2 to 10 64-bit words: per candidate the
// Montgomery constants, x = 2^(p^e) by the base-2 ladder (a square per bit
// of p^e, a modular doubling per set bit) and y = x^p by a window plan of
// p, several candidates side by side so that their independent carry chains
// overlap in the processor.
#include "fast/multiword_engine.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "fast/multiword_kernels.h"
#include "state/search_state.h"

uint64_t pass_step_words[PASS_WORD_CAPACITY];
int32_t pass_step_word_count;
uint64_t pass_exponent_words[PASS_WORD_CAPACITY];
int32_t pass_exponent_bit_count;
power_window power_windows[32];
int32_t power_window_count;
int32_t power_first_window;
int32_t power_odd_count;
bool multiword_use_bmi2;

namespace {

int32_t bit_length(const uint64_t* a, int32_t words)
{
    while (words > 0 && a[words - 1] == 0)
        words--;
    if (words == 0)
        return 0;
    return 64 * words - __builtin_clzll(a[words - 1]);
}

// pass_step_words <- step, packed two limbs to a word and trimmed.
void load_step_words()
{
    const int32_t limbs = pass_limb_count;
    const int32_t words = (limbs + 1) / 2;
    for (int32_t j = 0; j < words; j++) {
        const uint64_t low = step[2 * j] & LIMB_MASK;
        const uint64_t high = 2 * j + 1 < limbs ? step[2 * j + 1] & LIMB_MASK : 0;
        pass_step_words[j] = low | high << 32;
    }
    pass_step_word_count = (bit_length(pass_step_words, words) + 63) / 64;
}

// pass_exponent_words <- step / (2p) = p^e, an exact division from the top
// word down (each partial remainder is below 2p < 2^32).
void load_exponent_words()
{
    const uint64_t divisor = 2 * static_cast<uint64_t>(prime);
    uint64_t remainder = 0;
    for (int32_t j = pass_step_word_count - 1; j >= 0; j--) {
        const uint128 part = static_cast<uint128>(remainder) << 64 | pass_step_words[j];
        pass_exponent_words[j] = static_cast<uint64_t>(part / divisor);
        remainder = static_cast<uint64_t>(part % divisor);
    }
    pass_exponent_bit_count = bit_length(pass_exponent_words, pass_step_word_count);
}

// Plans y = x^p with windows of up to `width` bits of p (see
// multiword_engine.h); returns the number of Montgomery products.
int32_t plan_windows_of_width(int32_t width)
{
    const uint32_t p = static_cast<uint32_t>(prime);
    int32_t bit = 31 - __builtin_clz(p);
    int32_t largest = 1, products = 0;
    power_window_count = 0;
    bool first = true;
    while (bit >= 0) {
        if (((p >> bit) & 1) == 0) {  // a zero between windows: one square
            power_windows[power_window_count++] = {1, 0};
            products++;
            bit--;
            continue;
        }
        // The longest window from this bit down that ends in a one.
        int32_t low = bit - width + 1 < 0 ? 0 : bit - width + 1;
        while (((p >> low) & 1) == 0)
            low++;
        const int32_t value = static_cast<int32_t>((p >> low) & ((2u << (bit - low)) - 1));
        if (value > largest)
            largest = value;
        if (first) {
            power_first_window = value;
        } else {
            power_windows[power_window_count++] = {bit - low + 1, value};
            products += bit - low + 2;
        }
        first = false;
        bit = low - 1;
    }
    power_odd_count = (largest + 1) / 2;
    return products + (largest > 1 ? power_odd_count : 0);  // the table: x^2, then x^3 ...
}

// The cheapest width: bit by bit (width 1) for small p such as 3, 13 or
// 65537; 4 bits for p = 2^31 - 1, 30 squares and 14 products for the 30
// and 30 bit by bit.
void plan_windows()
{
    int32_t best_width = 1, best = plan_windows_of_width(1);
    for (int32_t width = 2; width <= MAX_WINDOW_BITS; width++) {
        const int32_t products = plan_windows_of_width(width);
        if (products < best) {
            best = products;
            best_width = width;
        }
    }
    plan_windows_of_width(best_width);
}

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
TOLVANE_KERNEL void set_up_lane(lane<W>& l, int64_t m)
{
    uint64_t q[FIXED_KERNEL_MAX_WORDS + 2];
    build_candidate_words(m, q);
    uint64_t carry = 0;
    for (int j = 0; j < W; j++) {
        l.q[j] = q[j];
        l.twice_q[j] = q[j] << 1 | carry;
        carry = q[j] >> 63;
        l.one[j] = 0;
    }
    l.q_inverse = negated_inverse(q[0]);
    const int32_t b = bit_length(q, W);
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
TOLVANE_KERNEL void decide_lanes(const int64_t* half_multipliers, uint8_t* verdicts)
{
    lane<W> lanes[K];
    for (int k = 0; k < K; k++)
        set_up_lane<W>(lanes[k], half_multipliers[k]);

    for (int32_t bit = pass_exponent_bit_count - 2; bit >= 0; bit--) {
        for (int k = 0; k < K; k++)
            mont_sqr<W>(lanes[k].power, lanes[k].q, lanes[k].q_inverse, lanes[k].power);
        if (pass_exponent_bit(bit))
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
        if (power_odd_count > 1) {
            uint64_t square[W];
            mont_sqr<W>(lanes[k].power, lanes[k].q, lanes[k].q_inverse, square);
            for (int32_t i = 1; i < power_odd_count; i++)
                mont_mul<W>(odd_powers[k][i - 1], square, lanes[k].q, lanes[k].q_inverse,
                            odd_powers[k][i]);
        }
        for (int j = 0; j < W; j++)
            lanes[k].power[j] = odd_powers[k][power_first_window / 2][j];
    }
    for (int32_t s = 0; s < power_window_count; s++) {
        for (int32_t i = 0; i < power_windows[s].squarings; i++)
            for (int k = 0; k < K; k++)
                mont_sqr<W>(lanes[k].power, lanes[k].q, lanes[k].q_inverse, lanes[k].power);
        if (power_windows[s].odd_power > 0)
            for (int k = 0; k < K; k++)
                mont_mul<W>(lanes[k].power, odd_powers[k][power_windows[s].odd_power / 2], lanes[k].q,
                            lanes[k].q_inverse, lanes[k].power);
    }

    for (int k = 0; k < K; k++) {
        reduce_fully<W>(lanes[k].power, lanes[k].q);
        uint8_t verdict = VERDICT_NONE;
        if (words_equal<W>(lanes[k].power, lanes[k].minus_one) && !x_minus_one[k])
            verdict = VERDICT_PLUS;
        else if (words_equal<W>(lanes[k].power, lanes[k].one) && !x_one[k])
            verdict = VERDICT_MINUS;
        verdicts[k] = verdict;
    }
}

// How many candidates go side by side: enough to fill the multipliers'
// pipelines while the lanes' state stays in registers and L1.
constexpr int lanes_for(int words) { return words <= 3 ? 4 : words <= 5 ? 2 : 1; }

template <int W>
TOLVANE_KERNEL void decide_words_inline(const int64_t* half_multipliers, int32_t count,
                                        uint8_t* verdicts)
{
    constexpr int K = lanes_for(W);
    int32_t i = 0;
    for (; i + K <= count; i += K)
        decide_lanes<W, K>(half_multipliers + i, verdicts + i);
    for (; i < count; i++)
        decide_lanes<W, 1>(half_multipliers + i, verdicts + i);
}

// The same code twice on x86-64: for every processor, and with BMI2's mulx
// (a product into any pair of registers, flags untouched, so fewer moves
// around the carry chains) for those that have it, 8 to 15% faster.
template <int W>
void decide_words_generic(const int64_t* half_multipliers, int32_t count, uint8_t* verdicts)
{
    decide_words_inline<W>(half_multipliers, count, verdicts);
}

#if defined(__x86_64__)
template <int W>
__attribute__((target("bmi2,adx"))) void decide_words_bmi2(const int64_t* half_multipliers,
                                                           int32_t count, uint8_t* verdicts)
{
    decide_words_inline<W>(half_multipliers, count, verdicts);
}
#endif

template <int W>
void decide_words(const int64_t* half_multipliers, int32_t count, uint8_t* verdicts)
{
#if defined(__x86_64__)
    if (multiword_use_bmi2) {
        decide_words_bmi2<W>(half_multipliers, count, verdicts);
        return;
    }
#endif
    decide_words_generic<W>(half_multipliers, count, verdicts);
}

bool multiword_accepts_pass() { return largest_candidate_words() <= FIXED_KERNEL_MAX_WORDS; }

void multiword_decide(const int64_t* half_multipliers, int32_t count, uint8_t* verdicts)
{
    decide_by_word_count(half_multipliers, count, verdicts, decide_fixed_words);
}

}  // namespace

void load_multiword_pass()
{
    load_step_words();
    load_exponent_words();
    plan_windows();
#if defined(__x86_64__)
    // Leaf 7 of cpuid: BMI2 is bit 8 of EBX, ADX bit 19.
    unsigned int a = 0, b = 0, c = 0, d = 0;
    multiword_use_bmi2 = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b >> 8 & 1) && (b >> 19 & 1);
#endif
}

int32_t build_candidate_words(int64_t m, uint64_t* q)
{
    const int32_t words = pass_step_word_count;
    const uint64_t f = static_cast<uint64_t>(m);
    uint64_t carry = 1;  // the + 1
    for (int32_t j = 0; j < words; j++) {
        const uint128 s = static_cast<uint128>(pass_step_words[j]) * f + carry;
        q[j] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
    q[words] = carry;
    q[words + 1] = 0;
    const int32_t needed = (bit_length(q, words + 1) + 2 + 63) / 64;
    return needed < 2 ? 2 : needed;
}

int32_t largest_candidate_words()
{
    load_step_words();
    static uint64_t q[PASS_WORD_CAPACITY + 2];
    return build_candidate_words(last_half_multiplier_of_pass(), q);
}

void decide_fixed_words(int32_t words, const int64_t* half_multipliers, int32_t count,
                        uint8_t* verdicts)
{
    switch (words) {
    case 2: decide_words<2>(half_multipliers, count, verdicts); break;
    case 3: decide_words<3>(half_multipliers, count, verdicts); break;
    case 4: decide_words<4>(half_multipliers, count, verdicts); break;
    case 5: decide_words<5>(half_multipliers, count, verdicts); break;
    case 6: decide_words<6>(half_multipliers, count, verdicts); break;
    case 7: decide_words<7>(half_multipliers, count, verdicts); break;
    case 8: decide_words<8>(half_multipliers, count, verdicts); break;
    case 9: decide_words<9>(half_multipliers, count, verdicts); break;
    case 10: decide_words<10>(half_multipliers, count, verdicts); break;
    default: TOLVANE_ASSERT(false);
    }
}

void decide_by_word_count(const int64_t* half_multipliers, int32_t count, uint8_t* verdicts,
                          void (*decide_run)(int32_t words, const int64_t* half_multipliers,
                                             int32_t count, uint8_t* verdicts))
{
    static uint64_t q[PASS_WORD_CAPACITY + 2];
    int32_t i = 0;
    while (i < count) {
        if (half_multipliers[i] == 0) {  // the number 1 divides nothing
            verdicts[i] = VERDICT_NONE;
            i++;
            continue;
        }
        const int32_t words = build_candidate_words(half_multipliers[i], q);
        int32_t j = i + 1;
        while (j < count && half_multipliers[j] != 0 &&
               build_candidate_words(half_multipliers[j], q) == words)
            j++;
        decide_run(words, half_multipliers + i, j - i, verdicts + i);
        i = j;
    }
}

const pass_engine multiword_engine = {"multiword", multiword_accepts_pass, load_multiword_pass,
                                      multiword_decide};
