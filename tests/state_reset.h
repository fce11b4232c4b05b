// Puts the search state back to its start-up values between tests, without
// GMP or the test framework.
#pragma once

#include <cstdio>
#include <cstring>

#include "state/search_state.h"

// The settings and counters: prime 3, one worker, everything else zero.
inline void reset_search_settings()
{
    prime = 3;
    exponent = 0;
    min_half_multiplier = 0;
    max_half_multiplier = 0;
    prime_bit_mask = 0;
    worker_count = 1;
    half_multiplier = 0;
    pass_limb_count = 0;
    limb_count = 0;
}

// Every field of the search state: the settings, the limb arrays and the
// sieve tables; the results file is closed.
inline void reset_search_state()
{
    if (results_file != nullptr) {
        std::fclose(results_file);
        results_file = nullptr;
    }
    reset_search_settings();
    modulus_estimate = 0;
    modulus_inverse = 0;
    for (limb_slot* a : {step, candidate, modulus, mont_one, base_two, mont_power, accumulator, product})
        std::memset(a, 0, sizeof(limb_array));
    std::memset(sieve_primes, 0, sizeof sieve_primes);
    std::memset(sieve_advance, 0, sizeof sieve_advance);
    std::memset(sieve_offsets, 0, sizeof sieve_offsets);
    sieve_prime_count = 0;
    std::memset(sieve_block, 0, sizeof sieve_block);
}
