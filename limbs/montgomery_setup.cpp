// Montgomery set-up for a new modulus: the floating-point image of its top
// limbs, the inverse of its low limb, R mod N and 2R mod N, all built on one
// reduction that estimates its quotient in double precision.
#include <cstdint>

#include "limbs/montgomery.h"
#include "state/search_state.h"

namespace {

constexpr double TWO_TO_32 = 4294967296.0;
constexpr double TWO_TO_MINUS_32 = 1.0 / 4294967296.0;
constexpr double TWO_TO_MINUS_64 = TWO_TO_MINUS_32 * TWO_TO_MINUS_32;

// -floor(t / 2^32) for a wrapped 64-bit t whose true value lies in
// (-2^64 + 2^32, 2^32]: the borrow into the next limb, in [0, 2^32).
inline uint64_t borrow_of(uint64_t t) { return (LIMB_MASK - t) >> 32; }

// Newton's iteration for N[0]^-1 mod 2^32.  The start 2 - a is right mod 4
// since 1 - a(2 - a) = (a - 1)^2 and a is odd; each step x <- x(2 - ax)
// squares the error 1 - ax, doubling the correct low bits: 2, 4, 8, 16, 32.
// The fifth step leaves the exact inverse unchanged.
uint32_t low_limb_inverse(uint32_t a)
{
    uint32_t x = 2u - a;
    for (int step_count = 0; step_count < 5; step_count++)
        x *= 2u - a * x;
    return x;
}

// Subtracts h N 2^32 from v[0..n] modulo 2^(32(n+1)), h <= 2.
void subtract_high_part(limb_slot* v, uint64_t h, int32_t n)
{
    uint64_t b = 0;
    for (int32_t i = 0; i < n; i++) {
        uint64_t t = v[i + 1] - h * modulus[i] - b;  // wraps; true value > -2^35
        v[i + 1] = t & LIMB_MASK;
        b = borrow_of(t);
    }
    // The borrow out of slot n falls off the top of the n + 1 limbs.
}

// Subtracts q N from v[0..n], q < 2^32; the last borrow leaves slot n.
void subtract_main_part(limb_slot* v, uint64_t q, int32_t n)
{
    uint64_t b = 0;
    for (int32_t i = 0; i < n; i++) {
        uint64_t t = v[i] - q * modulus[i] - b;  // true value > -2^64 + 2^32
        v[i] = t & LIMB_MASK;
        b = borrow_of(t);
    }
    v[n] -= b;
}

// v[0..n] += N, the carry added to the whole of slot n.
void add_modulus(limb_slot* v, int32_t n)
{
    uint64_t w = 0;
    for (int32_t i = 0; i < n; i++) {
        w += modulus[i] + v[i];  // below 2^33
        v[i] = w & LIMB_MASK;
        w >>= 32;
    }
    v[n] += w;
}

}  // namespace

void reduce_once(limb_slot* v)
{
    const int32_t n = limb_count;
    // x ~ v / (N 2^(32(n-1))), within 1e-5 of the true quotient k = floor(v/N)
    // for every v <= 2^33 N; so q = trunc(x) + 3 exceeds k by 2, 3 or 4.
    double x = static_cast<double>(static_cast<int64_t>(v[n])) * TWO_TO_32 +
               static_cast<double>(static_cast<int64_t>(v[n - 1]));
    if (n >= 2)
        x += static_cast<double>(static_cast<int64_t>(v[n - 2])) * TWO_TO_MINUS_32;
    x /= modulus_estimate;
    uint64_t q = static_cast<uint64_t>(x) + QUOTIENT_MARGIN;

    if (q > LIMB_MASK) {
        subtract_high_part(v, q >> 32, n);
        q &= LIMB_MASK;
    }
    subtract_main_part(v, q, n);
    // Now v = v mod N - (q - k) N in [-4N, -N): negative values have a
    // nonzero top limb, and the first non-negative one is below N.
    while ((v[n] & LIMB_MASK) != 0)
        add_modulus(v, n);
}

void prepare_modulus()
{
    const int32_t n = limb_count;
    TOLVANE_ASSERT(n >= 1 && n <= MAX_PASS_LIMBS + 1);
    TOLVANE_ASSERT((modulus[0] & 1) == 1);
    double e = static_cast<double>(modulus[n - 1]);
    if (n > 1)
        e += static_cast<double>(modulus[n - 2]) * TWO_TO_MINUS_32;
    if (n > 2)
        e += static_cast<double>(modulus[n - 3]) * TWO_TO_MINUS_64;
    modulus_estimate = e;
    modulus_inverse = low_limb_inverse(low_limb(modulus[0]));

    zero_limbs(mont_one, n);
    mont_one[n] = 1;  // 2^(32n) = R
    reduce_once(mont_one);
}

void to_montgomery()
{
    const int32_t n = limb_count;
    zero_limbs(base_two, n + 1);
    base_two[0] = 2;
    zero_limbs(mont_power, n);
    // Horner's rule: mont_power <- mont_power 2^32 + d R mod N, limb by limb.
    for (int32_t j = n - 1; j >= 0; j--) {
        const uint64_t d = base_two[j];
        for (int32_t k = n; k >= 1; k--)
            mont_power[k] = mont_power[k - 1];
        mont_power[0] = 0;
        uint64_t w = 0;
        for (int32_t i = 0; i < n; i++) {
            // (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1: never wraps.
            w = (w >> 32) + d * mont_one[i] + mont_power[i];
            mont_power[i] = w & LIMB_MASK;
        }
        mont_power[n] += w >> 32;
        reduce_once(mont_power);  // value below (2^32 + d) N
    }
}
