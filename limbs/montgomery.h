// Arithmetic modulo the candidate under test, N = modulus[0..n-1] with
// n = limb_count, in Montgomery form with the radix R = 2^(32n).
#pragma once

#include "limbs/limb_array.h"

// Sets modulus_estimate, modulus_inverse and mont_one = R mod N.
void prepare_modulus();

// Sets base_two to 2 and mont_power to 2R mod N; needs prepare_modulus.
void to_montgomery();

// v[0..n-1] <- v mod N, for 0 <= v <= 2^33 N given over the n + 1 slots
// v[0..n] (slot n may exceed 32 bits).  Slot n is left as scratch.
void reduce_once(limb_slot* v);

// out[0..n-1] <- a b 2^(-32n) mod N, fully reduced; clears out[0..n].
void montgomery_multiply(const limb_slot* a, const limb_slot* b, limb_slot* out);

// mont_power <- mont_power^p (p = prime) by a left-to-right ladder.
void power_by_prime();
