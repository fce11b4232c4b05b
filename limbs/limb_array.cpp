// The shared limb operations: products by a small factor or a word, sums,
// trimming, the remainder by a small divisor, and slot comparisons.
#include "limbs/limb_array.h"

#include <cstring>

void multiply_by_word(const limb_slot* a, int32_t n, uint32_t w, limb_slot* d)
{
    uint64_t carry = 0;
    for (int32_t i = 0; i < n; i++) {
        // (2^32 - 1)^2 + (2^32 - 1) < 2^64: unsigned, never wraps.
        uint64_t sum = carry + static_cast<uint64_t>(w) * a[i];
        d[i] = sum & LIMB_MASK;
        carry = sum >> 32;
    }
    d[n] = carry;
}

void multiply_by_small(limb_slot* a, int32_t n, int32_t f)
{
    TOLVANE_ASSERT(f >= 1);
    // In place: each slot is read before it is written, and never again.
    multiply_by_word(a, n, static_cast<uint32_t>(f), a);
}

void add_limbs(limb_slot* d, const limb_slot* x, const limb_slot* y, int32_t n)
{
    uint64_t carry = 0;
    for (int32_t i = 0; i < n; i++) {
        uint64_t sum = carry + x[i] + y[i];  // below 2^33
        d[i] = sum & LIMB_MASK;
        carry = sum >> 32;
    }
}

void add_one(limb_slot* a, int32_t n)
{
    uint64_t carry = 1;
    for (int32_t i = 0; i < n; i++) {
        uint64_t sum = carry + a[i];
        a[i] = sum & LIMB_MASK;
        carry = sum >> 32;
    }
}

int32_t trim_limb_count(const limb_slot* a, int32_t n)
{
    while (n >= 2 && a[n - 1] == 0 && a[n - 2] < 0x80000000u)
        n--;
    return n;
}

int32_t small_remainder(const limb_slot* a, int32_t n, int32_t k)
{
    TOLVANE_ASSERT(k >= 1);
    // A set top bit means the value is V - 2^(32n): start from -1 = k - 1.
    uint64_t r = (a[n - 1] & 0x80000000u) ? static_cast<uint64_t>(k - 1) : 0;
    for (int32_t i = n - 1; i >= 0; i--)
        r = ((r << 32) + a[i]) % static_cast<uint64_t>(k);  // < k * 2^32 <= 2^63
    return static_cast<int32_t>(r);
}

bool limbs_equal(const limb_slot* a, const limb_slot* b, int32_t n)
{
    return std::memcmp(a, b, static_cast<size_t>(n) * sizeof(limb_slot)) == 0;
}

bool limbs_zero(const limb_slot* a, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        if (a[i] != 0)
            return false;
    return true;
}

void zero_limbs(limb_slot* a, int32_t n)
{
    std::memset(a, 0, static_cast<size_t>(n) * sizeof(limb_slot));
}

void copy_limbs(limb_slot* d, const limb_slot* a, int32_t n)
{
    std::memcpy(d, a, static_cast<size_t>(n) * sizeof(limb_slot));
}
