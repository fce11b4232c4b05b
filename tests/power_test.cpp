// Tests of the raising of mont_power to the prime p, against worked values and
// GMP's powers in Montgomery form.
#include <gtest/gtest.h>

#include <vector>

#include "cli/command_line.h"
#include "limbs/montgomery.h"
#include "modular_oracle.h"

namespace {

using namespace oracle;

class PowerByPrime : public testing::Test {
protected:
    void SetUp() override { reset_search_state(); }
};

struct prime_row {
    int32_t p;
    int32_t mask;  // the bit just below the top bit of p
};

// Primes with every kind of bit pattern: no bit below the top (2), all bits
// set (3, 7, 2^31 - 1), only the lowest set (257, 65537) and bit 30 set.
const prime_row PRIMES[] = {
    {2, 1},         {3, 1},           {5, 2},           {7, 2},          {13, 4},
    {31, 8},        {257, 128},       {65537, 32768},   {1073741827, 1 << 29},
    {2147483647, 1 << 29},
};

void use_prime(const prime_row& row)
{
    prime = row.p;
    prime_bit_mask = compute_prime_bit_mask(row.p);
    ASSERT_EQ(prime_bit_mask, row.mask);
}

// form <- the Montgomery form of x^p for the form X of x: X^p R^(1-p) mod N.
void expected_power(mpz_t form, mpz_srcptr X, int32_t p, mpz_srcptr N, int32_t n)
{
    big plain;
    montgomery_product(plain, X, big(1).v, N, n);  // x = X R^-1
    mpz_powm_ui(form, plain, static_cast<unsigned long>(p), N);
    montgomery_form(form, form, N, n);
}

// Two successive raisings of random residues (and of 0, 1 and -1 in
// Montgomery form) modulo moduli of several sizes and shapes.
TEST_F(PowerByPrime, AgainstGmp)
{
    random_source random(11);
    big N, X, expected;
    struct size_and_shape {
        int32_t n;
        modulus_shape shape;
    };
    static const size_and_shape moduli[] = {
        {1, modulus_shape::top_limb_low},    {2, modulus_shape::zero_top_limb},
        {2, modulus_shape::top_limb_bit_31}, {3, modulus_shape::top_limb_low},
        {8, modulus_shape::zero_top_limb},   {21, modulus_shape::top_limb_low},
    };
    for (const prime_row& row : PRIMES) {
        use_prime(row);
        for (const size_and_shape& m : moduli) {
            random_prepared_modulus(N, random, m.n, m.shape);
            for (int start = 0; start < 4; start++) {
                if (start == 0)
                    random.residue(X, N);
                else
                    limbs_to_mpz(X, mont_one, m.n);
                if (start == 2)
                    mpz_sub(X, N, X);  // -1
                if (start == 3)
                    mpz_set_ui(X, 0);
                SCOPED_TRACE("p = " + std::to_string(row.p) + ", N = " + hex_text(N) +
                             ", start = " + hex_text(X));
                mpz_to_limbs(mont_power, m.n, X);
                for (int call = 0; call < 2; call++) {
                    expected_power(expected, X, row.p, N, m.n);
                    power_by_prime();
                    ASSERT_TRUE(holds(mont_power, m.n, expected)) << "call " << call;
                    mpz_set(X, expected);
                }
            }
        }
    }
}

// Modulo 2^32 + 1 with n = 2, R = 2^64 = 1: forms are the residues themselves.
TEST_F(PowerByPrime, WorkedPowersModulo2To32Plus1)
{
    struct row {
        const char* name;
        prime_row p;
        std::vector<uint64_t> after_each_call;  // limb 0 | limb 1 << 32
    };
    static const row rows[] = {
        {"p = 3: 2, 8, 512", {3, 1}, {8, 512}},
        {"p = 2: 2 squared five times is 2^32 = N - 1", {2, 1}, {4, 16, 256, 65536, 1ull << 32}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_search_state();
        use_prime(r.p);
        modulus[0] = 1;
        modulus[1] = 1;
        limb_count = 2;
        prepare_modulus();
        mont_power[0] = 2;
        mont_power[1] = 0;
        for (uint64_t value : r.after_each_call) {
            power_by_prime();
            EXPECT_EQ(mont_power[0], value & 0xFFFFFFFFu);
            EXPECT_EQ(mont_power[1], value >> 32);
        }
    }
}

// 0 and 1 are fixed points; -1 is one for odd p and goes to 1 for p = 2.
TEST_F(PowerByPrime, FixedPointsAndMinusOne)
{
    random_source random(12);
    big N, minus_one;
    for (const prime_row& row : PRIMES) {
        SCOPED_TRACE(row.p);
        use_prime(row);
        random_prepared_modulus(N, random, 4, modulus_shape::zero_top_limb);

        zero_limbs(mont_power, 4);
        power_by_prime();
        EXPECT_TRUE(limbs_zero(mont_power, 4));

        copy_limbs(mont_power, mont_one, 4);
        power_by_prime();
        EXPECT_TRUE(limbs_equal(mont_power, mont_one, 4));

        limbs_to_mpz(minus_one, mont_one, 4);
        mpz_sub(minus_one, N, minus_one);
        mpz_to_limbs(mont_power, 4, minus_one);
        power_by_prime();
        if (row.p == 2)
            EXPECT_TRUE(limbs_equal(mont_power, mont_one, 4));
        else
            EXPECT_TRUE(holds(mont_power, 4, minus_one));
    }
}

}  // namespace
