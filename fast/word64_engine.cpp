// The 64-bit engine: decides survivors of a pass whose candidates all lie
// below 2^64, eight candidates side by side so that the multiplier's latency
// is hidden behind independent chains.
//
// For one odd candidate N < 2^64 (R = 2^64, residues fully reduced into
// [0, N)):
//   x = 2^(p^e) by a left-to-right base-2 ladder over the bits of E = p^e:
//   the leading bits t of E at once, as the Montgomery form 2^(64+t) mod N
//   (one 128-by-64-bit division), then per further bit one squaring and,
//   for a set bit, a modular doubling;
//   y = x^p by square-and-multiply over the bits of p;
//   the verdict of x and y taken out of Montgomery form and compared with 1
//   and N - 1, as the reference test does on the residues.
#include "fast/word64_engine.h"

#include "fast/pass_words.h"
#include "limbs/limb_array.h"

namespace {

constexpr int32_t LANES = 8;

int32_t bit_length(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// The ladder of the pass below 2^64, derived from the pass's words at the
// start of each batch (a few dozen steps, nothing beside a batch's work).
struct word64_ladder {
    uint64_t step;           // 2 p^(e+1)
    uint64_t power_exponent; // E = p^e
    int32_t start;           // t: the leading bits of E, taken at once
    int32_t bits;            // bits of E below the leading ones
};

word64_ladder plan_ladder(const pass_words& pass)
{
    word64_ladder ladder;
    ladder.step = pass.step_words[0];
    ladder.power_exponent = pass.exponent_words[0];
    // The leading bits t must satisfy 2^t < N for every candidate N > 1 of
    // the pass, so that 2^(64+t) = (2^t : 0) divides by N with a quotient
    // of 64 bits: t <= log2(step + 1), as N >= step + 1, an odd number, and
    // t < 64.  The leading bit of E alone, t = 1, always fits.
    int32_t limit = bit_length(ladder.step + 1) - 1;
    if (limit > 63)
        limit = 63;
    int32_t rest = bit_length(ladder.power_exponent);
    uint64_t lead = 0;
    while (rest > 0) {
        const uint64_t longer = (lead << 1) | ((ladder.power_exponent >> (rest - 1)) & 1);
        if (longer > static_cast<uint64_t>(limit))
            break;
        lead = longer;
        rest--;
    }
    ladder.start = static_cast<int32_t>(lead);
    ladder.bits = rest;
    return ladder;
}

bool accepts_pass(const pass_words& pass)
{
    if (pass.step_word_count != 1)
        return false;
    const uint64_t largest = static_cast<uint64_t>(pass.last_half_multiplier);
    const uint128 top = static_cast<uint128>(pass.step_words[0]) * largest + 1;
    return (top >> 64) == 0;
}

// a b R^-1 mod N for a, b < N: with q = (a b mod R) N^-1 mod R, a b - q N
// is a multiple of R in (-N R, N R), so its high word, corrected by one
// addition of N when it is negative, is the reduced result.
inline uint64_t montgomery_product(uint64_t a, uint64_t b, uint64_t n, uint64_t inverse)
{
    const uint128 t = static_cast<uint128>(a) * b;
    const uint64_t low = static_cast<uint64_t>(t), high = static_cast<uint64_t>(t >> 64);
    const uint64_t q = low * inverse;
    const uint64_t qn_high = static_cast<uint64_t>((static_cast<uint128>(q) * n) >> 64);
    const uint64_t r = high - qn_high;
    return high < qn_high ? r + n : r;
}

// a R^-1 mod N: the plain residue of a Montgomery form a < N.
inline uint64_t from_montgomery(uint64_t a, uint64_t n, uint64_t inverse)
{
    const uint64_t q = a * inverse;
    const uint64_t qn_high = static_cast<uint64_t>((static_cast<uint128>(q) * n) >> 64);
    return qn_high == 0 ? 0 : n - qn_high;
}

// 2a mod N for a < N without overflow: a - (N - a) wraps exactly when
// 2a < N, and adding N back then gives 2a.
inline uint64_t double_mod(uint64_t a, uint64_t n)
{
    const uint64_t rest = n - a;
    const uint64_t r = a - rest;
    return a < rest ? r + n : r;
}

// 2^(64+t) mod N, the Montgomery form of 2^t; needs 2^t < N.
inline uint64_t two_power_form(int32_t t, uint64_t n)
{
    const uint64_t high = static_cast<uint64_t>(1) << t;
#if defined(__x86_64__)
    uint64_t quotient, remainder;
    const uint64_t low = 0;
    __asm__("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "r"(n));
    (void)quotient;
    return remainder;
#else
    return static_cast<uint64_t>((static_cast<uint128>(high) << 64) % n);
#endif
}

// Verdicts of LANES candidates n[] > 1, all odd.
void decide_lanes(const pass_words& pass, const word64_ladder& ladder, const uint64_t* n,
                  uint8_t* verdicts)
{
    uint64_t inverse[LANES], x[LANES], y[LANES];
    for (int32_t l = 0; l < LANES; l++) {
        inverse[l] = word_inverse(n[l]);
        x[l] = two_power_form(ladder.start, n[l]);
    }
    for (int32_t bit = ladder.bits - 1; bit >= 0; bit--) {
        for (int32_t l = 0; l < LANES; l++)
            x[l] = montgomery_product(x[l], x[l], n[l], inverse[l]);
        if ((ladder.power_exponent >> bit) & 1)
            for (int32_t l = 0; l < LANES; l++)
                x[l] = double_mod(x[l], n[l]);
    }
    for (int32_t l = 0; l < LANES; l++)
        y[l] = x[l];
    for_prime_bits_below_top(pass, [&](bool set) {
        for (int32_t l = 0; l < LANES; l++)
            y[l] = montgomery_product(y[l], y[l], n[l], inverse[l]);
        if (set)
            for (int32_t l = 0; l < LANES; l++)
                y[l] = montgomery_product(y[l], x[l], n[l], inverse[l]);
    });
    // x matters only when y is 1 or -1, which is rare: take it out of
    // Montgomery form only then.
    for (int32_t l = 0; l < LANES; l++) {
        const uint64_t plain_y = from_montgomery(y[l], n[l], inverse[l]);
        const uint64_t minus_one = n[l] - 1;
        verdicts[l] = VERDICT_NONE;
        if (plain_y == 1 || plain_y == minus_one) {
            const uint64_t plain_x = from_montgomery(x[l], n[l], inverse[l]);
            verdicts[l] = verdict_from_powers(plain_x == 1, plain_x == minus_one, plain_y == 1,
                                              plain_y == minus_one);
        }
    }
}

void decide(const pass_words& pass, engine_scratch&, const int64_t* half_multipliers,
            int32_t count, uint8_t* verdicts)
{
    const word64_ladder ladder = plan_ladder(pass);
    const uint64_t pass_step = ladder.step;
    uint64_t n[LANES];
    uint8_t lane_verdicts[LANES];
    for (int32_t first = 0; first < count; first += LANES) {
        const int32_t used = count - first < LANES ? count - first : LANES;
        // Idle lanes repeat a candidate; the number 1 is replaced by the
        // candidate of m = 1 and given its own verdict, none, below.
        for (int32_t l = 0; l < LANES; l++) {
            const int64_t m = half_multipliers[first + (l < used ? l : used - 1)];
            n[l] = is_number_one(m) ? pass_step + 1 : static_cast<uint64_t>(m) * pass_step + 1;
        }
        decide_lanes(pass, ladder, n, lane_verdicts);
        for (int32_t l = 0; l < used; l++)
            verdicts[first + l] = is_number_one(half_multipliers[first + l])
                                      ? static_cast<uint8_t>(VERDICT_NONE)
                                      : lane_verdicts[l];
    }
}

}  // namespace

const pass_engine word64_engine = {"word64", accepts_pass, decide};
