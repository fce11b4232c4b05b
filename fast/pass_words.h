// The pass in 64-bit words: the constants every fast engine reads, computed
// once per pass from the search state and read-only while the pass runs, and
// the few rules all engines share: how a candidate is built and how many
// words it needs, how survivors are cut into runs of one word count, the
// window plan of y = x^p, the word inverse, the bits of p and the number 1.
#pragma once

#include <cstdint>

#include "divisor/divisor_verdict.h"
#include "limbs/limb_array.h"

// Words of the largest number of a pass (p^e, the step, a candidate).
constexpr int32_t PASS_WORD_CAPACITY = LIMB_CAPACITY / 2 + 4;
// Words of a candidate buffer: build_candidate_words writes two above the
// step's words.
constexpr int32_t CANDIDATE_BUFFER_WORDS = PASS_WORD_CAPACITY + 2;

// y = x^p by windows of p: the power starts at x^first_window for the top
// window of p and then, window by window, is squared `squarings` times and
// multiplied by x^odd_power (0: squares alone), with the odd powers x, x^3,
// ..., x^(2 odd_count - 1) made beforehand.  The width of the windows is the
// one that needs the fewest products.
constexpr int32_t MAX_WINDOW_BITS = 5;
struct power_window {
    int32_t squarings;
    int32_t odd_power;
};
struct window_plan {
    power_window windows[32];
    int32_t window_count;
    int32_t first_window;
    int32_t odd_count;
};

// The constants of one pass, shared read-only by every worker of it.
struct pass_words {
    int32_t prime;                 // p
    uint32_t prime_low_mask;       // prime_bit_mask: the bit below the top bit of p
    int32_t exponent;              // e
    int64_t first_half_multiplier; // half_multiplier as the driver starts the pass
    int64_t last_half_multiplier;  // last_half_multiplier_of_pass()
    uint64_t step_words[PASS_WORD_CAPACITY];      // 2 p^(e+1), trimmed
    int32_t step_word_count;
    uint64_t exponent_words[PASS_WORD_CAPACITY];  // p^e, the base-2 ladder's exponent
    int32_t exponent_bit_count;
    window_plan power_plan;        // y = x^p for the fixed kernels
    bool use_bmi2;                 // the fixed kernels' BMI2 build runs (from the processor)
    bool use_ifma;                 // the AVX-512 IFMA kernels run (from the processor)
};

// Sets pass from the search state (prime, prime_bit_mask, exponent, step,
// pass_limb_count, min and max_half_multiplier).
void load_pass_words(pass_words& pass);

// Bit `bit` of the exponent p^e.
inline bool exponent_bit(const pass_words& pass, int32_t bit)
{
    return (pass.exponent_words[bit / 64] >> (bit % 64)) & 1;
}

// The bits of p below its top bit, from the top down: the square-and-multiply
// y = x^p squares once per bit and multiplies for each set one.
template <typename Step>
inline void for_prime_bits_below_top(const pass_words& pass, Step step)
{
    for (uint32_t bit = pass.prime_low_mask; bit != 0; bit >>= 1)
        step((static_cast<uint32_t>(pass.prime) & bit) != 0);
}

// N^-1 mod 2^64 for odd N by Newton's step x <- x (2 - N x), which doubles
// the number of correct low bits: 3N xor 2 is right modulo 2^5 (N^2 = 1
// mod 8 makes 3N right mod 8, the xor fixes bits 3 and 4), then 10, 20, 40
// and 80 bits.  Montgomery reductions that add u N use its negation.
inline uint64_t word_inverse(uint64_t n)
{
    uint64_t x = (3 * n) ^ 2;
    x *= 2 - n * x;
    x *= 2 - n * x;
    x *= 2 - n * x;
    x *= 2 - n * x;
    return x;
}
inline uint64_t negated_word_inverse(uint64_t n) { return 0 - word_inverse(n); }

// The candidate of m = 0 is the number 1, which divides nothing: every
// residue modulo 1 is 0, so x counts as both 1 and -1 and no line is due.
inline bool is_number_one(int64_t half_multiplier) { return half_multiplier == 0; }

// Bits of a[0..words-1].
inline int32_t word_bit_length(const uint64_t* a, int32_t words)
{
    while (words > 0 && a[words - 1] == 0)
        words--;
    if (words == 0)
        return 0;
    return 64 * words - __builtin_clzll(a[words - 1]);
}

// q[0..] <- step m + 1 for m >= 0; returns the words the tests use for it:
// the least W >= 2 with 4q < 2^(64W).  Writes the step's words and two more.
// Inline: the fixed kernels build every candidate with it.
inline int32_t build_candidate_words(const pass_words& pass, int64_t m, uint64_t* q)
{
    const int32_t words = pass.step_word_count;
    const uint64_t f = static_cast<uint64_t>(m);
    uint64_t carry = 1;  // the + 1
    for (int32_t j = 0; j < words; j++) {
        const uint128 s = static_cast<uint128>(pass.step_words[j]) * f + carry;
        q[j] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
    q[words] = carry;
    q[words + 1] = 0;
    const int32_t needed = (word_bit_length(q, words + 1) + 2 + 63) / 64;
    return needed < 2 ? 2 : needed;
}

// Words the largest candidate of the pass needs.
int32_t largest_candidate_words(const pass_words& pass);

// Cuts the survivors into runs of equal word count and hands each run to
// decide_run(words, run's half-multipliers, count, verdicts); the number 1
// gets VERDICT_NONE.  Half-multipliers ascend, so word counts never fall.
template <typename DecideRun>
void decide_by_word_count(const pass_words& pass, const int64_t* half_multipliers, int32_t count,
                          uint8_t* verdicts, DecideRun decide_run)
{
    uint64_t q[CANDIDATE_BUFFER_WORDS];
    int32_t i = 0;
    while (i < count) {
        if (is_number_one(half_multipliers[i])) {
            verdicts[i] = VERDICT_NONE;
            i++;
            continue;
        }
        const int32_t words = build_candidate_words(pass, half_multipliers[i], q);
        int32_t j = i + 1;
        while (j < count && !is_number_one(half_multipliers[j]) &&
               build_candidate_words(pass, half_multipliers[j], q) == words)
            j++;
        decide_run(words, half_multipliers + i, j - i, verdicts + i);
        i = j;
    }
}
