// Sieve tables of a pass: for every prime k from 5 to 99991 the first
// position of the first block whose candidate k divides, and how far that
// position moves from one block to the next.
//
// Candidates c + i s (c the first, s = 2 p^(e+1) the step) are divisible by k
// exactly when i = -c s^-1 mod k, so they recur every k positions; k = p
// divides the step and no candidate, and takes no entry.  Run time per
// pass: two short divisions of pass_limb_count limbs per sieve prime.
#include "search/candidate_search.h"
#include "state/search_state.h"

namespace {

bool has_odd_divisor_from_three(int32_t value)
{
    for (int32_t d = 3; d * d <= value; d += 2)
        if (value % d == 0)
            return true;
    return false;
}

// The odd prime after k by trial division (k >= 5).
int32_t next_sieve_prime(int32_t k)
{
    do
        k += 2;
    while (has_odd_divisor_from_three(k));
    return k;
}

// s^-1 mod k by the extended Euclidean algorithm, gcd(s, k) = 1: the pair
// (L, M) runs down the remainders while J tracks J s = L mod k.
int64_t inverse_mod(int64_t s, int64_t k)
{
    int64_t L = s, M = k, J = 1, K = 0;
    while (M != 0) {
        const int64_t q = L / M;
        const int64_t next_M = L - q * M, next_K = J - q * K;
        L = M;
        M = next_M;
        J = K;
        K = next_K;
    }
    return (k + J) % k;  // -k < J < k
}

}  // namespace

void setup_sieve()
{
    int32_t entries = 0;
    for (int32_t k = 5; k < SIEVE_PRIME_LIMIT; k = next_sieve_prime(k)) {
        const int32_t r = small_remainder(candidate, pass_limb_count, k);
        const int32_t s = small_remainder(step, pass_limb_count, k);
        if (s == 0)
            continue;  // k = p: every candidate is 1 mod k
        const int64_t inverse = inverse_mod(s, k);
        sieve_primes[entries] = k;
        sieve_offsets[entries] = static_cast<int32_t>((k - (r * inverse) % k) % k);
        sieve_advance[entries] = (k - BLOCK_SIZE % k) % k;
        entries++;
    }
    sieve_prime_count = entries;
}
