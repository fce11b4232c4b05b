// GMP as the oracle for the arithmetic modulo a candidate: a scoped mpz_t, a
// seeded source of operands with long runs of 0 and 1 bits, the loading of a
// modulus the way the scan loads one, the values the Montgomery routines
// must produce (forms x R mod N and products a b R^-1 mod N, R = 2^(32n)),
// and the candidates 2m p^(e+1) + 1 with the powers that decide them.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "divisor/divisor_verdict.h"
#include "limbs/montgomery.h"
#include "state/search_state.h"
#include "test_support.h"

// A namespace of its own, so that helpers of other test files may reuse the
// short names.
namespace oracle {

struct big {
    mpz_t v;
    big() { mpz_init(v); }
    explicit big(unsigned long x) { mpz_init_set_ui(v, x); }
    big(const big&) = delete;
    big& operator=(const big&) = delete;
    ~big() { mpz_clear(v); }
    operator mpz_ptr() { return v; }
    operator mpz_srcptr() const { return v; }
};

inline void mpz_set_u64(mpz_t value, uint64_t x)
{
    mpz_set_ui(value, static_cast<unsigned long>(x >> 32));
    mpz_mul_2exp(value, value, 32);
    mpz_add_ui(value, value, static_cast<unsigned long>(x & 0xFFFFFFFFu));
}

inline std::string hex_text(mpz_srcptr value)
{
    std::vector<char> text(mpz_sizeinbase(value, 16) + 2);
    mpz_get_str(text.data(), 16, value);
    return "0x" + std::string(text.data());
}

// Operands for random tests, seeded from test_seed() and a per-test salt so
// that every test draws the same values whatever runs before it.
struct random_source {
    gmp_randstate_t state;
    explicit random_source(unsigned long salt)
    {
        gmp_randinit_mt(state);
        big seed;
        mpz_set_u64(seed, test_seed());
        mpz_mul_2exp(seed, seed, 32);
        mpz_add_ui(seed, seed, salt);
        gmp_randseed(state, seed);
    }
    random_source(const random_source&) = delete;
    random_source& operator=(const random_source&) = delete;
    ~random_source() { gmp_randclear(state); }

    unsigned long below(unsigned long k) { return gmp_urandomm_ui(state, k); }

    // value <- exactly `bits` bits (top bit set), half of the time with long
    // runs of equal bits.
    void exact_bits(mpz_t value, mp_bitcnt_t bits)
    {
        if (below(2) == 0) {
            mpz_rrandomb(value, state, bits);
        } else {
            mpz_urandomb(value, state, bits - 1);
            mpz_setbit(value, bits - 1);
        }
    }

    // value <- a number in [0, limit), limit > 0, of a random bit length.
    void residue(mpz_t value, mpz_srcptr limit)
    {
        const mp_bitcnt_t bits = mpz_sizeinbase(limit, 2);
        exact_bits(value, 1 + below(bits));
        mpz_mod(value, value, limit);
    }
};

// The shapes of an n-limb modulus.  The scan leaves the first two; the third
// is within the contract of the arithmetic (N < 2^(32n)) too.
enum class modulus_shape {
    top_limb_low,      // top limb nonzero, its bit 31 clear
    zero_top_limb,     // top limb zero, bit 31 of the limb below set
    top_limb_bit_31,   // bit 31 of the top limb set
};

// An odd N of n limbs in the given shape (n >= 2 for a zero top limb).
inline void random_modulus(mpz_t N, random_source& random, int32_t n, modulus_shape shape)
{
    mp_bitcnt_t bits = 0;
    switch (shape) {
    case modulus_shape::top_limb_low:
        bits = 32 * (n - 1) + 1 + random.below(31);
        break;
    case modulus_shape::zero_top_limb:
        bits = 32 * (n - 1);
        break;
    case modulus_shape::top_limb_bit_31:
        bits = 32 * n;
        break;
    }
    random.exact_bits(N, bits);
    mpz_setbit(N, 0);
}

// The shapes an n-limb modulus can take: all three, but no zero top limb
// when there is no limb below it.
inline std::vector<modulus_shape> shapes_for(int32_t n)
{
    if (n == 1)
        return {modulus_shape::top_limb_low, modulus_shape::top_limb_bit_31};
    return {modulus_shape::top_limb_low, modulus_shape::zero_top_limb, modulus_shape::top_limb_bit_31};
}

// modulus <- N and limb_count <- the trimmed count, as the scan does it from
// a candidate of `count` limbs.
inline void load_modulus(mpz_srcptr N, int32_t count)
{
    mpz_to_limbs(modulus, count, N);
    limb_count = trim_limb_count(modulus, count);
}

// modulus <- an N of the given shape and n limbs, loaded as a pass holds a
// candidate: with a zero limb above it where the pass would have one (the
// top limb of a pass has bit 31 clear), then trimmed back to n.
inline void load_shaped_modulus(mpz_srcptr N, int32_t n, modulus_shape shape)
{
    load_modulus(N, shape == modulus_shape::top_limb_bit_31 ? n : n + 1);
    ASSERT_EQ(limb_count, n) << "N = " << mpz_sizeinbase(N, 2) << " bits";
}

// N <- a random modulus of n limbs in the given shape, loaded as a pass
// holds it and made ready for the Montgomery routines by prepare_modulus.
inline void random_prepared_modulus(mpz_t N, random_source& random, int32_t n, modulus_shape shape)
{
    random_modulus(N, random, n, shape);
    load_shaped_modulus(N, n, shape);
    prepare_modulus();
}

inline void radix(mpz_t R, int32_t n)
{
    mpz_set_ui(R, 1);
    mpz_mul_2exp(R, R, 32 * static_cast<mp_bitcnt_t>(n));
}

// form <- x R mod N.
inline void montgomery_form(mpz_t form, mpz_srcptr x, mpz_srcptr N, int32_t n)
{
    big R;
    radix(R, n);
    mpz_mul(form, x, R);
    mpz_mod(form, form, N);
}

// product <- a b R^-1 mod N.
inline void montgomery_product(mpz_t product, mpz_srcptr a, mpz_srcptr b, mpz_srcptr N, int32_t n)
{
    if (mpz_cmp_ui(N, 1) == 0) {
        mpz_set_ui(product, 0);
        return;
    }
    big R;
    radix(R, n);
    if (mpz_invert(R, R, N) == 0)
        std::abort();  // N is odd, so R is invertible
    mpz_mul(product, a, b);
    mpz_mod(product, product, N);
    mpz_mul(product, product, R);
    mpz_mod(product, product, N);
}

// N <- 2m p^(e+1) + 1, the candidate of half-multiplier m.
inline void candidate_value(mpz_t N, int32_t p, int32_t e, int64_t m)
{
    big m_value;
    mpz_set_si(m_value, m);
    mpz_ui_pow_ui(N, static_cast<unsigned long>(p), static_cast<unsigned long>(e) + 1);
    mpz_mul(N, N, m_value);
    mpz_mul_2exp(N, N, 1);
    mpz_add_ui(N, N, 1);
}

// x <- 2^(p^e) mod N and y <- x^p mod N.
inline void plain_powers(mpz_t x, mpz_t y, int32_t p, int32_t e, mpz_srcptr N)
{
    big exponent_value, two(2);
    mpz_ui_pow_ui(exponent_value, static_cast<unsigned long>(p), static_cast<unsigned long>(e));
    mpz_powm(x, two, exponent_value, N);
    mpz_powm_ui(y, x, static_cast<unsigned long>(p), N);
}

// The line N earns from its powers: y = -1 with x != -1 the plus line,
// y = 1 with x != 1 the minus line.  For N = 1 every residue is 0: none.
inline divisor_verdict verdict_of_powers(mpz_srcptr x, mpz_srcptr y, mpz_srcptr N)
{
    big minus_one;
    mpz_sub_ui(minus_one, N, 1);
    if (mpz_cmp(y, minus_one) == 0 && mpz_cmp(x, minus_one) != 0)
        return VERDICT_PLUS;
    if (mpz_cmp_ui(y, 1) == 0 && mpz_cmp_ui(x, 1) != 0)
        return VERDICT_MINUS;
    return VERDICT_NONE;
}

// Whether a[0..n-1] holds `expected` as clean limbs (upper halves zero).
inline testing::AssertionResult holds(const limb_slot* a, int32_t n, mpz_srcptr expected)
{
    for (int32_t i = 0; i < n; i++)
        if ((a[i] >> 32) != 0)
            return testing::AssertionFailure() << "slot " << i << " has a nonzero upper half";
    big value;
    limbs_to_mpz(value, a, n);
    if (mpz_cmp(value, expected) != 0)
        return testing::AssertionFailure()
               << "holds " << hex_text(value) << ", expected " << hex_text(expected);
    return testing::AssertionSuccess();
}

}  // namespace oracle
