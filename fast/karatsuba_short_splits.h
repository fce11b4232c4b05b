// Where the short products of the Karatsuba IFMA kernels split, and what
// they cost in IFMA instructions (eight lanes each), for the kernels
// (fast/ifma_karatsuba_kernels.h) and for the benchmarks' limit.
//
// A short product of n limbs (the low n columns of a b, or the columns of
// a b from n - 1 up) splits at k >= n/2: one full Karatsuba product of k
// limbs and two short products of n - k (see the kernels).  Its cost is
// M(k) + 2 S(n - k), and the best k is not n/2: M jumps where a Karatsuba
// tree gains a level, so the split is chosen among the sizes just below
// those jumps (c 2^j with c at most the base case) and ceil(n/2), by a
// table of the best cost at every size up to n.
#pragma once

#include <vector>

namespace karatsuba_short {

// The depth of a chain of splits: each leaves at most half, and the
// largest pass has fewer than 2^13 limbs above a base case of at least 3.
constexpr int MAX_LEVELS = 16;

// The splits of one short product: k[d] at depth d (n - k[0] - ... -
// k[d-1] limbs), down to a base case; and its IFMA instructions.
struct plan {
    int k[MAX_LEVELS] = {};
    double instructions = 0;
};

// A full Karatsuba product's instructions: the schoolbook's 2n^2 at or
// below the base case, three half-size products above.
inline std::vector<double> product_instructions_up_to(int n, int base_limbs)
{
    std::vector<double> full(n + 1, 0.0);
    for (int s = 1; s <= n; s++) {
        const int h = (s + 1) / 2;
        full[s] = s <= base_limbs ? 2.0 * s * s : 2 * full[h] + full[s - h];
    }
    return full;
}

// The short product's base case: the low columns take the low halves of
// the pairs i + j <= n - 1 and the high halves of i + j <= n - 2 (n^2); the
// high columns both halves of every pair i + j >= n - 1 (n^2 + n).
inline double base_short_instructions(int n, bool high) { return high ? 1.0 * n * n + n : 1.0 * n * n; }

inline plan plan_short_product(int n, int base_limbs, bool high)
{
    const std::vector<double> full = product_instructions_up_to(n, base_limbs);
    std::vector<double> cost(n + 1, 0.0);
    std::vector<int> split(n + 1, 0);
    for (int s = 1; s <= n; s++) {
        if (s <= base_limbs) {
            cost[s] = base_short_instructions(s, high);
            continue;
        }
        auto consider = [&](int k) {
            const double c = full[k] + 2 * cost[s - k];
            if (split[s] == 0 || c < cost[s]) {
                cost[s] = c;
                split[s] = k;
            }
        };
        const int half = (s + 1) / 2;
        consider(half);
        for (int step = 1; step * base_limbs / 2 < s; step *= 2)
            for (int c = base_limbs / 2 + 1; c <= base_limbs; c++)
                if (c * step > half && c * step < s)
                    consider(c * step);
    }
    plan p;
    p.instructions = cost[n];
    for (int d = 0, s = n; s > base_limbs && d < MAX_LEVELS; s -= split[s], d++)
        p.k[d] = split[s];
    return p;
}

}  // namespace karatsuba_short
