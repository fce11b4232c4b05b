// The Karatsuba IFMA kernels against GMP: eight lanes, each its own
// operands (all limbs 2^52 - 1, so that every half sum carries, zero, one,
// the top bit alone, random, long runs), so that a lane swapped or a carry
// lost shows; products at every size class of the recursion (the base case,
// one to four levels, odd sizes whose halves differ by a limb, small base
// cases for deep recursion and the normalization between levels), and the
// Montgomery functions on moduli near powers of two and operands up to 4q.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fast/ifma_karatsuba_kernels.h"
#include "fast/ifma_kernels.h"
#include "fast/karatsuba_ifma_engine.h"
#include "ifma_lanes.h"
#include "test_support.h"

#if defined(__x86_64__)
namespace {

using ifma::LANES;

bool has_ifma() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma"); }

// An operand of L limbs: the edges, then random.
void limbs_operand(mpz_t a, int L, gmp_randstate_t random, int kind)
{
    const unsigned long bits = static_cast<unsigned long>(ifma::LIMB_BITS) * L;
    switch (kind % 6) {
    case 0:
        mpz_set_ui(a, 1);
        mpz_mul_2exp(a, a, bits);
        mpz_sub_ui(a, a, 1);
        return;
    case 1: mpz_set_ui(a, 0); return;
    case 2: mpz_set_ui(a, 1); return;
    case 3:
        mpz_set_ui(a, 0);
        mpz_setbit(a, bits - 1);
        return;
    case 4: mpz_urandomb(a, random, bits); return;
    default: mpz_rrandomb(a, random, bits); return;
    }
}

struct size_class {
    int L, base_limbs;
    const char* what;
};

// 97 = 49 + 48 -> 25 + 24 -> 13 + 12; with base cases of 13 limbs the
// third level is the first whose columns would grow past the bound and are
// normalized; with 4, every other level normalizes.
const size_class PRODUCT_SIZES[] = {
    {12, KARATSUBA_BASE_LIMBS, "the base case"},
    {KARATSUBA_BASE_LIMBS, KARATSUBA_BASE_LIMBS, "the largest base case"},
    {KARATSUBA_BASE_LIMBS + 1, KARATSUBA_BASE_LIMBS, "one level, halves of unequal length"},
    {2 * KARATSUBA_BASE_LIMBS, KARATSUBA_BASE_LIMBS, "one level, equal halves"},
    {2 * KARATSUBA_BASE_LIMBS + 1, KARATSUBA_BASE_LIMBS, "two levels"},
    {97, KARATSUBA_BASE_LIMBS, "three levels"},
    {200, KARATSUBA_BASE_LIMBS, "four levels"},
    {ifma::limbs_for(KARATSUBA_IFMA_MAX_WORDS), KARATSUBA_BASE_LIMBS, "the largest pass, nine levels"},
    {37, 4, "four levels over a base case of 3"},
    {64, 4, "four levels, equal halves throughout"},
    {5, 4, "one level over the smallest base case"},
};

TEST(IfmaKaratsubaKernels, ProductsAgreeWithGmpAtEverySizeClass)
{
    if (!has_ifma())
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, static_cast<unsigned long>(test_seed()));
    mpz_t a[LANES], b[LANES], got, want;
    mpz_inits(got, want, nullptr);
    for (int l = 0; l < LANES; l++)
        mpz_inits(a[l], b[l], nullptr);
    for (const size_class& size : PRODUCT_SIZES) {
        SCOPED_TRACE(std::to_string(size.L) + " limbs, base case " + std::to_string(size.base_limbs) + ": " +
                     size.what);
        for (int trial = 0; trial < 6; trial++) {
            wide_lanes x(size.L), y(size.L), product(2 * size.L), square(2 * size.L);
            for (int l = 0; l < LANES; l++) {
                limbs_operand(a[l], size.L, random, l + trial);
                limbs_operand(b[l], size.L, random, 3 * l + trial + 1);
                to_lane(x, l, a[l]);
                to_lane(y, l, b[l]);
            }
            karatsuba_ifma_product(size.L, x.limb.data(), y.limb.data(), product.limb.data(), size.base_limbs);
            karatsuba_ifma_square_product(size.L, x.limb.data(), square.limb.data(), size.base_limbs);
            for (int l = 0; l < LANES; l++) {
                SCOPED_TRACE("trial " + std::to_string(trial) + ", lane " + std::to_string(l));
                EXPECT_TRUE(from_lane(got, product, l)) << "a product limb of 2^52 or more";
                // Compared as numbers: their texts only when they differ.
                mpz_mul(want, a[l], b[l]);
                EXPECT_EQ(mpz_cmp(got, want), 0) << "a b = " << mpz_text(got) << ", not " << mpz_text(want)
                                                 << ", a = " << mpz_text(a[l]) << ", b = " << mpz_text(b[l]);
                EXPECT_TRUE(from_lane(got, square, l)) << "a square limb of 2^52 or more";
                mpz_mul(want, a[l], a[l]);
                EXPECT_EQ(mpz_cmp(got, want), 0) << "a^2 = " << mpz_text(got) << ", not " << mpz_text(want)
                                                 << ", a = " << mpz_text(a[l]);
            }
        }
    }
    for (int l = 0; l < LANES; l++)
        mpz_clears(a[l], b[l], nullptr);
    mpz_clears(got, want, nullptr);
    gmp_randclear(random);
}

// sum of columns[8k + lane] 2^(52k) over k < count, the columns signed.
void signed_columns_value(mpz_t value, const std::vector<int64_t>& columns, int count, int lane)
{
    mpz_set_ui(value, 0);
    for (int k = count - 1; k >= 0; k--) {
        mpz_mul_2exp(value, value, ifma::LIMB_BITS);
        const int64_t column = columns[static_cast<size_t>(LANES * k + lane)];
        if (column >= 0)
            mpz_add_ui(value, value, static_cast<unsigned long>(column));
        else
            mpz_sub_ui(value, value, 0 - static_cast<unsigned long>(column));
    }
}

// A level's combination with its three children's columns at the bound
// up to which a level passes its columns on unshrunk (larger than any base
// case's), and at the largest whose combination is passed on unshrunk; their
// signs set so that columns h + j and 2h + j reach four times it, and the
// carries' terms on top; then random columns within it.  A bound raised
// past what 64-bit columns hold shows here as a wrong sum.
TEST(IfmaKaratsubaKernels, CombinesChildrenAtTheirColumnBound)
{
    if (!has_ifma())
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    mpz_t at_bound, part, middle, p0, p2, want, got;
    mpz_inits(at_bound, part, middle, p0, p2, want, got, nullptr);
    std::mt19937_64 random(test_seed());
    for (const int child_bound : {ifma_karatsuba::NORMALIZED_ABOVE, (ifma_karatsuba::NORMALIZED_ABOVE - 2) / 4})
    for (int n : {40, 41}) {
        const int h = (n + 1) / 2;
        mpz_set_ui(at_bound, static_cast<unsigned long>(child_bound));
        mpz_mul_2exp(at_bound, at_bound, ifma::LIMB_BITS);
        ASSERT_TRUE(mpz_fits_slong_p(at_bound)) << "a child's column at its bound does not fit in 64 bits";
        const int64_t extreme = mpz_get_si(at_bound);
        const auto within_bound = [&] {
            return static_cast<int64_t>(random() % (2 * static_cast<uint64_t>(extreme) + 1)) - extreme;
        };
        for (int shape = 0; shape < 4; shape++) {
            SCOPED_TRACE(std::to_string(n) + " limbs, children's bound " + std::to_string(child_bound) +
                         ", shape " + std::to_string(shape));
            std::vector<int64_t> t(static_cast<size_t>(LANES * 2 * n)), m(static_cast<size_t>(LANES * 2 * h));
            std::vector<uint64_t> sa(static_cast<size_t>(LANES * h)), sb(sa.size()), ca(LANES), cb(LANES);
            // Shapes 0 and 1: low0, low2 and the middle's upper half at -s,
            // high0, high2 and the middle's lower half at +s times the bound.
            const int64_t s = shape == 0 ? extreme : -extreme;
            for (int l = 0; l < LANES; l++) {
                ca[l] = l < 4 || (l & 1) != 0;
                cb[l] = l < 4 || (l & 2) != 0;
                for (int k = 0; k < 2 * n; k++) {
                    const bool high0_or_high2 = (k / h) % 2 == 1;
                    t[LANES * k + l] = shape < 2 ? (high0_or_high2 ? s : -s) : within_bound();
                }
                for (int k = 0; k < 2 * h; k++)
                    m[LANES * k + l] = shape < 2 ? (k < h ? s : -s) : within_bound();
                for (int k = 0; k < h; k++) {
                    sa[LANES * k + l] = l < 4 ? ifma::LIMB_MASK : random() & ifma::LIMB_MASK;
                    sb[LANES * k + l] = l < 4 ? ifma::LIMB_MASK : random() & ifma::LIMB_MASK;
                }
            }
            std::vector<int64_t> combined = t;
            const int bound = karatsuba_ifma_combine_level(n, combined.data(), m.data(), sa.data(), sb.data(),
                                                           ca.data(), cb.data(), child_bound);
            for (int l = 0; l < LANES; l++) {
                SCOPED_TRACE("lane " + std::to_string(l));
                // want = p0 + p2 B^(2h) + (m' - p0 - p2) B^h with the completed middle
                // product m' = m + (ca sb + cb sa) B^h + ca cb B^(2h).
                const unsigned long half_bits = static_cast<unsigned long>(ifma::LIMB_BITS) * h;
                signed_columns_value(middle, m, 2 * h, l);
                mpz_set_ui(part, 0);
                for (int k = h - 1; k >= 0; k--) {
                    mpz_mul_2exp(part, part, ifma::LIMB_BITS);
                    mpz_add_ui(part, part, ca[l] * sb[LANES * k + l] + cb[l] * sa[LANES * k + l]);
                }
                mpz_mul_2exp(part, part, half_bits);
                mpz_add(middle, middle, part);
                mpz_set_ui(part, ca[l] * cb[l]);
                mpz_mul_2exp(part, part, 2 * half_bits);
                mpz_add(middle, middle, part);
                std::vector<int64_t> upper(t.begin() + LANES * 2 * h, t.end());
                signed_columns_value(p0, t, 2 * h, l);
                signed_columns_value(p2, upper, 2 * (n - h), l);
                mpz_sub(middle, middle, p0);
                mpz_sub(middle, middle, p2);
                mpz_mul_2exp(want, p2, half_bits);
                mpz_add(want, want, middle);
                mpz_mul_2exp(want, want, half_bits);
                mpz_add(want, want, p0);
                signed_columns_value(got, combined, 2 * n, l);
                EXPECT_EQ(mpz_cmp(got, want), 0) << "the combination lost bits: " << mpz_text(got) << ", not "
                                                 << mpz_text(want);
                // Below the top, whose bound holds only for the values of products.
                for (int k = 0; k + 1 < 2 * n; k++) {
                    const int64_t column = combined[static_cast<size_t>(LANES * k + l)];
                    EXPECT_LE(column < 0 ? -static_cast<double>(column) : static_cast<double>(column),
                              static_cast<double>(bound) * 0x1p52)
                        << "column " << k << " above the bound returned, " << bound;
                }
            }
        }
    }
    mpz_clears(at_bound, part, middle, p0, p2, want, got, nullptr);
}

// The reduction's short products: the low columns of a b mod B^n, and the
// high columns Y, which must hold every pair a_i b_j with i + j >= n - 1
// once and no pair twice: 0 <= a b - Y <= T, the sum of the pairs below
// (a pair left out at n - 1 is mostly above it with these operands).
// At the base case, one and two splits, the reduction's sizes at 129 and
// 500 words (L and L - 1), the largest pass, and small base cases for deep
// chains whose levels shrink.
TEST(IfmaKaratsubaKernels, ShortProductsAgreeWithGmp)
{
    if (!has_ifma())
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, static_cast<unsigned long>(test_seed()));
    const int at_129_words = ifma::limbs_for(KARATSUBA_IFMA_MIN_WORDS), at_500_words = ifma::limbs_for(500);
    const size_class sizes[] = {
        {12, KARATSUBA_BASE_LIMBS, "the base case"},
        {KARATSUBA_BASE_LIMBS, KARATSUBA_BASE_LIMBS, "the largest base case"},
        {KARATSUBA_BASE_LIMBS + 1, KARATSUBA_BASE_LIMBS, "one split"},
        {3 * KARATSUBA_BASE_LIMBS + 5, KARATSUBA_BASE_LIMBS, "two splits"},
        {at_129_words - 1, KARATSUBA_BASE_LIMBS, "129 words, the high columns"},
        {at_129_words, KARATSUBA_BASE_LIMBS, "129 words, the low half"},
        {at_500_words - 1, KARATSUBA_BASE_LIMBS, "500 words, the high columns"},
        {at_500_words, KARATSUBA_BASE_LIMBS, "500 words, the low half"},
        {ifma::limbs_for(KARATSUBA_IFMA_MAX_WORDS), KARATSUBA_BASE_LIMBS, "the largest pass"},
        {45, 4, "a deep chain over a base case of 4"},
        {300, 4, "a deep chain whose levels shrink"},
    };
    mpz_t a[LANES], b[LANES], got, want, below, part, b_low;
    mpz_inits(got, want, below, part, b_low, nullptr);
    for (int l = 0; l < LANES; l++)
        mpz_inits(a[l], b[l], nullptr);
    for (const size_class& size : sizes) {
        const int n = size.L;
        const unsigned long bits = static_cast<unsigned long>(ifma::LIMB_BITS) * n;
        SCOPED_TRACE(std::to_string(n) + " limbs, base case " + std::to_string(size.base_limbs) + ": " + size.what);
        for (int trial = 0; trial < 3; trial++) {
            wide_lanes x(n), y(n);
            for (int l = 0; l < LANES; l++) {
                limbs_operand(a[l], n, random, l + trial);
                limbs_operand(b[l], n, random, 3 * l + trial + 1);
                to_lane(x, l, a[l]);
                to_lane(y, l, b[l]);
            }
            std::vector<int64_t> low(static_cast<size_t>(LANES * n)), high(static_cast<size_t>(LANES * 2 * n));
            karatsuba_ifma_short_product(n, false, x.limb.data(), y.limb.data(), low.data(), size.base_limbs);
            karatsuba_ifma_short_product(n, true, x.limb.data(), y.limb.data(), high.data(), size.base_limbs);
            for (int l = 0; l < LANES; l++) {
                SCOPED_TRACE("trial " + std::to_string(trial) + ", lane " + std::to_string(l));
                mpz_mul(want, a[l], b[l]);
                signed_columns_value(got, low, n, l);
                mpz_fdiv_r_2exp(got, got, bits);
                mpz_fdiv_r_2exp(part, want, bits);
                EXPECT_EQ(mpz_cmp(got, part), 0) << "the low half: " << mpz_text(got) << ", not " << mpz_text(part);
                // T = sum over i of a_i (b mod B^(n-1-i)) B^i; at the largest
                // sizes (the sum is slow there) n B^n, above T.
                mpz_set_ui(below, n < 1000 ? 0 : static_cast<unsigned long>(n));
                mpz_mul_2exp(below, below, bits);
                for (int i = 0; i + 1 < n && n < 1000; i++) {
                    const unsigned long shift = static_cast<unsigned long>(ifma::LIMB_BITS) * i;
                    mpz_tdiv_q_2exp(part, a[l], shift);
                    mpz_fdiv_r_2exp(part, part, ifma::LIMB_BITS);
                    mpz_mul_2exp(part, part, shift);
                    mpz_fdiv_r_2exp(b_low, b[l], static_cast<unsigned long>(ifma::LIMB_BITS) * (n - 1 - i));
                    mpz_addmul(below, part, b_low);
                }
                signed_columns_value(got, high, 2 * n, l);
                mpz_sub(got, want, got);
                EXPECT_GE(mpz_sgn(got), 0) << "the high columns hold a pair twice or one not of a b";
                EXPECT_LE(mpz_cmp(got, below), 0) << "the high columns leave out a pair at or above n - 1";
            }
        }
    }
    for (int l = 0; l < LANES; l++)
        mpz_clears(a[l], b[l], nullptr);
    mpz_clears(got, want, below, part, b_low, nullptr);
    gmp_randclear(random);
}

// A short product's level with the full product and both short products'
// columns at the bound of what a level passes on (all +, all -, random
// within it), at two splits: the sum exact (modulo B^n for the low half),
// the columns below the top within the bound returned, and that bound one
// a parent level may take (three of them summed stay below 2^63).
TEST(IfmaKaratsubaKernels, ShortLevelsTakeChildrenAtTheirBound)
{
    if (!has_ifma())
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    const int child_bound = ifma_karatsuba::NORMALIZED_ABOVE;
    mpz_t want, got, part;
    mpz_inits(want, got, part, nullptr);
    std::mt19937_64 random(test_seed());
    const int64_t extreme = int64_t{child_bound} << ifma::LIMB_BITS;
    for (const bool high : {false, true})
    for (const int n : {40, 41})
    for (const int k : {(n + 1) / 2, n - 16})
    for (int shape = 0; shape < 3; shape++) {
        SCOPED_TRACE(std::string(high ? "high" : "low") + " columns, " + std::to_string(n) + " limbs split at " +
                     std::to_string(k) + ", shape " + std::to_string(shape));
        const int m = n - k, count = high ? 2 * n : n, short_count = high ? 2 * m : m;
        const auto column = [&] {
            return shape == 0   ? extreme
                   : shape == 1 ? -extreme
                                : static_cast<int64_t>(random() % (2 * static_cast<uint64_t>(extreme) + 1)) - extreme;
        };
        std::vector<int64_t> t(static_cast<size_t>(LANES * count)), s1(static_cast<size_t>(LANES * short_count)),
            s2(s1.size());
        for (int64_t& c : t)
            c = column();
        for (size_t i = 0; i < s1.size(); i++) {
            s1[i] = column();
            s2[i] = column();
        }
        std::vector<int64_t> level = t;
        const int bound = karatsuba_ifma_short_level(n, k, high, level.data(), s1.data(), s2.data(), child_bound);
        EXPECT_LE(bound, ifma_karatsuba::NORMALIZED_ABOVE) << "a parent level would sum three of these";
        for (int l = 0; l < LANES; l++) {
            SCOPED_TRACE("lane " + std::to_string(l));
            // want = (the full product's columns) + (S1 + S2) B^k; the high
            // columns' full product starts at 2m.
            std::vector<int64_t> full = t;
            if (high)
                for (int c = 0; c < 2 * m; c++)
                    full[static_cast<size_t>(LANES * c + l)] = 0;
            signed_columns_value(want, full, count, l);
            signed_columns_value(part, s1, short_count, l);
            signed_columns_value(got, s2, short_count, l);
            mpz_add(part, part, got);
            mpz_mul_2exp(part, part, static_cast<unsigned long>(ifma::LIMB_BITS) * k);
            mpz_add(want, want, part);
            signed_columns_value(got, level, count, l);
            if (!high) {
                mpz_fdiv_r_2exp(want, want, static_cast<unsigned long>(ifma::LIMB_BITS) * n);
                mpz_fdiv_r_2exp(got, got, static_cast<unsigned long>(ifma::LIMB_BITS) * n);
            }
            EXPECT_EQ(mpz_cmp(got, want), 0) << "the level lost bits";
            for (int c = 0; c + 1 < count; c++) {
                const int64_t value = level[static_cast<size_t>(LANES * c + l)];
                EXPECT_LE(value < 0 ? -static_cast<double>(value) : static_cast<double>(value),
                          static_cast<double>(bound) * 0x1p52)
                    << "column " << c << " above the bound returned, " << bound;
            }
        }
    }
    mpz_clears(want, got, part, nullptr);
}

// A modulus of L limbs with 16q < R: lane 0 the largest of 52L - 4 bits,
// lane 1 the smallest, lane 2 one above a power of two far below, the rest
// random of the largest size or shorter.
void modulus_for_lane(mpz_t q, int L, int lane, gmp_randstate_t random)
{
    const unsigned long top = static_cast<unsigned long>(ifma::LIMB_BITS) * L - 4;
    switch (lane) {
    case 0:
        mpz_set_ui(q, 1);
        mpz_mul_2exp(q, q, top);
        mpz_sub_ui(q, q, 1);
        return;
    case 1:
        mpz_set_ui(q, 1);
        mpz_mul_2exp(q, q, top - 1);
        mpz_add_ui(q, q, 1);
        return;
    case 2:
        mpz_set_ui(q, 1);
        mpz_mul_2exp(q, q, top - 60);
        mpz_add_ui(q, q, 1);
        return;
    default: odd_modulus(q, top - gmp_urandomm_ui(random, 64), random);
    }
}

// -q^-1 mod 2^(52L) and R^-1 mod q.
void montgomery_constants(mpz_t q_inverse, mpz_t r_inverse, const mpz_t q, int L)
{
    mpz_t radix;
    mpz_init_set_ui(radix, 1);
    mpz_mul_2exp(radix, radix, static_cast<unsigned long>(ifma::LIMB_BITS) * L);
    ASSERT_NE(mpz_invert(q_inverse, q, radix), 0);
    mpz_sub(q_inverse, radix, q_inverse);
    ASSERT_NE(mpz_invert(r_inverse, radix, q), 0);
    mpz_clear(radix);
}

// One pass of the Montgomery functions over eight lanes of L limbs.
void check_montgomery(int L, int base_limbs, gmp_randstate_t random)
{
    mpz_t q[LANES], a[LANES], b[LANES], q_inverse[LANES], r_inverse[LANES], got, want, bound;
    mpz_inits(got, want, bound, nullptr);
    for (int l = 0; l < LANES; l++)
        mpz_inits(q[l], a[l], b[l], q_inverse[l], r_inverse[l], nullptr);
    for (int trial = 0; trial < 5; trial++) {
        wide_lanes q_lanes(L), inverse_lanes(L), a_lanes(L), b_lanes(L);
        for (int l = 0; l < LANES; l++) {
            modulus_for_lane(q[l], L, (l + trial) % LANES, random);
            montgomery_constants(q_inverse[l], r_inverse[l], q[l], L);
            operand(a[l], q[l], random, (l + trial) % 10);
            operand(b[l], q[l], random, (3 * l + trial + 5) % 10);
            to_lane(q_lanes, l, q[l]);
            to_lane(inverse_lanes, l, q_inverse[l]);
            to_lane(a_lanes, l, a[l]);
            to_lane(b_lanes, l, b[l]);
        }
        wide_lanes product(L), square = a_lanes, doubled = a_lanes, plain = a_lanes;
        const uint64_t *m = q_lanes.limb.data(), *inverse = inverse_lanes.limb.data();
        karatsuba_ifma_multiply(L, a_lanes.limb.data(), b_lanes.limb.data(), m, inverse, product.limb.data(),
                                base_limbs);
        karatsuba_ifma_square(L, false, square.limb.data(), m, inverse, base_limbs);
        karatsuba_ifma_square(L, true, doubled.limb.data(), m, inverse, base_limbs);
        karatsuba_ifma_from_montgomery(L, plain.limb.data(), m, inverse, base_limbs);
        for (int l = 0; l < LANES; l++) {
            SCOPED_TRACE("trial " + std::to_string(trial) + ", lane " + std::to_string(l) + ": q = " +
                         mpz_text(q[l]) + ", a = " + mpz_text(a[l]) + ", b = " + mpz_text(b[l]));
            auto check = [&](const wide_lanes& result, mpz_srcptr value, int bound_in_q, bool exact,
                             const char* what) {
                EXPECT_TRUE(from_lane(got, result, l)) << what << ": a limb of 2^52 or more";
                mpz_mul_ui(bound, q[l], static_cast<unsigned long>(bound_in_q));
                EXPECT_LT(mpz_cmp(got, bound), 0) << what << " = " << mpz_text(got);
                mpz_mod(want, value, q[l]);
                if (!exact)
                    mpz_mod(got, got, q[l]);
                EXPECT_EQ(mpz_text(got), mpz_text(want)) << what;
            };
            mpz_mul(want, a[l], b[l]);
            mpz_mul(want, want, r_inverse[l]);
            check(product, want, 2, false, "mont_mul");
            mpz_mul(want, a[l], a[l]);
            mpz_mul(want, want, r_inverse[l]);
            check(square, want, 2, false, "mont_sqr");
            mpz_mul_2exp(want, want, 1);
            check(doubled, want, 4, false, "mont_sqr, doubled");
            mpz_gcd(want, a[l], q[l]);
            if (mpz_cmp_ui(want, 1) == 0) {
                mpz_mul(want, a[l], r_inverse[l]);
                check(plain, want, 1, true, "from_montgomery");
            }
        }
    }
    for (int l = 0; l < LANES; l++)
        mpz_clears(q[l], a[l], b[l], q_inverse[l], r_inverse[l], nullptr);
    mpz_clears(got, want, bound, nullptr);
}

TEST(IfmaKaratsubaKernels, MontgomeryFunctionsAgreeWithGmp)
{
    if (!has_ifma())
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, static_cast<unsigned long>(test_seed()));
    // One and two levels, the smallest the engine meets (129 words), an
    // odd size over a small base case, and 341 limbs (about 276 words).
    const size_class sizes[] = {{KARATSUBA_BASE_LIMBS + 1, KARATSUBA_BASE_LIMBS, "one level"},
                                {2 * KARATSUBA_BASE_LIMBS + 3, KARATSUBA_BASE_LIMBS, "two levels"},
                                {ifma::limbs_for(KARATSUBA_IFMA_MIN_WORDS), KARATSUBA_BASE_LIMBS, "129 words"},
                                {45, 4, "four levels over a base case of 3"},
                                {341, KARATSUBA_BASE_LIMBS, "five levels"}};
    for (const size_class& size : sizes) {
        SCOPED_TRACE(std::to_string(size.L) + " limbs: " + size.what);
        check_montgomery(size.L, size.base_limbs, random);
    }
    gmp_randclear(random);
}

// The group's verdict reads the plain residues of x and y against 1 and
// q - 1: every lazy Montgomery form of 1 and of -1 (kR mod q plus 0 to 3
// times q, all below 4q) must be seen as such, and their neighbours not.
TEST(IfmaKaratsubaKernels, SeeOneAndMinusOneInEveryLazyForm)
{
    if (!has_ifma())
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, static_cast<unsigned long>(test_seed()));
    const int L = ifma::limbs_for(KARATSUBA_IFMA_MIN_WORDS);
    mpz_t q[LANES], q_inverse, r_inverse, radix, a;
    mpz_inits(q_inverse, r_inverse, radix, a, nullptr);
    mpz_set_ui(radix, 1);
    mpz_mul_2exp(radix, radix, static_cast<unsigned long>(ifma::LIMB_BITS) * L);
    wide_lanes q_lanes(L), inverse_lanes(L);
    for (int l = 0; l < LANES; l++) {
        mpz_init(q[l]);
        modulus_for_lane(q[l], L, l, random);
        montgomery_constants(q_inverse, r_inverse, q[l], L);
        to_lane(q_lanes, l, q[l]);
        to_lane(inverse_lanes, l, q_inverse);
    }
    // Lane l holds (value R mod q) + (l % 4) q, value 1 or -1 by the
    // lane's half; or that plus one, which is neither.
    for (int shape = 0; shape < 4; shape++) {
        SCOPED_TRACE("shape " + std::to_string(shape));
        wide_lanes x(L);
        uint8_t want_one = 0, want_minus_one = 0;
        for (int l = 0; l < LANES; l++) {
            const bool minus = (l < 4) == (shape % 2 == 0), off = shape >= 2 && l % 2 == 1;
            mpz_mod(a, radix, q[l]);
            if (minus)
                mpz_sub(a, q[l], a);
            mpz_addmul_ui(a, q[l], static_cast<unsigned long>(l % 4));
            if (off)
                mpz_add_ui(a, a, 1);
            to_lane(x, l, a);
            if (!off)
                (minus ? want_minus_one : want_one) |= static_cast<uint8_t>(1u << l);
        }
        uint8_t one = 0, minus_one = 0;
        karatsuba_ifma_plus_minus_one_lanes(L, x.limb.data(), q_lanes.limb.data(), inverse_lanes.limb.data(), one,
                                            minus_one);
        EXPECT_EQ(one, want_one);
        EXPECT_EQ(minus_one, want_minus_one);
    }
    for (int l = 0; l < LANES; l++)
        mpz_clear(q[l]);
    mpz_clears(q_inverse, r_inverse, radix, a, nullptr);
    gmp_randclear(random);
}

}  // namespace
#endif
