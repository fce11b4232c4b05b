// The multi-word engines: fixed kernels for candidates of 2 to 10 64-bit
// words, and (when built with GMP) its low-level layer and mpz_powm above
// that.  Each candidate is tested with as many words as it needs, so the
// small candidates at the start of a pass with a large limit take the small
// kernels.
#pragma once

#include <cstdint>

#include "fast/engine.h"
#include "limbs/limb_array.h"

// Largest candidate of the fixed kernels, in 64-bit words.
// Up to 10 words the unrolled kernels beat GMP's mpn layer (0.90 of
// mpz_powm's time at 9 words where the mpn ladder takes 1.04).
constexpr int32_t FIXED_KERNEL_MAX_WORDS = 10;
// Words of the largest number of a pass (p^e, the step, a candidate).
constexpr int32_t PASS_WORD_CAPACITY = LIMB_CAPACITY / 2 + 4;

// The pass in 64-bit words, set by load_multiword_pass from the search
// state: the step 2 p^(e+1) and the exponent p^e, whose bits the base-2
// ladder walks from the top.
extern uint64_t pass_step_words[PASS_WORD_CAPACITY];
extern int32_t pass_step_word_count;
extern uint64_t pass_exponent_words[PASS_WORD_CAPACITY];
extern int32_t pass_exponent_bit_count;

// Bit `bit` of the exponent p^e.
inline bool pass_exponent_bit(int32_t bit)
{
    return (pass_exponent_words[bit / 64] >> (bit % 64)) & 1;
}

// y = x^p for the fixed kernels, planned per pass from p: the power starts
// at x^v for the top window v of p and then, window by window, is squared
// `squarings` times and multiplied by x^odd_power (0: squares alone), with
// the odd powers x, x^3, ..., x^(2 power_odd_count - 1) made beforehand.
// The width of the windows is the one that needs the fewest products.
constexpr int32_t MAX_WINDOW_BITS = 5;
struct power_window {
    int32_t squarings;
    int32_t odd_power;
};
extern power_window power_windows[32];
extern int32_t power_window_count;
extern int32_t power_first_window;
extern int32_t power_odd_count;

// Whether the fixed kernels run their BMI2 build (set from the processor).
extern bool multiword_use_bmi2;

// Sets everything above from the search state (prime, step, pass_limb_count).
void load_multiword_pass();

// q[0..] <- step m + 1 for m >= 0; returns the words the tests use for it:
// the least W >= 2 with 4q < 2^(64W).  Writes one word more than that.
int32_t build_candidate_words(int64_t m, uint64_t* q);

// Words the largest candidate of the current pass needs.
int32_t largest_candidate_words();

// Decides the candidates hm[0..count-1] whose word count is words
// (2 to FIXED_KERNEL_MAX_WORDS).
void decide_fixed_words(int32_t words, const int64_t* half_multipliers, int32_t count,
                        uint8_t* verdicts);

// Cuts the survivors into runs of equal word count and hands each run to
// decide_run (half-multipliers ascend, so word counts never fall).
void decide_by_word_count(const int64_t* half_multipliers, int32_t count, uint8_t* verdicts,
                          void (*decide_run)(int32_t words, const int64_t* half_multipliers,
                                             int32_t count, uint8_t* verdicts));

// Candidates of 2 to 10 words: takes a pass whose largest candidate fits.
extern const pass_engine multiword_engine;

#ifdef TOLVANE_HAVE_GMP
// Above 10 words GMP's mpn layer with a reduction of our own, and mpz_powm
// from GMP_POWM_MIN_WORDS on.  Takes every pass; the word counts of the
// fixed kernels go to them.
extern const pass_engine gmp_engine;

// From this many words on mpz_powm is faster than the mpn ladder (measured
// with tolvane_bench, the divisor test per candidate size: the ladder takes
// 0.80 of mpz_powm's time at 64 words, 0.87 at 72, 1.05 at 80 and 1.2 at
// 112).
constexpr int32_t GMP_POWM_MIN_WORDS = 76;

// The verdict for the candidate of half-multiplier m > 0 of n words, by the
// mpn ladder and by mpz_powm; gmp_begin_pass must have run.
uint8_t decide_by_mpn_ladder(int64_t m, int32_t n);
uint8_t decide_by_mpz_powm(int64_t m, int32_t n);
#endif
