// The exact deeper sieve: primes r above the reference's sieve primes that
// divide no candidate the reference could report, found once per pass with
// the first half-multiplier each strikes, and the depth of the sieve chosen
// per pass from the modelled cost of a test and the length of the pass.
#pragma once

#include <cstdint>

#include "fast/pass_words.h"

// The primes above this are the deeper sieve's; the reference sieves below.
constexpr int64_t DEEP_SIEVE_FLOOR = 99991;
// The largest bound, and the most primes up to it: pi(2^26) = 3957809.
constexpr int64_t DEEP_SIEVE_CEILING = int64_t{1} << 26;
constexpr int32_t DEEP_PRIME_CAPACITY = 3957809;
// A bound at or below the floor: no deeper sieve.
constexpr int64_t NO_DEEP_SIEVE = 0;
// In place of a bound: the one the pass's model chooses.
constexpr int64_t CHOSEN_DEEP_SIEVE_BOUND = -1;
// In place of a bound: the model's, at most SHARED_DEEP_SIEVE_CEILING, for a
// pass that several workers share.  Each worker fills buckets of its own; at
// 2^20 they stay within a core's own cache, while at 2^26 every worker
// streams tens of megabytes and eight of them together take more time than
// without the deeper sieve (bench/scaling-benchmark; doc/performance.md).
constexpr int64_t CHOSEN_SHARED_DEEP_SIEVE_BOUND = -2;
constexpr int64_t SHARED_DEEP_SIEVE_CEILING = int64_t{1} << 20;

// The bound of the deeper sieve for the pass: where a prime's cost per pass
// (its set-up and its marks) meets the tests it saves, for survivors that are
// `survival` of all positions after the reference sieve.
int64_t chosen_deep_sieve_bound(const pass_words& pass, double survival);

// The same for a pass whose workers place themselves `placements` times in
// all: each placement computes every prime's first mark in its stretch and
// files it in a bucket again.
int64_t chosen_shared_deep_sieve_bound(const pass_words& pass, double survival,
                                       int64_t placements);

// The modelled cost of one test of the pass, in nanoseconds: its products
// at the cost the kernel table gives its largest candidates' row
// (table_nanoseconds_per_product, where groups_fill says whether one
// worker fills the gathered rows' groups across status lines).
double modelled_test_nanoseconds(const pass_words& pass, bool groups_fill);

// An upper bound on the primes up to x (at most DEEP_SIEVE_CEILING), for
// sizing their tables: x / ln x (1 + 1.2762 / ln x), Dusart's bound, 0.8 %
// above pi(x) at 2^26.
int32_t most_primes_up_to(int64_t x);

// Takes a prime of the deeper sieve and the position of the first
// candidate it strikes.
using deep_prime_visitor = void (*)(void* context, int32_t prime, int32_t position);

// Calls visit(context, r, position) for the primes r, low <= r <= bound,
// DEEP_SIEVE_FLOOR < r, r != p, that strike, those with
// 2^gcd(r - 1, 2 p^(e+1)) != 1 (mod r), in increasing order, with the
// position of the first candidate each divides counted from the
// half-multiplier from_m: (-(2 p^(e+1))^-1 - from_m) mod r (bound <=
// DEEP_SIEVE_CEILING).
void for_each_deep_prime(const pass_words& pass, int64_t low, int64_t bound, int64_t from_m,
                         deep_prime_visitor visit, void* context);

// for_each_deep_prime from the floor, with positions counted from the
// pass's first half-multiplier m0, into primes[] and first_positions[];
// returns their count.
int32_t collect_deep_primes(const pass_words& pass, int64_t bound, int32_t* primes,
                            int32_t* first_positions);
