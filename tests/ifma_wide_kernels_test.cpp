// The wide IFMA kernels (unrolled for one L, and for L known at run time)
// against GMP: eight lanes, each its own modulus (the largest its word
// count takes, the largest its limbs take, or random and shorter) and its
// own operands, the edges of the lazy range among them (0, 1, q - 1, q,
// 2q - 1, 4q - 1), at every word count of the unrolled kernels and at the
// word counts that bound the run-time kernels' range and between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fast/ifma_kernels.h"
#include "fast/wide_ifma_engine.h"
#include "ifma_lanes.h"
#include "test_support.h"

#if defined(__x86_64__)
namespace {

using ifma::LANES;

// Room for v's limbs on a 64-byte boundary, or 8 bytes past one.
uint64_t* placed(std::vector<uint64_t>& room, const wide_lanes& v, bool on_boundary)
{
    room.assign(v.limb.size() + 16, 0);
    const uintptr_t start = (reinterpret_cast<uintptr_t>(room.data()) + 63) / 64 * 64;
    uint64_t* at = reinterpret_cast<uint64_t*>(start) + (on_boundary ? 0 : 1);
    std::copy(v.limb.begin(), v.limb.end(), at);
    return at;
}

// wide_ifma_square of a, with the lanes on 64-byte boundaries (squared
// where they are) or off them (through copies).
wide_lanes square_of(int32_t words, bool twice, const wide_lanes& a, const wide_lanes& q, const uint64_t* inverse,
                     bool on_boundary)
{
    std::vector<uint64_t> a_room, q_room;
    uint64_t* a_at = placed(a_room, a, on_boundary);
    wide_ifma_square(words, twice, a_at, placed(q_room, q, on_boundary), inverse);
    wide_lanes square = a;
    std::copy(a_at, a_at + a.limb.size(), square.limb.begin());
    return square;
}

void check_words(int32_t words, gmp_randstate_t random)
{
    SCOPED_TRACE(std::to_string(words) + " words");
    const int L = ifma::limbs_for(words);
    const unsigned long top = 64 * static_cast<unsigned long>(words) - 2;  // 4q < 2^(64W)
    mpz_t q[LANES], a[LANES], b[LANES], got, want, r_inverse, bound;
    mpz_inits(got, want, r_inverse, bound, nullptr);
    for (int l = 0; l < LANES; l++)
        mpz_inits(q[l], a[l], b[l], nullptr);
    for (int trial = 0; trial < 12; trial++) {
        wide_lanes q_lanes(L), a_lanes(L), b_lanes(L);
        uint64_t inverse[LANES];
        for (int l = 0; l < LANES; l++) {
            // The largest moduli of the word count in lane 0 and every
            // third trial; the shortest it takes in lane 7; in lane 1 the
            // largest the limbs take (16q < R), beyond the word count.
            const unsigned long bits = l == 1                   ? ifma::LIMB_BITS * L - 4
                                       : trial % 3 == 0 || l == 0 ? top
                                       : l == 7                 ? top - 63
                                                                : top - gmp_urandomm_ui(random, 64);
            odd_modulus(q[l], bits, random);
            operand(a[l], q[l], random, (l + trial) % 10);
            operand(b[l], q[l], random, (3 * l + trial) % 10);
            to_lane(q_lanes, l, q[l]);
            to_lane(a_lanes, l, a[l]);
            to_lane(b_lanes, l, b[l]);
            mpz_set_ui(bound, 1);
            mpz_mul_2exp(bound, bound, ifma::LIMB_BITS);
            ASSERT_NE(mpz_invert(want, q[l], bound), 0);
            mpz_sub(want, bound, want);  // -q^-1 mod 2^52
            inverse[l] = mpz_get_ui(want);
        }
        wide_lanes product(L), plain = a_lanes;
        wide_ifma_multiply(words, a_lanes.limb.data(), b_lanes.limb.data(), q_lanes.limb.data(), inverse,
                           product.limb.data());
        const bool on_boundary[] = {true, false};
        wide_lanes squares[2] = {a_lanes, a_lanes}, doubled_squares[2] = {a_lanes, a_lanes};
        for (int place = 0; place < 2; place++) {
            squares[place] = square_of(words, false, a_lanes, q_lanes, inverse, on_boundary[place]);
            doubled_squares[place] = square_of(words, true, a_lanes, q_lanes, inverse, on_boundary[place]);
        }
        wide_ifma_from_montgomery(words, plain.limb.data(), q_lanes.limb.data(), inverse);
        for (int l = 0; l < LANES; l++) {
            SCOPED_TRACE("trial " + std::to_string(trial) + ", lane " + std::to_string(l) + ": q = " +
                         mpz_text(q[l]) + ", a = " + mpz_text(a[l]) + ", b = " + mpz_text(b[l]));
            mpz_set_ui(r_inverse, 1);
            mpz_mul_2exp(r_inverse, r_inverse, ifma::LIMB_BITS * L);
            ASSERT_NE(mpz_invert(r_inverse, r_inverse, q[l]), 0);
            // Each result: normalized limbs, below its bound, congruent to
            // its value (exactly it where the kernel reduces fully).
            auto check = [&](const wide_lanes& result, mpz_srcptr value, int bound_in_q, bool exact, const char* what) {
                EXPECT_TRUE(from_lane(got, result, l)) << what << ": a limb of 2^52 or more";
                mpz_mul_ui(bound, q[l], static_cast<unsigned long>(bound_in_q));
                EXPECT_LT(mpz_cmp(got, bound), 0) << what << " = " << mpz_text(got);
                mpz_mod(want, value, q[l]);
                if (!exact)
                    mpz_mod(got, got, q[l]);
                EXPECT_EQ(mpz_text(got), mpz_text(want)) << what;
            };
            mpz_mul(want, a[l], b[l]);
            mpz_mul(want, want, r_inverse);
            check(product, want, 2, false, "mont_mul");
            for (int place = 0; place < 2; place++) {
                SCOPED_TRACE(on_boundary[place] ? "in place" : "through copies");
                mpz_mul(want, a[l], a[l]);
                mpz_mul(want, want, r_inverse);
                check(squares[place], want, 2, false, "mont_sqr");
                mpz_mul_2exp(want, want, 1);
                check(doubled_squares[place], want, 4, false, "mont_sqr, doubled");
            }
            mpz_gcd(want, a[l], q[l]);
            if (mpz_cmp_ui(want, 1) == 0) {
                mpz_mul(want, a[l], r_inverse);
                check(plain, want, 1, true, "from_montgomery");
            }
        }
    }
    for (int l = 0; l < LANES; l++)
        mpz_clears(q[l], a[l], b[l], nullptr);
    mpz_clears(got, want, r_inverse, bound, nullptr);
}

TEST(IfmaWideKernels, AgreeWithGmpAcrossTheirRange)
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512ifma"))
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, static_cast<unsigned long>(test_seed()));
    // Every word count of the unrolled kernels (W4's 25 and 26 among them)
    // and the first above them, then the ends of the range and word counts
    // whose limbs fill 64-bit words differently (33: 41 limbs).
    for (int32_t words = WIDE_IFMA_MIN_WORDS; words <= WIDE_IFMA_UNROLLED_LAST_WORDS + 1; words++)
        check_words(words, random);
    for (int32_t words : {33, 64, 125, WIDE_IFMA_MAX_WORDS})
        check_words(words, random);
    gmp_randclear(random);
}

}  // namespace
#endif
