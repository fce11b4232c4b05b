// The IFMA kernels against GMP: eight lanes, each its own modulus (random,
// or the largest of its word count) and its own operand, the edges of the
// lazy ranges among them (0, 1, q - 1, q, 2q - 1, 4q - 1), at 2 and 3 words.
#include <gtest/gtest.h>

#include <string>

#include "fast/ifma_kernels.h"
#include "test_support.h"

#if defined(__x86_64__)
namespace {

template <int L>
struct lanes {
    alignas(64) uint64_t limb[L][ifma::LANES];
};

template <int L>
void to_lane(lanes<L>& v, int lane, const mpz_t value)
{
    mpz_t rest;
    mpz_init_set(rest, value);
    for (int k = 0; k < L; k++) {
        v.limb[k][lane] = mpz_getlimbn(rest, 0) & ifma::LIMB_MASK;
        mpz_tdiv_q_2exp(rest, rest, ifma::LIMB_BITS);
    }
    EXPECT_EQ(mpz_sgn(rest), 0);
    mpz_clear(rest);
}

// The lane's value; false when a limb is 2^52 or more.
template <int L>
bool from_lane(mpz_t value, const lanes<L>& v, int lane)
{
    mpz_set_ui(value, 0);
    bool normalized = true;
    for (int k = L - 1; k >= 0; k--) {
        normalized = normalized && v.limb[k][lane] <= ifma::LIMB_MASK;
        mpz_mul_2exp(value, value, ifma::LIMB_BITS);
        mpz_add_ui(value, value, v.limb[k][lane]);
    }
    return normalized;
}

template <int L>
struct kernel_results {
    lanes<L> product, square, doubled_square, plain, doubled;
    uint8_t equal_to_self, equal_to_other;
};

template <int L>
__attribute__((target("avx512f"))) void store(lanes<L>& out, const __m512i* v)
{
    for (int k = 0; k < L; k++)
        _mm512_store_si512(out.limb[k], v[k]);
}

template <int L>
__attribute__((target("avx512f,avx512ifma"))) void run_kernels(const lanes<L>& q_lanes, const uint64_t* inverse,
                                                                const lanes<L>& a_lanes, const lanes<L>& b_lanes,
                                                                const lanes<L>& reduced_lanes, kernel_results<L>& r)
{
    __m512i q[L], a[L], b[L], t[L];
    for (int k = 0; k < L; k++) {
        q[k] = _mm512_load_si512(q_lanes.limb[k]);
        a[k] = _mm512_load_si512(a_lanes.limb[k]);
        b[k] = _mm512_load_si512(b_lanes.limb[k]);
    }
    const __m512i q_inverse = _mm512_loadu_si512(inverse);
    ifma::mont_mul<L>(a, b, q, q_inverse, t);
    store<L>(r.product, t);
    for (int k = 0; k < L; k++)
        t[k] = a[k];
    ifma::mont_sqr<L, false>(t, q, q_inverse);
    store<L>(r.square, t);
    for (int k = 0; k < L; k++)
        t[k] = a[k];
    ifma::mont_sqr<L, true>(t, q, q_inverse);
    store<L>(r.doubled_square, t);
    for (int k = 0; k < L; k++)
        t[k] = a[k];
    ifma::from_montgomery<L>(t, q, q_inverse);
    store<L>(r.plain, t);
    for (int k = 0; k < L; k++)
        t[k] = _mm512_load_si512(reduced_lanes.limb[k]);
    ifma::mod_double<L>(t, q);
    store<L>(r.doubled, t);
    r.equal_to_self = ifma::lanes_equal<L>(a, a);
    r.equal_to_other = ifma::lanes_equal<L>(a, b);
}

// An odd modulus with 4q < 2^(64W): of 64W - 2 bits every third trial and
// in lane 0, else of a random length down to 64(W - 1) - 2 bits.
void random_modulus(mpz_t q, int words, gmp_randstate_t random, int trial, int lane)
{
    const unsigned long top = 64 * words - 2;
    const unsigned long bits = trial % 3 == 0 || lane == 0 ? top : top - gmp_urandomm_ui(random, 65);
    do {
        mpz_rrandomb(q, random, bits);
        mpz_setbit(q, 0);
    } while (mpz_sizeinbase(q, 2) != bits);
}

// An operand below 4q: the edges, then random; units (gcd 1 with q) when
// `unit`, for from_montgomery.
void operand(mpz_t a, const mpz_t q, gmp_randstate_t random, int k)
{
    switch (k) {
    case 0: mpz_set_ui(a, 0); return;
    case 1: mpz_set_ui(a, 1); return;
    case 2: mpz_sub_ui(a, q, 1); return;
    case 3: mpz_set(a, q); return;
    case 4: mpz_mul_2exp(a, q, 1); mpz_sub_ui(a, a, 1); return;
    case 5: mpz_mul_2exp(a, q, 2); mpz_sub_ui(a, a, 1); return;
    default: {
        mpz_t four_q;
        mpz_init(four_q);
        mpz_mul_2exp(four_q, q, 2);
        mpz_rrandomb(a, random, mpz_sizeinbase(q, 2) + 2);
        mpz_mod(a, a, four_q);
        mpz_clear(four_q);
    }
    }
}

template <int W>
void check_kernels(gmp_randstate_t random)
{
    constexpr int L = ifma::limbs_for(W);
    SCOPED_TRACE("W = " + std::to_string(W));
    mpz_t q[ifma::LANES], a[ifma::LANES], b[ifma::LANES], reduced[ifma::LANES];
    mpz_t got, want, r_inverse, bound;
    mpz_inits(got, want, r_inverse, bound, nullptr);
    for (int l = 0; l < ifma::LANES; l++)
        mpz_inits(q[l], a[l], b[l], reduced[l], nullptr);
    for (int trial = 0; trial < 40; trial++) {
        lanes<L> q_lanes, a_lanes, b_lanes, reduced_lanes;
        alignas(64) uint64_t inverse[ifma::LANES];
        for (int l = 0; l < ifma::LANES; l++) {
            random_modulus(q[l], W, random, trial, l);
            operand(a[l], q[l], random, (l + trial) % 10);
            operand(b[l], q[l], random, (3 * l + trial) % 10);
            mpz_mod(reduced[l], a[l], q[l]);
            to_lane(q_lanes, l, q[l]);
            to_lane(a_lanes, l, a[l]);
            to_lane(b_lanes, l, b[l]);
            to_lane(reduced_lanes, l, reduced[l]);
            // -q^-1 mod 2^52.
            mpz_set_ui(bound, 1);
            mpz_mul_2exp(bound, bound, ifma::LIMB_BITS);
            ASSERT_NE(mpz_invert(want, q[l], bound), 0);
            mpz_sub(want, bound, want);
            inverse[l] = mpz_get_ui(want);
        }
        kernel_results<L> r;
        run_kernels<L>(q_lanes, inverse, a_lanes, b_lanes, reduced_lanes, r);
        for (int l = 0; l < ifma::LANES; l++) {
            SCOPED_TRACE("lane " + std::to_string(l) + ": q = " + mpz_text(q[l]) + ", a = " + mpz_text(a[l]) +
                         ", b = " + mpz_text(b[l]));
            mpz_set_ui(r_inverse, 1);
            mpz_mul_2exp(r_inverse, r_inverse, ifma::LIMB_BITS * L);
            ASSERT_NE(mpz_invert(r_inverse, r_inverse, q[l]), 0);
            // Each result: normalized limbs, below its bound, congruent to
            // its value (exactly it where the kernel reduces fully).
            auto check = [&](const lanes<L>& result, mpz_srcptr value, int bound_in_q, bool exact, const char* what) {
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
            check(r.product, want, 2, false, "mont_mul");
            mpz_mul(want, a[l], a[l]);
            mpz_mul(want, want, r_inverse);
            check(r.square, want, 2, false, "mont_sqr");
            mpz_mul_2exp(want, want, 1);
            check(r.doubled_square, want, 4, false, "mont_sqr, doubled");
            mpz_gcd(want, a[l], q[l]);
            if (mpz_cmp_ui(want, 1) == 0) {
                mpz_mul(want, a[l], r_inverse);
                check(r.plain, want, 1, true, "from_montgomery");
            }
            mpz_mul_2exp(want, reduced[l], 1);
            check(r.doubled, want, 1, true, "mod_double");
            EXPECT_TRUE(r.equal_to_self >> l & 1);
            EXPECT_EQ(r.equal_to_other >> l & 1, mpz_cmp(a[l], b[l]) == 0 ? 1 : 0);
        }
    }
    for (int l = 0; l < ifma::LANES; l++)
        mpz_clears(q[l], a[l], b[l], reduced[l], nullptr);
    mpz_clears(got, want, r_inverse, bound, nullptr);
}

TEST(IfmaKernels, AgreeWithGmpAtTwoAndThreeWords)
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512ifma"))
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    gmp_randstate_t random;
    gmp_randinit_default(random);
    gmp_randseed_ui(random, static_cast<unsigned long>(test_seed()));
    check_kernels<2>(random);
    check_kernels<3>(random);
    gmp_randclear(random);
}

}  // namespace
#endif
