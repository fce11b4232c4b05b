// Raising the Montgomery residue mont_power to the prime p, the step from
// 2^(p^j) to 2^(p^(j+1)).
//
// Left-to-right square-and-multiply over the bits of p below its top bit,
// starting at prime_bit_mask: floor(log2 p) squares into product and
// popcount(p) - 1 products by the base back into accumulator; a clear bit
// costs one copy of n slots instead.
#include "limbs/montgomery.h"
#include "state/search_state.h"

void power_by_prime()
{
    const int32_t n = limb_count;
    copy_limbs(accumulator, mont_power, n);  // the top bit of p
    for (int32_t bit = prime_bit_mask; bit > 0; bit >>= 1) {
        montgomery_multiply(accumulator, accumulator, product);
        if (prime & bit)
            montgomery_multiply(product, mont_power, accumulator);
        else
            copy_limbs(accumulator, product, n);
    }
    copy_limbs(mont_power, accumulator, n);
}
