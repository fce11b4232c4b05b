// Sieve tables of a pass: for every prime k from 5 to 99991 the first
// position of the first block whose candidate k divides, and how far that
// position moves from one block to the next.  The primes themselves are
// found once, for the first pass.
//
// Candidates c + i s (c the first, s = 2 p^(e+1) the step) are divisible by k
// exactly when i = -c s^-1 mod k, so they recur every k positions; k = p
// divides the step and no candidate, and takes no entry.  Run time per
// pass: two short divisions of pass_limb_count limbs per sieve prime.
#include "search/candidate_search.h"
#include "state/search_state.h"

namespace {

// The primes from 5 to below SIEVE_PRIME_LIMIT, the same in every pass:
// found once, by a sieve of Eratosthenes over the odd numbers (entry i
// stands for 2i + 1).
bool odd_composite[SIEVE_PRIME_LIMIT / 2];
int32_t small_primes[SIEVE_TABLE_CAPACITY];
int32_t small_prime_count = 0;

void find_small_primes()
{
    for (int32_t d = 3; d * d < SIEVE_PRIME_LIMIT; d += 2)
        if (!odd_composite[d / 2])
            for (int32_t multiple = d * d; multiple < SIEVE_PRIME_LIMIT; multiple += 2 * d)
                odd_composite[multiple / 2] = true;
    for (int32_t k = 5; k < SIEVE_PRIME_LIMIT; k += 2)
        if (!odd_composite[k / 2])
            small_primes[small_prime_count++] = k;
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
    if (small_prime_count == 0)
        find_small_primes();
    int32_t entries = 0;
    for (int32_t i = 0; i < small_prime_count; i++) {
        const int32_t k = small_primes[i];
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
