// The IFMA kernels against GMP: eight lanes, each its own modulus (random,
// or the largest its limbs take) and its own operand, the edges of the lazy
// ranges among them (0, 1, q - 1, q, 2q - 1, 4q - 1), at 1 to 4 limbs; and
// the vector set-up of one limb, 2^power mod n and -n^-1 mod 2^52, on the
// moduli where the quotient in double precision is off by one.
#include <gtest/gtest.h>

#include <string>

#include "fast/ifma_kernels.h"
#include "ifma_lanes.h"
#include "test_support.h"

#if defined(__x86_64__)
namespace {

// Row k is one full vector: limb k of all the lanes, so a lane's value is the sum of limb[k][lane]
// * 2^(52k). The 64-byte alignment is required, because the rows are read and written with the
// aligned load and store, which fault on other addresses.
template <int L>
struct lanes {
    alignas(64) uint64_t limb[L][ifma::LANES];
};

// The rows lie one after another, so the flat index 8k + lane used by the pointer version is
// limb[k][lane]: lane 3 of limb 2 is word 19.
template <int L>
void to_lane(lanes<L>& v, int lane, const mpz_t value)
{
    to_lane(&v.limb[0][0], L, lane, value);
}

template <int L>
bool from_lane(mpz_t value, const lanes<L>& v, int lane)
{
    return from_lane(value, &v.limb[0][0], L, lane);
}

// Plain memory between the vector code and the GMP checks, so that check_kernels itself needs no
// AVX-512 target. In the two equality masks bit l belongs to lane l.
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

// The target attribute lets this compile in a file built without AVX-512 flags, so the caller must
// have asked processor_has_ifma first. Only mont_mul has a separate output; the other arithmetic
// kernels overwrite t, which is therefore filled again before each call.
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
    // Doubling starts from a mod q, not from a: with a up to 4q - 1 the double could come near 8q,
    // while the result is later required to be exactly 2a mod q.
    for (int k = 0; k < L; k++)
        t[k] = _mm512_load_si512(reduced_lanes.limb[k]);
    ifma::mod_double<L>(t, q);
    store<L>(r.doubled, t);
    r.equal_to_self = ifma::lanes_equal<L>(a, a);
    r.equal_to_other = ifma::lanes_equal<L>(a, b);
}

// An odd modulus of top bits every third trial and in lane 0, else of a
// random length down to top - 40 bits.
void random_modulus(mpz_t q, unsigned long top, gmp_randstate_t random, int trial, int lane)
{
    // gmp_urandomm_ui(random, 41) gives 0 to 40, so for top = 48 the lengths run from 8 to 48
    // bits. Short and full moduli thus sit side by side in one vector.
    odd_modulus(q, trial % 3 == 0 || lane == 0 ? top : top - gmp_urandomm_ui(random, 41), random);
}

// L limbs for moduli of up to top bits: 48 for one limb (the 64-bit
// engine's short candidates), 64 for two, 126 and 190 (2 and 3 words) for
// three and four.
template <int L>
void check_kernels(unsigned long top, gmp_randstate_t random)
{
    SCOPED_TRACE("L = " + std::to_string(L));
    mpz_t q[ifma::LANES], a[ifma::LANES], b[ifma::LANES], reduced[ifma::LANES];
    mpz_t got, want, r_inverse, bound;
    mpz_inits(got, want, r_inverse, bound, nullptr);
    for (int l = 0; l < ifma::LANES; l++)
        mpz_inits(q[l], a[l], b[l], reduced[l], nullptr);
    for (int trial = 0; trial < 40; trial++) {
        lanes<L> q_lanes, a_lanes, b_lanes, reduced_lanes;
        alignas(64) uint64_t inverse[ifma::LANES];
        for (int l = 0; l < ifma::LANES; l++) {
            random_modulus(q[l], top, random, trial, l);
            operand(a[l], q[l], random, (l + trial) % 10);
            // Over 40 trials each lane meets each of the ten operand cases four times, for a and
            // for b. The factor 3 shifts b's case by 2l against a's: lanes 0 and 5 draw the same
            // case, which makes a equal b on the six edge cases, and the other lanes pair
            // different ones.
            operand(b[l], q[l], random, (3 * l + trial) % 10);
            mpz_mod(reduced[l], a[l], q[l]);
            to_lane(q_lanes, l, q[l]);
            to_lane(a_lanes, l, a[l]);
            to_lane(b_lanes, l, b[l]);
            to_lane(reduced_lanes, l, reduced[l]);
            // -q^-1 mod 2^52.
            mpz_set_ui(bound, 1);
            mpz_mul_2exp(bound, bound, ifma::LIMB_BITS);
            // The inverse exists because q is odd, and it is not zero, so the subtraction below
            // stays within 1 to 2^52 - 1. For q = 3 the outcome would be (2^52 - 1) / 3, since
            // three times that is -1 mod 2^52.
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
            // The Montgomery radix is R = 2^(52L), set by the limb count and not by the length of
            // q. Its inverse is taken anew for each lane, as each has its own modulus.
            mpz_mul_2exp(r_inverse, r_inverse, ifma::LIMB_BITS * L);
            ASSERT_NE(mpz_invert(r_inverse, r_inverse, q[l]), 0);
            // Each result: normalized limbs, below its bound, congruent to
            // its value (exactly it where the kernel reduces fully).
            auto check = [&](const lanes<L>& result, mpz_srcptr value, int bound_in_q, bool exact, const char* what) {
                // Even when a limb is too large, from_lane still sets got to the value the limbs
                // add up to, so the bound and congruence below are checked and reported as well.
                EXPECT_TRUE(from_lane(got, result, l)) << what << ": a limb of 2^52 or more";
                mpz_mul_ui(bound, q[l], static_cast<unsigned long>(bound_in_q));
                EXPECT_LT(mpz_cmp(got, bound), 0) << what << " = " << mpz_text(got);
                // The callers pass want itself as value; GMP allows the overlap, and want is left
                // reduced mod q after the call.
                mpz_mod(want, value, q[l]);
                if (!exact)
                    mpz_mod(got, got, q[l]);
                EXPECT_EQ(mpz_text(got), mpz_text(want)) << what;
            };
            mpz_mul(want, a[l], b[l]);
            mpz_mul(want, want, r_inverse);
            // Operands below 4q give at most (16q^2 + qR) / R in Montgomery's method, which is
            // under 2q while 16q < R. One limb is the tight case: q < 2^48 makes 16q < 2^52.
            check(r.product, want, 2, false, "mont_mul");
            mpz_mul(want, a[l], a[l]);
            mpz_mul(want, want, r_inverse);
            check(r.square, want, 2, false, "mont_sqr");
            // want still holds the square's residue from the check before, so doubling it is
            // enough. The bound doubles too, to 4q, which is the range the operands are drawn
            // from.
            mpz_mul_2exp(want, want, 1);
            check(r.doubled_square, want, 4, false, "mont_sqr, doubled");
            // Leaves out a = 0 and a = q, whose gcd with q is q, and random operands sharing a
            // factor with q. For a = q plain Montgomery reduction yields (q + (R - 1)q) / R = q,
            // congruent to 0 but not below q, so the exact check would not suit it.
            mpz_gcd(want, a[l], q[l]);
            if (mpz_cmp_ui(want, 1) == 0) {
                mpz_mul(want, a[l], r_inverse);
                check(r.plain, want, 1, true, "from_montgomery");
            }
            mpz_mul_2exp(want, reduced[l], 1);
            check(r.doubled, want, 1, true, "mod_double");
            EXPECT_TRUE(r.equal_to_self >> l & 1);
            // Equality here is of the integers, not of residues: a = 0 and b = q must compare as
            // different.
            EXPECT_EQ(r.equal_to_other >> l & 1, mpz_cmp(a[l], b[l]) == 0 ? 1 : 0);
        }
    }
    for (int l = 0; l < ifma::LANES; l++)
        mpz_clears(q[l], a[l], b[l], reduced[l], nullptr);
    mpz_clears(got, want, r_inverse, bound, nullptr);
}

bool processor_has_ifma()
{
    // avx512dq is needed by run_set_up and not by run_kernels; one test serves both, so a
    // processor lacking any of the three skips both tests.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512ifma");
}

TEST(IfmaKernels, AgreeWithGmpAtOneToFourLimbs)
{
    if (!processor_has_ifma())
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    gmp_randstate_t random;
    gmp_randinit_default(random);
    // One generator runs through all four sizes, so the draws for a later size depend on the calls
    // before it, and the same seed repeats the whole sequence.
    gmp_randseed_ui(random, static_cast<unsigned long>(test_seed()));
    check_kernels<1>(48, random);
    check_kernels<2>(64, random);
    check_kernels<3>(126, random);
    check_kernels<4>(190, random);
    gmp_randclear(random);
}

// One power serves all lanes while each lane has its own modulus. The loads and stores are the
// unaligned kind, so the callers' arrays need no alignment.
__attribute__((target("avx512f,avx512dq"))) void run_set_up(int32_t power, const uint64_t* n, uint64_t* remainder,
                                                             uint64_t* inverse)
{
    const __m512i modulus = _mm512_loadu_si512(n);
    _mm512_storeu_si512(remainder, ifma::power_of_two_mod(power, modulus));
    _mm512_storeu_si512(inverse, ifma::negated_limb_inverse(modulus));
}

TEST(IfmaKernels, SetUpOneLimbAsGmpDoes)
{
    if (!processor_has_ifma())
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    // The double quotient's floor is one too large at the first odd n
    // above 2^(power - 52) where it is so for each power (found by trying
    // every odd n below 2^28); then the largest n and the smallest the power
    // allows.
    static const struct {
        const char* name;
        int32_t power;
        // Each n is odd, as the inverse mod 2^52 requires, and above 2^(power - 52), which keeps
        // the quotient 2^power / n below 2^52.
        uint64_t n[ifma::LANES];
    } rows[] = {
        {"quotient one too large, 2^54", 54, {5, 13, 37, 5, 13, 37, 5, 13}},
        {"quotient one too large, 2^55 to 2^57", 56, {33, 37, 65, 33, 37, 65, 33, 37}},
        {"quotient one too large, 2^58", 58, {65, 77, 83, 65, 77, 83, 65, 77}},
        {"quotient one too large, 2^60", 60, {257, 259, 265, 257, 259, 265, 257, 259}},
        {"quotient one too large, 2^62", 62, {1027, 1033, 1053, 1027, 1033, 1053, 1027, 1033}},
        {"largest moduli", 62, {(uint64_t{1} << 48) - 1, (uint64_t{1} << 48) - 3, (uint64_t{1} << 47) + 1,
                                (uint64_t{1} << 48) - 5, 1025, 1027, 1029, 1031}},
        {"smallest moduli above 2^(power - 52)", 62, {1025, 1027, 1029, 1031, 2047, 2049, 4095, 65537}},
        {"power 52", 52, {3, 5, 7, 9, 11, (uint64_t{1} << 48) - 1, 12345677, 999999999}},
    };
    mpz_t want, modulus, bound;
    mpz_inits(want, modulus, bound, nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        uint64_t remainder[ifma::LANES], inverse[ifma::LANES];
        run_set_up(row.power, row.n, remainder, inverse);
        for (int l = 0; l < ifma::LANES; l++) {
            SCOPED_TRACE("n = " + std::to_string(row.n[l]));
            mpz_set_ui(modulus, row.n[l]);
            mpz_set_ui(want, 2);
            mpz_powm_ui(want, want, static_cast<unsigned long>(row.power), modulus);
            // For 2^54 and n = 5 the quotient is 3602879701896396.8; doubles of that size are 0.5
            // apart, so it rounds to ...397. Five times that is 2^54 + 1, a remainder of -1, and
            // adding n once gives the expected 4.
            EXPECT_EQ(remainder[l], mpz_get_ui(want));
            mpz_set_ui(bound, 1);
            mpz_mul_2exp(bound, bound, ifma::LIMB_BITS);
            ASSERT_NE(mpz_invert(want, modulus, bound), 0);
            mpz_sub(want, bound, want);
            // The whole 64-bit word is compared, so the inverse must come back with its upper 12
            // bits clear.
            EXPECT_EQ(inverse[l], mpz_get_ui(want));
        }
    }
    mpz_clears(want, modulus, bound, nullptr);
}

}  // namespace
#endif
