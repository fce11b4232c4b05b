// The pass in 64-bit words: loading the pass's constants from the search
// state, the window plan of y = x^p and the candidates' words.
#include "fast/pass_words.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "state/search_state.h"

namespace {

// step_words <- step, packed two limbs to a word and trimmed.
void load_step_words(pass_words& pass)
{
    const int32_t limbs = pass_limb_count;
    const int32_t words = (limbs + 1) / 2;
    for (int32_t j = 0; j < words; j++) {
        const uint64_t low = step[2 * j] & LIMB_MASK;
        const uint64_t high = 2 * j + 1 < limbs ? step[2 * j + 1] & LIMB_MASK : 0;
        pass.step_words[j] = low | high << 32;
    }
    pass.step_word_count = (word_bit_length(pass.step_words, words) + 63) / 64;
}

// exponent_words <- step / (2p) = p^e, an exact division from the top word
// down (each partial remainder is below 2p < 2^32).
void load_exponent_words(pass_words& pass)
{
    const uint64_t divisor = 2 * static_cast<uint64_t>(pass.prime);
    uint64_t remainder = 0;
    for (int32_t j = pass.step_word_count - 1; j >= 0; j--) {
        const uint128 part = static_cast<uint128>(remainder) << 64 | pass.step_words[j];
        pass.exponent_words[j] = static_cast<uint64_t>(part / divisor);
        remainder = static_cast<uint64_t>(part % divisor);
    }
    pass.exponent_bit_count = word_bit_length(pass.exponent_words, pass.step_word_count);
}

// Index of the top bit of p, from the mask of the bit below it.
int32_t prime_top_bit(const pass_words& pass)
{
    return pass.prime_low_mask == 0 ? 0 : 32 - __builtin_clz(pass.prime_low_mask);
}

// Plans y = x^p with windows of up to `width` bits of p (see pass_words.h);
// returns the number of Montgomery products.
int32_t plan_windows_of_width(const pass_words& pass, int32_t width, window_plan& plan)
{
    const uint32_t p = static_cast<uint32_t>(pass.prime);
    int32_t bit = prime_top_bit(pass);
    int32_t largest = 1, products = 0;
    plan.window_count = 0;
    bool first = true;
    while (bit >= 0) {
        if (((p >> bit) & 1) == 0) {  // a zero between windows: one square
            plan.windows[plan.window_count++] = {1, 0};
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
            plan.first_window = value;
        } else {
            plan.windows[plan.window_count++] = {bit - low + 1, value};
            products += bit - low + 2;
        }
        first = false;
        bit = low - 1;
    }
    plan.odd_count = (largest + 1) / 2;
    return products + (largest > 1 ? plan.odd_count : 0);  // the table: x^2, then x^3 ...
}

// The cheapest width: bit by bit (width 1) for small p such as 3, 13 or
// 65537; 4 bits for p = 2^31 - 1, 30 squares and 14 products for the 30
// and 30 bit by bit.
void plan_windows(pass_words& pass)
{
    int32_t best_width = 1, best = plan_windows_of_width(pass, 1, pass.power_plan);
    for (int32_t width = 2; width <= MAX_WINDOW_BITS; width++) {
        const int32_t products = plan_windows_of_width(pass, width, pass.power_plan);
        if (products < best) {
            best = products;
            best_width = width;
        }
    }
    plan_windows_of_width(pass, best_width, pass.power_plan);
}

bool processor_has_bmi2()
{
#if defined(__x86_64__)
    // Leaf 7 of cpuid: BMI2 is bit 8 of EBX, ADX bit 19.
    unsigned int a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b >> 8 & 1) && (b >> 19 & 1);
#else
    return false;
#endif
}

// AVX-512 F, DQ and IFMA (leaf 7, EBX bits 16, 17 and 21), with the system saving
// the vector state: XCR0 bits 1, 2 (SSE, AVX) and 5 to 7 (the opmasks and
// the 512-bit registers), which cpuid's OSXSAVE bit (leaf 1, ECX bit 27)
// lets xgetbv read.
bool processor_has_ifma()
{
#if defined(__x86_64__)
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c >> 27 & 1))
        return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b >> 16 & 1) || !(b >> 17 & 1) || !(b >> 21 & 1))
        return false;
    unsigned int xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    return (xcr0_low & 0xE6) == 0xE6;
#else
    return false;
#endif
}

}  // namespace

void load_pass_words(pass_words& pass)
{
    pass.prime = prime;
    pass.prime_low_mask = static_cast<uint32_t>(prime_bit_mask);
    pass.exponent = exponent;
    pass.first_half_multiplier = half_multiplier;
    pass.last_half_multiplier = last_half_multiplier_of_pass();
    load_step_words(pass);
    load_exponent_words(pass);
    plan_windows(pass);
    pass.use_bmi2 = processor_has_bmi2();
    pass.use_ifma = pass.use_bmi2 && processor_has_ifma();
}

int32_t largest_candidate_words(const pass_words& pass)
{
    uint64_t q[CANDIDATE_BUFFER_WORDS];
    return build_candidate_words(pass, pass.last_half_multiplier, q);
}
