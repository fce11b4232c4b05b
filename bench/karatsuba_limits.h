// The IFMA limit of the Karatsuba IFMA kernels, for the benchmarks: the
// instructions of one Montgomery square (the square and the reduction's two
// short products), each 8 lanes wide.
#pragma once

#include "fast/karatsuba_short_splits.h"

// The schoolbook's low and high halves of every pair (2n^2; a square
// n(n - 1) + 2n), three half-size products per level above the base case.
inline double karatsuba_product_instructions(int n, int base_limbs)
{
    if (n <= base_limbs)
        return 2.0 * n * n;
    const int h = (n + 1) / 2;
    return 2 * karatsuba_product_instructions(h, base_limbs) + karatsuba_product_instructions(n - h, base_limbs);
}

inline double karatsuba_square_instructions(int n, int base_limbs)
{
    if (n <= base_limbs)
        return static_cast<double>(n) * (n - 1) + 2.0 * n;
    const int h = (n + 1) / 2;
    return 2 * karatsuba_square_instructions(h, base_limbs) + karatsuba_square_instructions(n - h, base_limbs);
}

// The reduction: the low short product of L limbs, the high columns of
// L - 1 and the pairs with a limb L - 1 (4L - 2).
inline double karatsuba_montgomery_square_instructions(int L, int base_limbs)
{
    return karatsuba_square_instructions(L, base_limbs) +
           karatsuba_short::plan_short_product(L, base_limbs, false).instructions +
           karatsuba_short::plan_short_product(L - 1, base_limbs, true).instructions + 4.0 * L - 2;
}
