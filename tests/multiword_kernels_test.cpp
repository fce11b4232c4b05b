// The fixed multi-word kernels against GMP at every word count, on random
// moduli and operands with long runs of 0 and 1 bits (mpz_rrandomb), the
// moduli just below R/4 and the operands 0, 1, q - 1, q and 2q - 1.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "fast/multiword_kernels.h"
#include "fast/pass_words.h"
#include "test_support.h"

namespace {

template <int W>
void to_words(uint64_t* a, const mpz_t value)
{
    for (int j = 0; j < W; j++)
        a[j] = 0;
    size_t count = 0;
    mpz_export(a, &count, -1, sizeof(uint64_t), 0, 0, value);
    ASSERT_LE(count, static_cast<size_t>(W));
}

template <int W>
void from_words(mpz_t value, const uint64_t* a)
{
    mpz_import(value, W, -1, sizeof(uint64_t), 0, 0, a);
}

// A random odd modulus with 4q < R = 2^(64W): a random bit length from
// 64(W - 1) - 2 to 64W - 2, or exactly 64W - 2 bits every fourth time.
template <int W>
void random_modulus(mpz_t q, gmp_randstate_t random, int trial)
{
    const unsigned long top = 64 * W - 2;
    const unsigned long bits = trial % 4 == 0 ? top : top - gmp_urandomm_ui(random, 65);
    do {
        mpz_rrandomb(q, random, bits);
        mpz_setbit(q, 0);
    } while (mpz_sizeinbase(q, 2) != bits);
}

// An operand of the lazy range [0, 2q): fixed edges first, then random.
void operand(mpz_t a, const mpz_t q, gmp_randstate_t random, int k)
{
    switch (k) {
    case 0: mpz_set_ui(a, 0); return;
    case 1: mpz_set_ui(a, 1); return;
    case 2: mpz_sub_ui(a, q, 1); return;
    case 3: mpz_set(a, q); return;
    case 4: mpz_mul_2exp(a, q, 1); mpz_sub_ui(a, a, 1); return;
    default: {
        mpz_t twice;
        mpz_init(twice);
        mpz_mul_2exp(twice, q, 1);
        mpz_rrandomb(a, random, mpz_sizeinbase(q, 2) + 1);
        mpz_mod(a, a, twice);
        mpz_clear(twice);
    }
    }
}

template <int W>
void check_kernels(gmp_randstate_t random)
{
    SCOPED_TRACE("W = " + std::to_string(W));
    mpz_t q, a, b, got, want, r_inverse, twice;
    mpz_inits(q, a, b, got, want, r_inverse, twice, nullptr);
    uint64_t qw[W], tw[W], aw[W], bw[W], out[W];
    for (int trial = 0; trial < 60; trial++) {
        random_modulus<W>(q, random, trial);
        mpz_mul_2exp(twice, q, 1);
        mpz_set_ui(r_inverse, 1);
        mpz_mul_2exp(r_inverse, r_inverse, 64 * W);
        ASSERT_NE(mpz_invert(r_inverse, r_inverse, q), 0);
        to_words<W>(qw, q);
        to_words<W>(tw, twice);
        const uint64_t q_inverse = negated_word_inverse(qw[0]);
        ASSERT_EQ(q_inverse * qw[0], ~uint64_t{0});  // -1 mod 2^64
        for (int k = 0; k < 8; k++) {
            operand(a, q, random, k);
            operand(b, q, random, (k * 3 + trial) % 8);
            to_words<W>(aw, a);
            to_words<W>(bw, b);
            const std::string operands =
                "q = " + mpz_text(q) + ", a = " + mpz_text(a) + ", b = " + mpz_text(b);
            SCOPED_TRACE(operands);

            // Products: congruent to a b R^-1 and below 2q; out may alias a.
            mpz_mul(want, a, b);
            mpz_mul(want, want, r_inverse);
            mpz_mod(want, want, q);
            multiword::mont_mul<W>(aw, bw, qw, q_inverse, out);
            from_words<W>(got, out);
            EXPECT_LT(mpz_cmp(got, twice), 0);
            mpz_mod(got, got, q);
            EXPECT_EQ(mpz_text(got), mpz_text(want)) << "mont_mul";
            mpz_mul(want, a, a);
            mpz_mul(want, want, r_inverse);
            mpz_mod(want, want, q);
            for (int j = 0; j < W; j++)
                out[j] = aw[j];
            multiword::mont_sqr<W>(out, qw, q_inverse, out);
            from_words<W>(got, out);
            EXPECT_LT(mpz_cmp(got, twice), 0);
            mpz_mod(got, got, q);
            EXPECT_EQ(mpz_text(got), mpz_text(want)) << "mont_sqr";

            // Doubling stays below 2q; full reduction lands in [0, q).
            for (int j = 0; j < W; j++)
                out[j] = aw[j];
            multiword::mod_double<W>(out, tw);
            from_words<W>(got, out);
            EXPECT_LT(mpz_cmp(got, twice), 0);
            mpz_mul_2exp(want, a, 1);
            mpz_sub(want, want, got);
            EXPECT_TRUE(mpz_divisible_p(want, q)) << "mod_double";
            for (int j = 0; j < W; j++)
                out[j] = aw[j];
            multiword::reduce_fully<W>(out, qw);
            from_words<W>(got, out);
            mpz_mod(want, a, q);
            EXPECT_EQ(mpz_text(got), mpz_text(want)) << "reduce_fully";
            EXPECT_TRUE(multiword::words_equal<W>(aw, aw));
            EXPECT_EQ(multiword::words_equal<W>(aw, bw), mpz_cmp(a, b) == 0);
        }
    }
    mpz_clears(q, a, b, got, want, r_inverse, twice, nullptr);
}

template <int... W>
void check_all(gmp_randstate_t random, std::integer_sequence<int, W...>)
{
    (check_kernels<W>(random), ...);
}

TEST(MultiwordKernels, AgreeWithGmpOnEveryWordCount)
{
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, static_cast<unsigned long>(test_seed()));
    check_all(random, std::integer_sequence<int, 2, 3, 4, 5, 6, 7, 8, 9, 10>{});
    gmp_randclear(random);
}

}  // namespace
