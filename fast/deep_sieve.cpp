// The exact deeper sieve: which primes above 99991 may strike, where each
// first strikes, and how deep a pass sieves.
//
// Why striking the multiples of such a prime never changes the output.  The
// reference reports a candidate q only when its test gives y = 2^P = 1 or
// y = -1 (mod q), P = p^(e+1); the condition on x only narrows that.  Let
// q be such a candidate and r a prime dividing it.  Then 2^P = +-1 (mod r)
// too, so 2^(2P) = 1 (mod r), and the order of 2 modulo r divides 2P.  By
// Fermat it divides r - 1 as well, hence it divides g = gcd(r - 1, 2P), and
// 2^g = 1 (mod r).  So a prime r with 2^g != 1 (mod r) divides no candidate
// that the reference reports, and every multiple of r among the candidates
// may be struck without removing a line: such a candidate is either struck
// by the reference too or tested and found to meet neither condition.  The
// number 1 (m = 0) has no prime factor and is never struck.
//
// For odd p, r - 1 is even and 2P has a single factor 2, so g = 2 p^v with
// v = min(v_p(r - 1), e + 1): for the primes r != 1 (mod p), g = 2 and 2^2 = 4
// is not 1 modulo any r > 3, so they all strike at once; for r = 1 (mod p),
// 2^g mod r is one short power (g < r).  For p = 2, 2P = 2^(e+2) and
// g = 2^min(v_2(r - 1), e + 2), 2^g mod r by that many squarings.  The primes
// left out are those with 2^g = 1: the only ones that can divide a reported
// candidate, and rare.  The prime p itself divides the step, so it divides
// no candidate (each is 1 mod p) and takes no entry.
//
// The position struck first: q = 2mP + 1 = 0 (mod r) exactly when
// m = -(2P)^-1 (mod r), every r half-multipliers; counted from the pass's
// first m0 that is (-(2P)^-1 - m0) mod r.  For p < r the inverse is a short
// power of p^-1 mod r, which an inverse modulo p gives without a division
// by r; else the extended Euclidean algorithm inverts 2P mod r.  All of it
// in 64-bit words, as r < 2^31.
#include "fast/deep_sieve.h"

#include <cmath>
#include <cstring>

#include "fast/engine_table.h"

namespace {

// Products modulo one prime r < 2^32 without a division: Barrett's
// reciprocal floor((2^64 - 1) / r) gives the quotient of any word (a product
// below r^2 among them) from below to within 2, so two conditional
// subtractions finish the remainder.
struct small_modulus {
    uint64_t r;
    uint64_t reciprocal;  // floor((2^64 - 1) / r)

    explicit small_modulus(uint64_t modulus) : r(modulus), reciprocal(~uint64_t{0} / modulus) {}

    uint64_t reduce(uint64_t x) const
    {
        const uint64_t quotient = static_cast<uint64_t>((static_cast<uint128>(x) * reciprocal) >> 64);
        uint64_t rest = x - quotient * r;
        rest = rest >= r ? rest - r : rest;
        return rest >= r ? rest - r : rest;
    }
    uint64_t multiply(uint64_t a, uint64_t b) const { return reduce(a * b); }
    uint64_t power(uint64_t base, uint64_t exponent) const
    {
        uint64_t result = 1;  // r > 1
        base = reduce(base);
        while (exponent != 0) {
            if (exponent & 1)
                result = multiply(result, base);
            base = multiply(base, base);
            exponent >>= 1;
        }
        return result;
    }
};

// a^-1 mod r for 0 < a < r < 2^31, gcd(a, r) = 1, by the extended Euclidean
// algorithm on 32-bit remainders (the coefficients stay below r in size).
uint64_t inverse_mod(uint64_t a, uint64_t r)
{
    uint32_t old_remainder = static_cast<uint32_t>(a), remainder = static_cast<uint32_t>(r);
    int32_t old_coefficient = 1, coefficient = 0;
    while (remainder != 0) {
        const uint32_t quotient = old_remainder / remainder;
        const uint32_t next_remainder = old_remainder - quotient * remainder;
        const int32_t next_coefficient = old_coefficient - static_cast<int32_t>(quotient) * coefficient;
        old_remainder = remainder;
        remainder = next_remainder;
        old_coefficient = coefficient;
        coefficient = next_coefficient;
    }
    return static_cast<uint64_t>(old_coefficient < 0 ? old_coefficient + static_cast<int64_t>(r)
                                                     : old_coefficient);
}

// The measured cost of a prime to the pass, in nanoseconds: its set-up
// (generation, rule, first mark), and each of its marks through the buckets.
constexpr double PRIME_SETUP_NANOSECONDS = 70.0;
constexpr double PRIME_MARK_NANOSECONDS = 3.0;
// And each placement of a worker (a remainder and a bucket entry).
constexpr double PRIME_PLACEMENT_NANOSECONDS = 6.0;

// Odd numbers per segment of the prime generation.
constexpr int32_t SEGMENT_ODDS = 1 << 15;
constexpr int32_t BASE_PRIME_LIMIT = 8192;  // sqrt(DEEP_SIEVE_CEILING)

// The odd primes from 3 to BASE_PRIME_LIMIT; returns their count.
int32_t base_primes(int32_t* primes)
{
    bool composite[BASE_PRIME_LIMIT + 1] = {};
    int32_t count = 0;
    for (int32_t k = 3; k <= BASE_PRIME_LIMIT; k += 2) {
        if (composite[k])
            continue;
        primes[count++] = k;
        for (int32_t j = k * k; j <= BASE_PRIME_LIMIT; j += 2 * k)
            composite[j] = true;
    }
    return count;
}

// What the rule and the first mark need of the pass, once per pass: p, with
// its inverse modulo 2^64 and the bound of its multiples' images for the
// test of divisibility by p without a division (odd p), e + 1 and m0.
struct pass_prime_rules {
    uint64_t p;
    bool p_is_two;
    uint64_t p_word_inverse;    // p^-1 mod 2^64, odd p
    uint64_t p_multiple_limit;  // x = 0 (mod p) exactly when x p^-1 mod 2^64 <= this
    small_modulus p_modulus;
    int32_t exponent;
    uint64_t powers;  // e + 1
    uint64_t first_m; // positions count from this half-multiplier

    pass_prime_rules(const pass_words& pass, int64_t from_m)
        : p(static_cast<uint64_t>(pass.prime)), p_is_two(pass.prime == 2),
          p_word_inverse(pass.prime % 2 != 0 ? word_inverse(p) : 0),
          p_multiple_limit(~uint64_t{0} / p), p_modulus(p), exponent(pass.exponent),
          powers(static_cast<uint64_t>(pass.exponent) + 1), first_m(static_cast<uint64_t>(from_m))
    {
    }
};

// Whether a multiple of the prime r > 3 can be a candidate of the pass that
// the reference reports: 2^gcd(r - 1, 2 p^(e+1)) = 1 (mod r).
bool may_divide_reported_candidate(const pass_prime_rules& rules, const small_modulus& modulus)
{
    const uint64_t r_minus_1 = modulus.r - 1;
    if (rules.p_is_two) {
        int32_t v = __builtin_ctzll(r_minus_1);
        if (v > rules.exponent + 2)
            v = rules.exponent + 2;
        uint64_t power = 2;  // 2^(2^i) mod r, i squarings
        for (int32_t i = 0; i < v; i++)
            power = modulus.multiply(power, power);
        return power == 1;
    }
    uint64_t g = 2, rest = r_minus_1 / 2;
    for (int32_t v = 0; v <= rules.exponent; v++) {
        const uint64_t quotient = rest * rules.p_word_inverse;  // rest / p when p divides it
        if (quotient > rules.p_multiple_limit)
            break;
        g *= rules.p;
        rest = quotient;
    }
    return g > 2 && modulus.power(2, g) == 1;
}

// The position, counted from the rules' first half-multiplier m0, of the
// first candidate that the prime r (not p) divides: (-(2 p^(e+1))^-1 - m0)
// mod r.
uint32_t first_position_struck(const pass_prime_rules& rules, const small_modulus& modulus)
{
    const uint64_t p = rules.p, r = modulus.r;
    uint64_t step_inverse;  // (2P)^-1 mod r
    if (p < r) {
        // p^-1 = (k r + 1) / p with k r = -1 (mod p), an exact division
        // (by p's inverse modulo 2^64 for odd p), from an inverse modulo p;
        // then (2P)^-1 = 2^-1 (p^-1)^(e+1), 2^-1 = (r + 1) / 2.
        uint64_t prime_inverse = (r + 1) / 2;
        if (!rules.p_is_two) {
            const uint64_t k = p - inverse_mod(rules.p_modulus.reduce(r), p);
            prime_inverse = (k * r + 1) * rules.p_word_inverse;
        }
        step_inverse = modulus.multiply((r + 1) / 2, modulus.power(prime_inverse, rules.powers));
    } else {
        step_inverse = inverse_mod(modulus.reduce(2 * modulus.power(p, rules.powers)), r);
    }
    const uint64_t struck_m = r - step_inverse;  // the inverse is not 0
    const uint64_t first_m = modulus.reduce(rules.first_m);
    const uint64_t position = struck_m + r - first_m;
    return static_cast<uint32_t>(position >= r ? position - r : position);
}

}  // namespace

double modelled_test_nanoseconds(const pass_words& pass, bool groups_fill)
{
    const int32_t prime_bits = 32 - __builtin_clz(static_cast<uint32_t>(pass.prime));
    const double products = pass.exponent_bit_count + 2.0 * prime_bits;
    return products * table_nanoseconds_per_product(pass, groups_fill);
}

namespace {

int64_t bound_for_prime_setup(const pass_words& pass, double survival, double setup_nanoseconds,
                              bool groups_fill)
{
    // Of the n positions, a prime r marks n / r, and about survival (ln F /
    // ln r) n / r of them are survivors that the primes below it left (F the
    // floor), each a test saved.  It pays while what it saves exceeds its
    // set-up and its marks; the gain per prime falls as r grows.
    const int64_t positions = pass.last_half_multiplier - pass.first_half_multiplier + 1;
    if (positions <= 0)
        return NO_DEEP_SIEVE;
    const double n = static_cast<double>(positions);
    const double test = modelled_test_nanoseconds(pass, groups_fill);
    const double floor_log = std::log(static_cast<double>(DEEP_SIEVE_FLOOR));
    const auto pays = [&](double r) {
        return n / r * (survival * floor_log / std::log(r) * test - PRIME_MARK_NANOSECONDS) >=
               setup_nanoseconds;
    };
    double low = 2.0 * DEEP_SIEVE_FLOOR, high = static_cast<double>(DEEP_SIEVE_CEILING);
    if (!pays(low))
        return NO_DEEP_SIEVE;
    if (pays(high))
        return DEEP_SIEVE_CEILING;
    while (high - low > 1024.0) {
        const double middle = 0.5 * (low + high);
        (pays(middle) ? low : high) = middle;
    }
    return static_cast<int64_t>(low);
}

}  // namespace

int64_t chosen_deep_sieve_bound(const pass_words& pass, double survival)
{
    return bound_for_prime_setup(pass, survival, PRIME_SETUP_NANOSECONDS, true);
}

int64_t chosen_shared_deep_sieve_bound(const pass_words& pass, double survival,
                                       int64_t placements)
{
    return bound_for_prime_setup(pass, survival,
                                 PRIME_SETUP_NANOSECONDS +
                                     PRIME_PLACEMENT_NANOSECONDS * static_cast<double>(placements),
                                 false);
}

int32_t most_primes_up_to(int64_t x)
{
    if (x < 2)
        return 0;
    const double log_x = std::log(static_cast<double>(x));
    const double most = static_cast<double>(x) / log_x * (1.0 + 1.2762 / log_x) + 1.0;
    return most < DEEP_PRIME_CAPACITY ? static_cast<int32_t>(most) : DEEP_PRIME_CAPACITY;
}

void for_each_deep_prime(const pass_words& pass, int64_t low, int64_t bound, int64_t from_m,
                         deep_prime_visitor visit, void* context)
{
    int32_t base[BASE_PRIME_LIMIT / 2];
    const int32_t base_count = base_primes(base);
    uint8_t composite[SEGMENT_ODDS];
    const pass_prime_rules rules(pass, from_m);
    if (low < DEEP_SIEVE_FLOOR + 2)
        low = DEEP_SIEVE_FLOOR + 2;
    low |= 1;  // the segments hold odd numbers
    // Segment [start, start + 2 SEGMENT_ODDS): index i stands for start + 2i.
    for (int64_t start = low; start <= bound; start += 2 * SEGMENT_ODDS) {
        std::memset(composite, 0, sizeof composite);
        for (int32_t b = 0; b < base_count; b++) {
            const int64_t k = base[b];
            if (k * k >= start + 2 * SEGMENT_ODDS)
                break;
            int64_t first = (start + k - 1) / k * k;
            if (first < k * k)
                first = k * k;
            if (first % 2 == 0)
                first += k;
            for (int64_t j = (first - start) / 2; j < SEGMENT_ODDS; j += k)
                composite[j] = 1;
        }
        for (int32_t i = 0; i < SEGMENT_ODDS; i++) {
            const int64_t r = start + 2 * i;
            if (r > bound)
                break;
            if (composite[i] || r == pass.prime)
                continue;
            const small_modulus modulus(static_cast<uint64_t>(r));
            if (may_divide_reported_candidate(rules, modulus))
                continue;
            visit(context, static_cast<int32_t>(r),
                  static_cast<int32_t>(first_position_struck(rules, modulus)));
        }
    }
}

namespace {

struct prime_list {
    int32_t* primes;
    int32_t* first_positions;
    int32_t count;
};

void append_to_list(void* context, int32_t prime, int32_t position)
{
    prime_list& list = *static_cast<prime_list*>(context);
    list.primes[list.count] = prime;
    list.first_positions[list.count] = position;
    list.count++;
}

}  // namespace

int32_t collect_deep_primes(const pass_words& pass, int64_t bound, int32_t* primes,
                            int32_t* first_positions)
{
    prime_list list{primes, first_positions, 0};
    for_each_deep_prime(pass, DEEP_SIEVE_FLOOR + 2, bound, pass.first_half_multiplier,
                        append_to_list, &list);
    return list.count;
}
