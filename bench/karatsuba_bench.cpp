// Montgomery squaring above the wide IFMA kernels' 128 words, ns per
// candidate and squaring: eight at a time on the Karatsuba IFMA kernels
// (for each base-case size, which is how KARATSUBA_BASE_LIMBS was chosen),
// beside the limit of their IFMA instructions' throughput and beside
// mpz_powm one candidate at a time (its time per exponent bit, window
// products included, for an exponent of 4096 bits); the mpn ladder's
// square at these sizes is BM_wide_square_mpn.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fast/ifma_kernels.h"
#include "fast/karatsuba_ifma_engine.h"
#include "fast/pass_words.h"
#include "ifma_rate.h"
#include "karatsuba_limits.h"

namespace {

bool has_ifma() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma"); }

// An odd modulus of `words` words with its top two bits clear (4q < 2^(64W)).
std::vector<uint64_t> random_modulus(std::mt19937_64& random, int32_t words)
{
    std::vector<uint64_t> q(words);
    for (uint64_t& w : q)
        w = random();
    q[0] |= 1;
    q[words - 1] = (q[words - 1] >> 2) | uint64_t{1} << 61;
    return q;
}

// Montgomery squares of eight residues, range(0) words, base case of
// range(1) limbs.  The arithmetic does not depend on the modulus, so -q^-1
// mod R may be any number of L limbs here.
void BM_karatsuba_square(benchmark::State& state)
{
    if (!has_ifma()) {
        state.SkipWithError("no AVX-512 IFMA");
        return;
    }
    const int32_t words = static_cast<int32_t>(state.range(0));
    const int base_limbs = static_cast<int>(state.range(1)), L = ifma::limbs_for(words);
    std::mt19937_64 random(15);
    std::vector<uint64_t> q(8 * L), a(8 * L), inverse(8 * L);
    for (int l = 0; l < 8; l++) {
        const std::vector<uint64_t> modulus = random_modulus(random, words);
        std::vector<uint64_t> limbs(L);
        ifma::words_to_limbs(modulus.data(), words, limbs.data(), L);
        for (int k = 0; k < L; k++) {
            q[8 * k + l] = limbs[k];
            a[8 * k + l] = k < L - 1 ? limbs[k] >> 1 : 0;
            inverse[8 * k + l] = random() & ifma::LIMB_MASK;
        }
    }
    const double start = thread_nanoseconds();
    for (auto _ : state) {
        karatsuba_ifma_square(L, false, a.data(), q.data(), inverse.data(), base_limbs);
        benchmark::DoNotOptimize(a.data());
    }
    state.counters["ns_per_candidate_squaring"] =
        benchmark::Counter(8.0 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Against the kernels' own instructions, and against the 3L^2 + 2L of a
    // schoolbook Montgomery square (the wide kernels' count).
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ifma_limit_ratio"] =
        ifma_limit_ratio(start, iterations, 8, karatsuba_montgomery_square_instructions(L, base_limbs));
    state.counters["schoolbook_limit_ratio"] = ifma_limit_ratio(start, iterations, 8, 3.0 * L * L + 2.0 * L);
}

void BM_large_powm(benchmark::State& state)
{
    const int32_t words = static_cast<int32_t>(state.range(0));
    constexpr int exponent_bits = 4096;
    std::mt19937_64 random(15);
    const std::vector<uint64_t> q = random_modulus(random, words);
    mpz_t modulus, base, exponent, result;
    mpz_inits(base, exponent, result, nullptr);
    mpz_roinit_n(modulus, q.data(), words);
    mpz_set_ui(base, 2);
    mpz_set_ui(exponent, 1);
    for (int i = 0; i < exponent_bits / 64; i++) {
        mpz_mul_2exp(exponent, exponent, 64);
        mpz_add_ui(exponent, exponent, random());
    }
    for (auto _ : state) {
        mpz_powm(result, base, exponent, modulus);
        benchmark::DoNotOptimize(result);
    }
    state.counters["ns_per_candidate_squaring"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * exponent_bits,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    mpz_clears(base, exponent, result, nullptr);
}

// The regimes' sizes: the smallest the kernels take, about 200, 500 and
// 2000 words, and the largest pass.
void base_case_sizes(benchmark::internal::Benchmark* b)
{
    for (int words : {129, 200, 500, 2000})
        for (int base_limbs : {8, 12, 16, 20, 24})
            b->Args({words, base_limbs});
}

void large_sizes(benchmark::internal::Benchmark* b)
{
    for (int words : {128, 129, 200, 500, 2000, 5000})
        b->Arg(words);
}

void chosen_base(benchmark::internal::Benchmark* b)
{
    for (int words : {113, 125, 128, 129, 160, 200, 224, 256, 288, 320, 500, 2000, 5000})
        b->Args({words, KARATSUBA_BASE_LIMBS});
}

BENCHMARK(BM_karatsuba_square)->Name("BM_karatsuba_base")->Apply(base_case_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_karatsuba_square)->Apply(chosen_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_large_powm)->Apply(large_sizes)->Unit(benchmark::kMicrosecond);

}  // namespace
