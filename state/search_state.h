// The search state: the one set of process-wide variables that every part of
// the program reads and writes.  All of it is zero at start-up and lives for
// the whole run; nothing is allocated while the search runs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state/limb_storage.h"

constexpr int64_t DEFAULT_MAX_HALF_MULTIPLIER = 1000000000000000000LL;  // 10^18
constexpr int32_t BLOCK_SIZE = 200000;          // candidates per sieve block
constexpr int32_t SIEVE_PRIME_LIMIT = 100000;   // sieve primes lie below this
constexpr int32_t SIEVE_TABLE_CAPACITY = 10000; // entries of each sieve table
constexpr uint64_t QUOTIENT_MARGIN = 3;         // added to a quotient estimate
constexpr int32_t MAX_WORKER_COUNT = 1024;      // the largest -t: value accepted

// Settings, from the command line.
extern int32_t prime;                // p, default 3
extern int32_t exponent;             // e of the current pass; 0 = none given
extern int64_t min_half_multiplier;  // first m of every pass
extern int64_t max_half_multiplier;  // last m of every pass
extern int32_t prime_bit_mask;       // the bit just below the top bit of p
extern int32_t worker_count;         // workers of a pass (1 to MAX_WORKER_COUNT), default 1

// The last half-multiplier a pass tests: every pass runs from
// min_half_multiplier to max_half_multiplier, or tests the first m alone
// when the minimum lies above the maximum.
inline int64_t last_half_multiplier_of_pass()
{
    return max_half_multiplier > min_half_multiplier ? max_half_multiplier : min_half_multiplier;
}

// The current pass.
extern int64_t half_multiplier;  // m of the current candidate
extern int32_t pass_limb_count;  // limbs of step and candidate
extern int32_t limb_count;       // n, limbs of modulus
extern limb_array step;          // 2 p^(e+1)
extern limb_array candidate;     // 2 m p^(e+1) + 1

// Arithmetic modulo the candidate under test.
extern limb_array modulus;         // N
extern double modulus_estimate;    // N[n-1] + N[n-2] 2^-32 + N[n-3] 2^-64
extern uint32_t modulus_inverse;   // N[0] * modulus_inverse = 1 mod 2^32
extern limb_array mont_one;        // R mod N, R = 2^(32n)
extern limb_array base_two;        // the number 2
extern limb_array mont_power;      // 2^(p^j) in Montgomery form
extern limb_array accumulator;     // scratch: ladder, -1 check, first candidate
extern limb_array product;         // scratch: ladder squares, first candidate

extern std::FILE* results_file;  // tolvane.dat, opened for appending

// The sieve of the current pass.
extern int32_t sieve_primes[SIEVE_TABLE_CAPACITY];
extern int32_t sieve_advance[SIEVE_TABLE_CAPACITY];
extern int32_t sieve_offsets[SIEVE_TABLE_CAPACITY];
extern int32_t sieve_prime_count;
extern uint8_t sieve_block[BLOCK_SIZE];  // 0 = kept, 1 = struck out
