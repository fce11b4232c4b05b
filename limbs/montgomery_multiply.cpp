// Montgomery product of two residues modulo the current candidate; the hot
// spot of the search.
//
// out[0..n-1] <- a b 2^(-32n) mod N, fully reduced; clears out[0..n] first,
// so out must be neither a nor b (a and b may be the same array).  Needs
// b <= N and modulus_inverse set.  n rows of n - 1 columns: n(2n + 1)
// products of 32 x 32 -> 64 bits.
//
// Row i replaces the running value V by (V + a_i b - m N) / 2^32 with
// m = (V_0 + a_i b_0) modulus_inverse mod 2^32, an exact division.  Because
// m N is subtracted rather than added, V stays in (-N, N): its n low limbs
// live in out and its top word, 0 or -1, in a local.  A negative end value
// is corrected by one addition of N.
#include <cstdint>

#include "limbs/montgomery.h"
#include "state/search_state.h"

namespace {

// out[0..n-1] += N, dropping the carry out of the top limb (it cancels the
// top word -1).
void add_back_modulus(limb_slot* out, int32_t n)
{
    uint64_t w = 0;
    for (int32_t i = 0; i < n; i++) {
        w += out[i] + low_limb(modulus[i]);  // below 2^33
        out[i] = w & LIMB_MASK;
        w >>= 32;
    }
}

}  // namespace

void montgomery_multiply(const limb_slot* a, const limb_slot* b, limb_slot* out)
{
    const int32_t n = limb_count;
    TOLVANE_ASSERT(out != a && out != b);
    const limb_slot* const N = modulus;
    const uint32_t inverse = modulus_inverse;
    const uint64_t b0 = low_limb(b[0]);
    const uint64_t n0 = low_limb(N[0]);

    zero_limbs(out, n + 1);
    int64_t top = 0;  // the word above out[n-1]: 0 or -1
    for (int32_t i = 0; i < n; i++) {
        const uint64_t x = low_limb(a[i]);
        // Column 0: t <= 2^64 - 2^32; low(t) = low(m N_0) by the choice of m.
        uint64_t t = x * b0 + out[0];
        const uint64_t m = static_cast<uint32_t>(low_limb(t) * inverse);
        uint64_t u = m * n0;
        // k in [-2^32, 2^32): the signed carry into column 1.
        int64_t k = static_cast<int64_t>(t >> 32) - static_cast<int64_t>(u >> 32);
        for (int32_t j = 1; j < n; j++) {
            // s = x b_j + out_j + k - m N_j needs 65 bits with its sign:
            // split into t - u by halves, L = low(t) - low(u) + k in (-2^33, 2^33).
            t = x * low_limb(b[j]) + out[j];
            u = m * low_limb(N[j]);
            const int64_t L = static_cast<int64_t>(t & LIMB_MASK) -
                              static_cast<int64_t>(u & LIMB_MASK) + k;
            out[j - 1] = static_cast<uint64_t>(L) & LIMB_MASK;
            k = static_cast<int64_t>(t >> 32) - static_cast<int64_t>(u >> 32) + (L >> 32);
        }
        const int64_t s = k + top;  // in [-2^32 - 1, 2^32): top stays 0 or -1
        out[n - 1] = static_cast<uint64_t>(s) & LIMB_MASK;
        top = s >> 32;
    }
    if (top < 0)
        add_back_modulus(out, n);
}
