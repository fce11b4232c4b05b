// Sieve tables of a pass: for every prime k from 5 to 99991 the first
// position of the first block whose candidate k divides, and how far that
// position moves from one block to the next.  The primes themselves are
// found once, for the first pass.
//
// Candidates c + i s (c the first, s = 2 p^(e+1) the step) are divisible by k
// exactly when i = -c s^-1 mod k, so they recur every k positions; k = p
// divides the step and no candidate, and takes no entry.  Both residues come
// from arithmetic modulo k alone, never from the pass's multi-limb numbers:
// s mod k = 2 p^(e+1) mod k by powering, c mod k = (m0 mod k) s + 1 mod k for
// the first half-multiplier m0.  Run time per pass: about 2 log2(e + 1)
// products modulo each sieve prime, whatever the size of the candidates.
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

// base^power mod k, k < 2^31: square-and-multiply from the low bit; every
// product is below k^2 < 2^62.
int64_t power_mod(int64_t base, int64_t power, int64_t k)
{
    int64_t result = 1 % k;
    base %= k;
    for (; power > 0; power >>= 1) {
        if (power & 1)
            result = result * base % k;
        base = base * base % k;
    }
    return result;
}

}  // namespace

void setup_sieve()
{
    if (small_prime_count == 0)
        find_small_primes();
    int32_t entries = 0;
    for (int32_t i = 0; i < small_prime_count; i++) {
        const int32_t k = small_primes[i];
        const int64_t s = 2 * power_mod(prime, int64_t{exponent} + 1, k) % k;
        if (s == 0)
            continue;  // k = p: every candidate is 1 mod k
        const int64_t r = (half_multiplier % k * s + 1) % k;
        const int64_t inverse = inverse_mod(s, k);
        sieve_primes[entries] = k;
        sieve_offsets[entries] = static_cast<int32_t>((k - (r * inverse) % k) % k);
        sieve_advance[entries] = (k - BLOCK_SIZE % k) % k;
        entries++;
    }
    sieve_prime_count = entries;
}
