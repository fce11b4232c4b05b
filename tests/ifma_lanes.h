// Numbers in the layout of the IFMA kernels' tests: eight lanes, limb k of
// lane l at 8k + l, each lane read and written through GMP; and the moduli
// and operands those tests draw.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fast/ifma_kernels.h"

#if defined(__x86_64__)
struct wide_lanes {
    int L;
    std::vector<uint64_t> limb;  // limb k of lane l at 8k + l
    explicit wide_lanes(int limbs) : L(limbs), limb(static_cast<size_t>(ifma::LANES * limbs)) {}
};

// Bits [52k, 52k + 52) of the value, from its 64-bit words, into limb k of
// the lane (limb[8k + lane]) for k < L: linear in its size, for residues of
// thousands of limbs too.
inline void to_lane(uint64_t* limb, int L, int lane, const mpz_t value)
{
    EXPECT_GE(mpz_sgn(value), 0);
    EXPECT_LE(mpz_sizeinbase(value, 2), static_cast<size_t>(ifma::LIMB_BITS) * L) << "too large for the lanes";
    for (int k = 0; k < L; k++) {
        const int bit = ifma::LIMB_BITS * k, word = bit / 64, shift = bit % 64;
        uint64_t bits = mpz_getlimbn(value, word) >> shift;
        if (shift > 64 - ifma::LIMB_BITS)
            bits |= mpz_getlimbn(value, word + 1) << (64 - shift);
        limb[ifma::LANES * k + lane] = bits & ifma::LIMB_MASK;
    }
}

// The lane's value; false when a limb is 2^52 or more.
inline bool from_lane(mpz_t value, const uint64_t* limb, int L, int lane)
{
    bool normalized = true;
    for (int k = 0; k < L; k++)
        normalized = normalized && limb[ifma::LANES * k + lane] <= ifma::LIMB_MASK;
    if (!normalized) {
        // Each limb at its place, whatever its size.
        mpz_set_ui(value, 0);
        for (int k = L - 1; k >= 0; k--) {
            mpz_mul_2exp(value, value, ifma::LIMB_BITS);
            mpz_add_ui(value, value, limb[ifma::LANES * k + lane]);
        }
        return false;
    }
    std::vector<uint64_t> words((static_cast<size_t>(ifma::LIMB_BITS) * L + 63) / 64 + 1, 0);
    for (int k = 0; k < L; k++) {
        const uint64_t bits = limb[ifma::LANES * k + lane];
        const int bit = ifma::LIMB_BITS * k, word = bit / 64, shift = bit % 64;
        words[word] |= bits << shift;
        if (shift > 64 - ifma::LIMB_BITS)
            words[word + 1] |= bits >> (64 - shift);
    }
    mpz_import(value, words.size(), -1, sizeof(uint64_t), 0, 0, words.data());
    return true;
}

inline void to_lane(wide_lanes& v, int lane, const mpz_t value) { to_lane(v.limb.data(), v.L, lane, value); }
inline bool from_lane(mpz_t value, const wide_lanes& v, int lane) { return from_lane(value, v.limb.data(), v.L, lane); }

// An odd modulus of exactly `bits` bits.
inline void odd_modulus(mpz_t q, unsigned long bits, gmp_randstate_t random)
{
    do {
        mpz_rrandomb(q, random, bits);
        mpz_setbit(q, 0);
    } while (mpz_sizeinbase(q, 2) != bits);
}

// An operand below 4q: the edges, then random.
inline void operand(mpz_t a, const mpz_t q, gmp_randstate_t random, int k)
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
        if (k % 2)
            mpz_urandomm(a, random, four_q);
        else
            mpz_rrandomb(a, random, mpz_sizeinbase(q, 2) + 2);  // long runs of ones and zeros
        mpz_mod(a, a, four_q);
        mpz_clear(four_q);
    }
    }
}

#endif
