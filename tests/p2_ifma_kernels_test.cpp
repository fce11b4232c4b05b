// The p = 2 IFMA kernels against GMP: eight lanes, each its own candidate
// q = m 2^(e+2) + 1 (so H = (q - 1)/2^(52D) differs per lane) and its own
// operand below 4q (0, 1, q - 1, q, 2q - 1, 4q - 1, random, long runs,
// all ones), so
// that a lane swapped, a digit's quotient or carry lost, or a wrong radix
// shows.  Sizes: the smallest the kernels take and the largest pass, either
// side of the squaring's base case, and a Karatsuba size; at each the
// fewest limbs per digit (H of three limbs) and the most (H of one).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fast/ifma_kernels.h"
#include "fast/ifma_p2_kernels.h"
#include "fast/p2_ifma_engine.h"
#include "ifma_lanes.h"
#include "test_support.h"

#if defined(__x86_64__)
namespace {

using ifma::LANES;

bool has_ifma() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma"); }

// The exponents of the two kinds of pass at `words` words: half-multipliers
// in [2^62, 2^63) with e + 2 = 51 mod 52 (the fewest limbs per digit for
// the size, H of 114 bits), or half-multipliers 1 to 8 with e + 2 = 64W - 6
// (the most, H below 2^52).
int32_t exponent_of_large_multipliers(int32_t words) { return (64 * words - 116) / 52 * 52 + 51 - 2; }
int32_t exponent_of_small_multipliers(int32_t words) { return 64 * words - 8; }

struct p2_lanes {
    int32_t words, exponent;
    int L, D;
    mpz_t q[LANES], radix;  // R = 2^(104D)
    wide_lanes high;

    p2_lanes(int32_t w, bool large_multipliers, gmp_randstate_t random)
        : words(w),
          exponent(large_multipliers ? exponent_of_large_multipliers(w) : exponent_of_small_multipliers(w)),
          L(ifma::limbs_for(w)),
          D(ifma_p2::digit_limbs(exponent)),
          high(ifma_p2::HIGH_LIMBS)
    {
        mpz_init(radix);
        mpz_setbit(radix, static_cast<mp_bitcnt_t>(2 * ifma::LIMB_BITS * D));
        mpz_t h;
        mpz_init(h);
        for (int l = 0; l < LANES; l++) {
            mpz_init(q[l]);
            if (large_multipliers) {
                mpz_urandomb(q[l], random, 62);
                mpz_setbit(q[l], 62);
            } else {
                mpz_set_ui(q[l], static_cast<unsigned long>(l + 1));
            }
            mpz_mul_2exp(q[l], q[l], static_cast<mp_bitcnt_t>(exponent + 2));
            mpz_tdiv_q_2exp(h, q[l], static_cast<mp_bitcnt_t>(ifma::LIMB_BITS * D));
            to_lane(high, l, h);
            mpz_add_ui(q[l], q[l], 1);
            // A candidate of `words` words: 2^(64(W-1)) <= 4q < 2^(64W).
            EXPECT_EQ((mpz_sizeinbase(q[l], 2) + 2 + 63) / 64, static_cast<size_t>(words)) << "lane " << l;
        }
        mpz_clear(h);
    }
    ~p2_lanes()
    {
        for (mpz_t& m : q)
            mpz_clear(m);
        mpz_clear(radix);
    }
    p2_lanes(const p2_lanes&) = delete;
    p2_lanes& operator=(const p2_lanes&) = delete;
};

struct size_case {
    int32_t words;
    const char* what;
};

const size_case SIZES[] = {
    {P2_IFMA_MIN_WORDS, "the smallest the kernels take, schoolbook"},
    {12, "15 limbs, schoolbook"},
    {13, "17 limbs, one Karatsuba level"},
    {129, "eight Karatsuba levels"},
#ifndef TOLVANE_SANITIZE_BUILD
    {P2_IFMA_MAX_WORDS, "the largest pass"},
#endif
};

// v * R = expected (mod q), and v < bound q.
void expect_montgomery(const mpz_t v, const mpz_t expected, const mpz_t q, const mpz_t radix, unsigned long bound)
{
    mpz_t left, right, limit;
    mpz_inits(left, right, limit, nullptr);
    mpz_mul(left, v, radix);
    mpz_mod(left, left, q);
    mpz_mod(right, expected, q);
    EXPECT_EQ(mpz_cmp(left, right), 0) << "not the Montgomery result";
    mpz_mul_ui(limit, q, bound);
    EXPECT_LT(mpz_cmp(v, limit), 0) << "not below " << bound << "q";
    mpz_clears(left, right, limit, nullptr);
}

// 2^(b + 1 - shift) - 1 for q of b bits: squares whose upper limbs are all
// ones, where a digit's carry runs far up the limbs above it.
void all_ones_below_four_q(mpz_t a, const mpz_t q, int shift)
{
    mpz_set_ui(a, 0);
    mpz_setbit(a, static_cast<mp_bitcnt_t>(mpz_sizeinbase(q, 2) + 1 - static_cast<size_t>(shift)));
    mpz_sub_ui(a, a, 1);
}

TEST(IfmaP2Kernels, SquaresAndConversionsAgreeWithGmp)
{
    if (!has_ifma())
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, static_cast<unsigned long>(test_seed()));
    mpz_t a[LANES], got, want;
    mpz_inits(got, want, nullptr);
    for (mpz_t& v : a)
        mpz_init(v);
    for (const size_case& size : SIZES)
        for (bool large_multipliers : {true, false}) {
            p2_lanes g(size.words, large_multipliers, random);
            SCOPED_TRACE(std::to_string(size.words) + " words (" + size.what + "), e = " +
                         std::to_string(g.exponent) + ", D = " + std::to_string(g.D));
            for (int round = 0; round < 3; round++) {
                wide_lanes in(g.L);
                for (int l = 0; l < LANES; l++) {
                    if (round < 2)
                        operand(a[l], g.q[l], random, LANES * round + l);
                    else
                        all_ones_below_four_q(a[l], g.q[l], l);
                    to_lane(in, l, a[l]);
                }
                for (bool twice : {false, true}) {
                    wide_lanes out = in;
                    p2_ifma_square(size.words, g.D, twice, out.limb.data(), g.high.limb.data(), P2_IFMA_BASE_LIMBS);
                    for (int l = 0; l < LANES; l++) {
                        SCOPED_TRACE("lane " + std::to_string(l) + (twice ? ", doubled" : ""));
                        EXPECT_TRUE(from_lane(got, out, l)) << "limbs not normalized";
                        mpz_mul(want, a[l], a[l]);
                        mpz_mul_ui(want, want, twice ? 2 : 1);
                        expect_montgomery(got, want, g.q[l], g.radix, twice ? 4 : 2);
                    }
                }
                wide_lanes out = in;
                p2_ifma_from_montgomery(size.words, g.D, out.limb.data(), g.high.limb.data());
                for (int l = 0; l < LANES; l++) {
                    SCOPED_TRACE("lane " + std::to_string(l) + ", out of Montgomery form");
                    EXPECT_TRUE(from_lane(got, out, l));
                    // a is 0, or coprime to q: gcd(q, q) = q is the one operand allowed to reach q.
                    expect_montgomery(got, a[l], g.q[l], g.radix, mpz_cmp(a[l], g.q[l]) == 0 ? 2 : 1);
                }
            }
        }
    for (mpz_t& v : a)
        mpz_clear(v);
    mpz_clears(got, want, nullptr);
    gmp_randclear(random);
}

// The Montgomery residues of 1 and -1, reduced and lazy (plus q or 2q), and
// their near misses, in lanes that differ from round to round.
TEST(IfmaP2Kernels, FindsThePlusAndMinusOneLanes)
{
    if (!has_ifma())
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, static_cast<unsigned long>(test_seed()));
    mpz_t a, one;
    mpz_inits(a, one, nullptr);
    for (int32_t words : {P2_IFMA_MIN_WORDS, 129})
        for (bool large_multipliers : {true, false}) {
            p2_lanes g(words, large_multipliers, random);
            SCOPED_TRACE(std::to_string(words) + " words, D = " + std::to_string(g.D));
            for (int round = 0; round < 2; round++) {
                wide_lanes in(g.L);
                uint8_t want_one = 0, want_minus_one = 0;
                for (int l = 0; l < LANES; l++) {
                    const int kind = (l + 3 * round) % LANES;
                    mpz_mod(one, g.radix, g.q[l]);  // 1 in Montgomery form
                    if (kind < 2 || kind == 4 || kind == 6)
                        mpz_set(a, one);
                    else
                        mpz_sub(a, g.q[l], one);  // -1
                    if (kind == 4 || kind == 5)
                        mpz_add(a, a, g.q[l]);
                    if (kind == 6 || kind == 7)
                        mpz_addmul_ui(a, g.q[l], 2);
                    if (kind == 1 || kind == 3)
                        mpz_add_ui(a, a, 1);  // neither
                    const bool is_one = kind == 0 || kind == 4 || kind == 6;
                    const bool is_minus_one = kind == 2 || kind == 5 || kind == 7;
                    want_one |= static_cast<uint8_t>(is_one << l);
                    want_minus_one |= static_cast<uint8_t>(is_minus_one << l);
                    to_lane(in, l, a);
                }
                uint8_t got_one = 0, got_minus_one = 0;
                p2_ifma_plus_minus_one_lanes(words, g.D, in.limb.data(), g.high.limb.data(), got_one, got_minus_one);
                EXPECT_EQ(got_one, want_one) << "round " << round;
                EXPECT_EQ(got_minus_one, want_minus_one) << "round " << round;
            }
        }
    mpz_clears(a, one, nullptr);
    gmp_randclear(random);
}

}  // namespace
#endif
