// Fixed-capacity non-negative integers as little-endian 32-bit limbs, one limb
// in the low half of each 64-bit slot, and the small operations that the
// driver, the sieve and the Montgomery arithmetic share.
//
// No array stores its length: every routine takes its limb count n from the
// caller, touches only the slots its contract names, and never allocates.
#pragma once

#include <cstdint>

#include "state/debug_assert.h"
#include "state/limb_storage.h"  // limb_slot, LIMB_CAPACITY, limb_array

// No pass runs with more limbs; the routines write up to slot n + 1.
constexpr int32_t MAX_PASS_LIMBS = 9995;
static_assert(MAX_PASS_LIMBS + 2 < LIMB_CAPACITY, "slot n + 1 must fit with room to spare");

constexpr limb_slot LIMB_MASK = 0xFFFFFFFFu;

// Full 64 x 64 -> 128-bit products (a GCC and Clang extension).
__extension__ typedef unsigned __int128 uint128;

inline uint32_t low_limb(uint64_t w) { return static_cast<uint32_t>(w); }
inline uint32_t high_limb(uint64_t w) { return static_cast<uint32_t>(w >> 32); }

// a[0..n-1] <- a * f in place, 1 <= f < 2^31; slot n <- the final carry.
void multiply_by_small(limb_slot* a, int32_t n, int32_t f);

// d[0..n] <- a[0..n-1] * w; the running sum is unsigned (it reaches 2^64 - 1).
void multiply_by_word(const limb_slot* a, int32_t n, uint32_t w, limb_slot* d);

// d[0..n-1] <- x + y mod 2^(32n); slot n of d untouched; d may be x or y.
void add_limbs(limb_slot* d, const limb_slot* x, const limb_slot* y, int32_t n);

// a[0..n-1] <- a + 1 mod 2^(32n); the carry runs through all n limbs.
void add_one(limb_slot* a, int32_t n);

// Smallest count at which the value keeps bit 31 of its top limb clear:
// drops a zero top limb while the limb below it is below 2^31; never below 1.
int32_t trim_limb_count(const limb_slot* a, int32_t n);

// a[0..n-1] read as an n-limb two's-complement number, reduced into [0, k),
// 1 <= k < 2^31.
int32_t small_remainder(const limb_slot* a, int32_t n, int32_t k);

// Whole-slot comparisons of the first n slots (upper halves must be zero).
bool limbs_equal(const limb_slot* a, const limb_slot* b, int32_t n);
bool limbs_zero(const limb_slot* a, int32_t n);

// Plain fills and copies of the first n slots.
void zero_limbs(limb_slot* a, int32_t n);
void copy_limbs(limb_slot* d, const limb_slot* a, int32_t n);
