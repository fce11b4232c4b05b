// The storage of every number of the search: a fixed array of 64-bit slots,
// one 32-bit limb in the low half of each, little-endian, with no stored
// length.  The operations on it are in limbs/limb_array.h; the search state
// holds its numbers in these arrays, which is why their type lives here,
// below both.
#pragma once

#include <cstdint>

// One slot: a limb in [0, 2^32) with the upper 32 bits zero.
using limb_slot = uint64_t;

constexpr int32_t LIMB_CAPACITY = 10000;

using limb_array = limb_slot[LIMB_CAPACITY];
