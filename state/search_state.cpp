// Storage of the search state: zero-initialised globals, one instance each.
#include "state/search_state.h"

int32_t prime = 3;
int32_t exponent;
int64_t min_half_multiplier;
int64_t max_half_multiplier;
// Derived from prime, so the two must be set together: p = 5, binary 101, gives 2.
int32_t prime_bit_mask;
int32_t worker_count = 1;

int64_t half_multiplier;
int32_t pass_limb_count;
int32_t limb_count;
limb_array step;
limb_array candidate;

limb_array modulus;
double modulus_estimate;
uint32_t modulus_inverse;
limb_array mont_one;
limb_array base_two;
limb_array mont_power;
limb_array accumulator;
limb_array product;

std::FILE* results_file;

// There are 9592 primes below SIEVE_PRIME_LIMIT, so 10000 entries hold them all.
int32_t sieve_primes[SIEVE_TABLE_CAPACITY];
int32_t sieve_advance[SIEVE_TABLE_CAPACITY];
// After setup, an entry of 0 strikes the first candidate of the pass.
int32_t sieve_offsets[SIEVE_TABLE_CAPACITY];
int32_t sieve_prime_count;
uint8_t sieve_block[BLOCK_SIZE];
