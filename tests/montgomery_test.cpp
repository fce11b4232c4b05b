// Tests of the Montgomery set-up, the reduction with a floating-point
// quotient and the Montgomery product, against worked values and GMP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "limbs/montgomery.h"
#include "modular_oracle.h"

namespace {

using namespace oracle;

constexpr uint64_t SENTINEL = 0xA5A5A5A55A5A5A5Aull;
constexpr uint64_t UPPER_GARBAGE = 0xDEADBEEF00000000ull;

class Montgomery : public testing::Test {
protected:
    void SetUp() override { reset_search_state(); }
};

void load_limbs(limb_slot* a, const std::vector<uint64_t>& limbs)
{
    for (size_t i = 0; i < limbs.size(); i++)
        a[i] = limbs[i];
}

// Fills slots [from, to) with the sentinel.
void fill_sentinel(limb_slot* a, int32_t from, int32_t to)
{
    for (int32_t i = from; i < to; i++)
        a[i] = SENTINEL;
}

// ---------------------------------------------------------------------------
// Set-up: modulus_estimate, modulus_inverse, mont_one, base_two, mont_power.

struct setup_row {
    const char* name;
    std::vector<uint64_t> limbs;  // N, limb 0 first
    double estimate;
    uint32_t inverse;
    uint64_t mont_one;    // R mod N
    uint64_t mont_power;  // 2R mod N
};

// Values worked by hand and checked with GMP below.
const setup_row SETUP_ROWS[] = {
    {"19", {19}, 19.0, 678152731u, 6, 12},
    {"73", {73}, 73.0, 3353604601u, 32, 64},
    // 2^32 is estimated as 2^32 + 3: the high part runs with h = 1, three
    // corrections bring mont_one back to 0; every form modulo 1 is 0.
    {"1", {1}, 1.0, 1u, 0, 0},
    // Zero top limb kept by bit 31 of limb 0; 2^64 is estimated as
    // floor(2^64 / N) + 3 = 5074678862 > 2^32 - 1, so the high part runs.
    {"3635056441", {3635056441u, 0}, 3635056441.0 / 4294967296.0, 836873993u, 1295070797u,
     2590141594u},
    {"7606246033", {3311278737u, 1}, 7606246033.0 / 4294967296.0, 1478026865u, 2711439055u,
     5422878110u},
    // 2^30 + 2^-32 rounds to 2^30: 2^64 is estimated as 4 + 3 with quotient
    // 3 (four corrections), and 2 mont_one as 2 + 3 with quotient 1 (four).
    {"2^62 + 1", {1, 1u << 30}, 1073741824.0, 1u, (1ull << 62) - 3, (1ull << 62) - 7},
};

TEST_F(Montgomery, SetUpOfWorkedModuli)
{
    for (const setup_row& row : SETUP_ROWS) {
        SCOPED_TRACE(row.name);
        reset_search_state();
        const int32_t n = static_cast<int32_t>(row.limbs.size());
        load_limbs(modulus, row.limbs);
        ASSERT_EQ(trim_limb_count(modulus, n), n);
        limb_count = n;
        // Leftovers of an earlier candidate must not matter.
        fill_sentinel(mont_one, 0, n + 4);
        fill_sentinel(mont_power, 0, n + 4);
        fill_sentinel(base_two, 0, n + 4);

        prepare_modulus();
        EXPECT_EQ(modulus_estimate, row.estimate);
        EXPECT_EQ(modulus_inverse, row.inverse);
        EXPECT_EQ(static_cast<uint32_t>(row.inverse * static_cast<uint32_t>(row.limbs[0])), 1u);
        to_montgomery();

        big N, expected, one, two;
        limbs_to_mpz(N, modulus, n);
        mpz_set_u64(expected, row.mont_one);
        EXPECT_TRUE(holds(mont_one, n, expected));
        mpz_set_ui(one, 1);
        montgomery_form(expected, one, N, n);
        EXPECT_TRUE(holds(mont_one, n, expected)) << "GMP: R mod N";
        mpz_set_u64(expected, row.mont_power);
        EXPECT_TRUE(holds(mont_power, n, expected));
        mpz_set_ui(two, 2);
        montgomery_form(expected, two, N, n);
        EXPECT_TRUE(holds(mont_power, n, expected)) << "GMP: 2R mod N";
        EXPECT_EQ(base_two[0], 2u);
        for (int32_t i = 1; i <= n; i++)
            EXPECT_EQ(base_two[i], 0u) << "base_two slot " << i;
    }
}

// The estimate adds its terms in the order N[n-1], N[n-2] 2^-32, N[n-3] 2^-64.
// Near 2^32 a double has the unit 2^-21.  N[n-2] = 2^10 adds exactly half a
// unit to 2^32 - 1, which rounds to even (down); the 2^-64 of N[n-3] then
// falls away.  Summing the two small terms first, or rounding the exact sum
// once, pushes past the half and rounds up to 2^32 - 1 + 2^-21.
TEST_F(Montgomery, EstimateRoundsEachAdditionInOrder)
{
    load_limbs(modulus, {1, 1u << 10, 0xFFFFFFFFu});
    limb_count = 3;
    prepare_modulus();
    EXPECT_EQ(modulus_estimate, 4294967295.0);
    EXPECT_NE(modulus_estimate, 4294967295.0 + std::ldexp(1.0, -21));
    to_montgomery();
    big N, one, two, expected;
    limbs_to_mpz(N, modulus, 3);
    mpz_set_ui(one, 1);
    montgomery_form(expected, one, N, 3);
    EXPECT_TRUE(holds(mont_one, 3, expected));
    mpz_set_ui(two, 2);
    montgomery_form(expected, two, N, 3);
    EXPECT_TRUE(holds(mont_power, 3, expected));
}

TEST_F(Montgomery, InverseOfTheLowLimb)
{
    // Worked by hand: 3 * 2863311531 = 2^33 + 1.  For a = 3 the start error
    // 1 - a(2 - a) = (a - 1)^2 is exactly 4, so three steps leave 4^8 = 2^16
    // and only the fourth reaches 2^32.
    struct row {
        uint32_t a;
        uint32_t inverse;
    };
    static const row rows[] = {{1, 1}, {3, 2863311531u}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.a);
        load_limbs(modulus, {r.a, 1});
        limb_count = 2;
        prepare_modulus();
        EXPECT_EQ(modulus_inverse, r.inverse);
    }
    random_source random(1);
    big a;
    for (int i = 0; i < 2000; i++) {
        random.exact_bits(a, 1 + random.below(32));
        const uint32_t low = static_cast<uint32_t>(mpz_get_ui(a)) | 1u;
        load_limbs(modulus, {low, 1});
        prepare_modulus();
        ASSERT_EQ(static_cast<uint32_t>(low * modulus_inverse), 1u) << "a = " << low;
    }
}

// ---------------------------------------------------------------------------
// reduce_once on values from 0 to 2^33 N, the top slot wider than 32 bits.

// v[0..n] <- value: limbs below slot n, the whole rest in slot n.
void load_wide(limb_slot* v, int32_t n, mpz_srcptr value)
{
    big top;
    mpz_to_limbs(v, n, value);
    mpz_tdiv_q_2exp(top, value, 32 * static_cast<mp_bitcnt_t>(n));
    ASSERT_LE(mpz_sizeinbase(top, 2), 62u);
    v[n] = static_cast<uint64_t>(mpz_get_ui(top));
}

// The values near multiples k N where v / N lies within 10^-5 of an integer,
// the quotients of the conversion (2^32) and the bound 2^33 N, and some in
// between.  v lives on the heap, so the sanitizer build catches a read below
// limb 0 (the estimate of a one-limb modulus must not read v[-1]).
void check_reductions(random_source& random, mpz_srcptr N, int32_t n)
{
    static const unsigned long multiples[] = {0,          1,          2,          3,
                                              0xFFFFFFFFul, 0x100000000ul, 0x100000001ul,
                                              0x100000002ul, 0x1FFFFFFFFul, 0x200000000ul};
    static const long offsets[] = {-1, 0, 1};
    std::vector<limb_slot> v(static_cast<size_t>(n) + 4);
    big value, bound, expected;
    mpz_mul_2exp(bound, N, 33);
    auto check = [&](mpz_srcptr x) {
        if (mpz_sgn(x) < 0 || mpz_cmp(x, bound) > 0)
            return;
        load_wide(v.data(), n, x);
        v[n + 1] = v[n + 2] = v[n + 3] = SENTINEL;
        reduce_once(v.data());
        mpz_mod(expected, x, N);
        EXPECT_TRUE(holds(v.data(), n, expected)) << "N = " << hex_text(N) << ", v = " << hex_text(x);
        EXPECT_EQ(v[n] & 0xFFFFFFFFu, 0u) << "low half of slot n";
        EXPECT_EQ(v[n + 1], SENTINEL);
    };
    for (unsigned long k : multiples)
        for (long offset : offsets) {
            mpz_mul_ui(value, N, k);
            if (offset < 0)
                mpz_sub_ui(value, value, 1);
            else
                mpz_add_ui(value, value, static_cast<unsigned long>(offset));
            check(value);
        }
    radix(value, n);  // R, the value that gives mont_one
    check(value);
    for (int i = 0; i < 6; i++) {
        random.residue(value, bound);
        check(value);
    }
}

TEST_F(Montgomery, ReductionAgainstGmp)
{
    random_source random(2);
    big N;
    for (const setup_row& row : SETUP_ROWS) {
        SCOPED_TRACE(row.name);
        const int32_t n = static_cast<int32_t>(row.limbs.size());
        load_limbs(modulus, row.limbs);
        limb_count = n;
        prepare_modulus();
        limbs_to_mpz(N, modulus, n);
        check_reductions(random, N, n);
    }
    for (int32_t n = 1; n <= 24; n++)
        for (modulus_shape shape : shapes_for(n)) {
            random_prepared_modulus(N, random, n, shape);
            check_reductions(random, N, n);
        }
}

// prepare_modulus and to_montgomery give R mod N and 2R mod N for every shape
// and size, leftovers in the arrays notwithstanding.
TEST_F(Montgomery, SetUpAgainstGmp)
{
    random_source random(3);
    big N, one, two, expected;
    mpz_set_ui(one, 1);
    mpz_set_ui(two, 2);
    std::vector<int32_t> sizes;
    for (int32_t n = 1; n <= 64; n++)
        sizes.push_back(n);
    for (int32_t n : {300, 1000, 2000})
        sizes.push_back(n);
    for (int32_t n : sizes)
        for (modulus_shape shape : shapes_for(n)) {
            if (n > 64 && shape != modulus_shape::zero_top_limb)
                continue;  // keep the long moduli few
            random_modulus(N, random, n, shape);
            fill_sentinel(mont_one, 0, n + 2);
            fill_sentinel(mont_power, 0, n + 2);
            load_shaped_modulus(N, n, shape);
            prepare_modulus();
            to_montgomery();
            SCOPED_TRACE("n = " + std::to_string(n) + ", N = " + hex_text(N));
            montgomery_form(expected, one, N, n);
            ASSERT_TRUE(holds(mont_one, n, expected)) << "R mod N";
            montgomery_form(expected, two, N, n);
            ASSERT_TRUE(holds(mont_power, n, expected)) << "2R mod N";
            ASSERT_EQ(static_cast<uint32_t>(modulus_inverse * static_cast<uint32_t>(modulus[0])), 1u);
            // N / 2^(32(n-1)) from three limbs: within two roundings of the
            // top three limbs T, so |E 2^64 - T| <= 2^-52 T.
            big T, scaled, difference;
            mpz_tdiv_q_2exp(T, N, n > 3 ? 32 * static_cast<mp_bitcnt_t>(n - 3) : 0);
            if (n < 3)
                mpz_mul_2exp(T, T, 32 * static_cast<mp_bitcnt_t>(3 - n));
            mpz_set_d(scaled, std::ldexp(modulus_estimate, 64));
            mpz_sub(difference, scaled, T);
            mpz_abs(difference, difference);
            mpz_mul_2exp(difference, difference, 52);
            ASSERT_LE(mpz_cmp(difference, T), 0) << "estimate " << modulus_estimate;
        }
}

// ---------------------------------------------------------------------------
// montgomery_multiply.

struct product_row {
    const char* name;
    int32_t n;
    uint64_t N, a, b;
    std::optional<uint64_t> expected;  // worked by hand where given
};

// Every result is also checked against GMP's a b 2^(-32n) mod N.
const product_row PRODUCT_ROWS[] = {
    {"one limb", 1, 7, 3, 5, 2},
    {"modulus 1", 1, 1, 0, 0, 0},
    {"modulus 1, first operand 2^32 - 1, b = N", 1, 1, 0xFFFFFFFFu, 1, 0},
    {"2^64 = 1 mod 2^32 + 1", 2, (1ull << 32) + 1, 2, 3, 6},
    {"zero top limb", 2, (1ull << 31) + 1, 1ull << 31, 1ull << 31, 3 * (1ull << 29) + 1},
    {"top limb just below 2^31", 2, (1ull << 63) - 1, (1ull << 63) - 2, (1ull << 63) - 2,
     1ull << 62},
    {"top limb bit 31 set", 2, ~0ull, ~0ull - 1, ~0ull - 1, 1},
    {"first operand 0", 2, (1ull << 63) - 1, 0, 12345, 0},
    {"second operand 0", 2, (1ull << 63) - 1, 12345, 0, 0},
    {"second operand N", 2, (1ull << 63) - 1, (1ull << 63) - 2, (1ull << 63) - 1, 0},
    {"first operand above N", 2, (1ull << 63) - 1, ~0ull, (1ull << 63) - 2, std::nullopt},
    {"first operand 2^32 - 1 above N, n = 1", 1, 2147483647u, 0xFFFFFFFFu, 2147483646u,
     std::nullopt},
    {"operands 1", 2, 7606246033ull, 1, 1, std::nullopt},
    {"operands N - 1, N = 2^62 + 1", 2, (1ull << 62) + 1, 1ull << 62, 1ull << 62, std::nullopt},
};

TEST_F(Montgomery, ProductEdges)
{
    for (const product_row& row : PRODUCT_ROWS) {
        SCOPED_TRACE(row.name);
        reset_search_state();
        load_limbs(modulus, {row.N & 0xFFFFFFFFu, row.N >> 32});
        limb_count = row.n;
        prepare_modulus();
        load_limbs(accumulator, {row.a & 0xFFFFFFFFu, row.a >> 32});
        load_limbs(mont_power, {row.b & 0xFFFFFFFFu, row.b >> 32});
        montgomery_multiply(accumulator, mont_power, product);

        big N, a, b, expected;
        mpz_set_u64(N, row.N);
        mpz_set_u64(a, row.a);
        mpz_set_u64(b, row.b);
        montgomery_product(expected, a, b, N, row.n);
        EXPECT_TRUE(holds(product, row.n, expected)) << "GMP";
        if (row.expected) {
            mpz_set_u64(expected, *row.expected);
            EXPECT_TRUE(holds(product, row.n, expected)) << "worked value";
        }
        EXPECT_EQ(product[row.n], 0u) << "slot n";
    }
}

// Sentinel fixture: the output starts full of a marker, the operands and the
// modulus carry garbage in their upper halves and above slot n.  The result
// must equal the clean product, slots 0 to n must come back clean, and the
// slots above n must keep the marker.
TEST_F(Montgomery, ProductIgnoresUpperHalvesAndKeepsSlotsAboveN)
{
    random_source random(4);
    big N, a, b, expected;
    static const int32_t sizes[] = {1, 2, 3, 5, 17};
    for (int32_t n : sizes)
        for (modulus_shape shape : shapes_for(n)) {
            random_prepared_modulus(N, random, n, shape);
            // Enough pairs that both endings, with and without the final
            // addition of N, occur for every modulus.
            for (int pair = 0; pair < 24; pair++) {
                random.residue(a, N);
                random.residue(b, N);
                SCOPED_TRACE("n = " + std::to_string(n) + ", N = " + hex_text(N) +
                             ", a = " + hex_text(a) + ", b = " + hex_text(b));
                mpz_to_limbs(accumulator, n, a);
                mpz_to_limbs(mont_power, n, b);
                mpz_to_limbs(modulus, n, N);
                for (int32_t i = 0; i < n; i++) {
                    accumulator[i] |= UPPER_GARBAGE;
                    mont_power[i] |= UPPER_GARBAGE ^ (static_cast<uint64_t>(i) << 40);
                    modulus[i] |= UPPER_GARBAGE;
                }
                fill_sentinel(accumulator, n, n + 4);
                fill_sentinel(mont_power, n, n + 4);
                fill_sentinel(modulus, n, n + 4);
                fill_sentinel(product, 0, n + 8);

                montgomery_multiply(accumulator, mont_power, product);

                montgomery_product(expected, a, b, N, n);
                ASSERT_TRUE(holds(product, n, expected));
                ASSERT_EQ(product[n], 0u) << "slot n";
                for (int32_t i = n + 1; i < n + 8; i++)
                    ASSERT_EQ(product[i], SENTINEL) << "slot " << i;
            }
        }
}

// The running value ends in (-N, N) for any first operand of n limbs and a
// second operand up to N; operands favour 0, 1, N - 1, N, 2^(32n) - 1 and
// long runs of equal bits.
void pick_operand(mpz_t x, random_source& random, mpz_srcptr N, int32_t n, bool first)
{
    switch (random.below(8)) {
    case 0:
        mpz_set_ui(x, 0);
        break;
    case 1:
        mpz_set_ui(x, 1);
        break;
    case 2:
        mpz_sub_ui(x, N, 1);
        break;
    case 3:
        if (first) {  // the largest n-limb value
            radix(x, n);
            mpz_sub_ui(x, x, 1);
        } else {
            mpz_set(x, N);
        }
        break;
    default:
        if (first && random.below(4) == 0) {
            random.exact_bits(x, 32 * static_cast<mp_bitcnt_t>(n));
        } else {
            random.residue(x, N);
        }
        break;
    }
}

void check_products(random_source& random, mpz_srcptr N, int32_t n, int pairs)
{
    big a, b, expected;
    for (int pair = 0; pair < pairs; pair++) {
        pick_operand(a, random, N, n, true);
        const bool square = pair == 0;
        if (square)
            random.residue(a, N);
        else
            pick_operand(b, random, N, n, false);
        mpz_to_limbs(accumulator, n, a);
        mpz_to_limbs(mont_power, n, square ? a : b);
        if (square)
            montgomery_multiply(accumulator, accumulator, product);
        else
            montgomery_multiply(accumulator, mont_power, product);
        montgomery_product(expected, a, square ? a : b, N, n);
        ASSERT_TRUE(holds(product, n, expected))
            << "n = " << n << ", N = " << hex_text(N) << ", a = " << hex_text(a)
            << ", b = " << (square ? "a" : hex_text(b));
        ASSERT_EQ(product[n], 0u);
    }
}

TEST_F(Montgomery, ProductAgainstGmp)
{
    random_source random(5);
    big N;
    for (int32_t n = 1; n <= 64; n++)
        for (modulus_shape shape : shapes_for(n)) {
            for (int modulus_index = 0; modulus_index < 2; modulus_index++) {
                random_prepared_modulus(N, random, n, shape);
                check_products(random, N, n, 6);
            }
        }
}

TEST_F(Montgomery, ProductOfLongModuliAgainstGmp)
{
    random_source random(6);
    big N;
    struct size_and_shape {
        int32_t n;
        modulus_shape shape;
    };
    static const size_and_shape cases[] = {
        {300, modulus_shape::top_limb_low},
        {999, modulus_shape::zero_top_limb},
        {2000, modulus_shape::top_limb_bit_31},
    };
    for (const size_and_shape& c : cases) {
        random_prepared_modulus(N, random, c.n, c.shape);
        check_products(random, N, c.n, 3);
    }
}

}  // namespace
