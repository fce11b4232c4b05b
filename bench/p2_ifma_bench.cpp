// p = 2 above the fixed kernels, ns per candidate and squaring: the IFMA
// kernels' Montgomery square reduced by digits, eight at a time, beside the
// limit of their IFMA instructions' throughput; and whole divisor tests of
// a pass (e squarings and a few) on the IFMA group and on the mpn ladder,
// whose reduction is by digits of 64-bit words.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine_setup.h"
#include "fast/gmp_engine.h"
#include "fast/ifma_kernels.h"
#include "fast/ifma_p2_kernels.h"
#include "fast/p2_ifma_engine.h"
#include "ifma_rate.h"
#include "karatsuba_limits.h"
#include "pass_setup.h"

namespace {

bool has_ifma() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma"); }

// The exponent whose candidates of half-multiplier about 2^62 have `words`
// words.
int32_t exponent_for(int32_t words) { return 64 * words - 72; }

// IFMA instructions of one square: Karatsuba's square and per digit at most
// three low and three high halves for each limb of the quotient.
double p2_square_instructions(int L, int D, int base_limbs)
{
    return karatsuba_square_instructions(L, base_limbs) + 2.0 * 6 * D;
}

void BM_p2_ifma_square(benchmark::State& state)
{
    if (!has_ifma()) {
        state.SkipWithError("no AVX-512 IFMA");
        return;
    }
    const int32_t words = static_cast<int32_t>(state.range(0));
    const int base_limbs = static_cast<int>(state.range(1)), L = ifma::limbs_for(words);
    const int D = ifma_p2::digit_limbs(exponent_for(words));
    std::mt19937_64 random(15);
    std::vector<uint64_t> a(8 * L), high(8 * ifma_p2::HIGH_LIMBS);
    for (uint64_t& limb : high)
        limb = random() & ifma::LIMB_MASK >> 1;
    for (int k = 0; k < L; k++)
        for (int l = 0; l < 8; l++)
            a[8 * k + l] = k < D ? random() & ifma::LIMB_MASK : 0;
    const double start = thread_nanoseconds();
    for (auto _ : state) {
        p2_ifma_square(words, D, false, a.data(), high.data(), base_limbs);
        benchmark::DoNotOptimize(a.data());
    }
    state.counters["ns_per_candidate_squaring"] =
        benchmark::Counter(8.0 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ifma_limit_ratio"] =
        ifma_limit_ratio(start, iterations, 8, p2_square_instructions(L, D, base_limbs));
    state.counters["schoolbook_limit_ratio"] = ifma_limit_ratio(start, iterations, 8, 3.0 * L * L + 2.0 * L);
}

// Eight divisor tests of the pass at `words` words, on the group when
// `grouped`, else one by one on the ladder.
void time_divisor_tests(benchmark::State& state, bool grouped)
{
    if (grouped && !has_ifma()) {
        state.SkipWithError("no AVX-512 IFMA");
        return;
    }
    const int32_t words = static_cast<int32_t>(state.range(0)), e = exponent_for(words);
    const int64_t first = int64_t{3} << 61;
    set_up_pass(2, e, first, first + 7);
    const pass_words& pass = current_pass_words();
    gmp_scratch& scratch = test_engine_scratch().gmp;
    ready_gmp_scratch(scratch, words);
    int64_t half_multipliers[8];
    uint8_t verdicts[8];
    for (int l = 0; l < 8; l++)
        half_multipliers[l] = first + l;
    for (auto _ : state) {
        if (grouped)
            decide_p2_ifma_group(pass, scratch, words, half_multipliers, verdicts);
        else
            for (int l = 0; l < 8; l++)
                verdicts[l] = decide_by_mpn_ladder(pass, scratch, half_multipliers[l], words);
        benchmark::DoNotOptimize(verdicts);
    }
    state.counters["ns_per_candidate_squaring"] =
        benchmark::Counter(8.0 * (e + 1) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_p2_ifma_test(benchmark::State& state) { time_divisor_tests(state, true); }
void BM_p2_ladder_test(benchmark::State& state) { time_divisor_tests(state, false); }

void square_sizes(benchmark::internal::Benchmark* b)
{
    for (int words : {11, 13, 14, 16, 20, 25, 32, 48, 64, 96, 128, 129, 200, 300, 600, 1000, 2000, 5000})
        b->Args({words, P2_IFMA_BASE_LIMBS});
}

// The base case's sizes, which is how P2_IFMA_BASE_LIMBS was chosen.
void base_case_sizes(benchmark::internal::Benchmark* b)
{
    for (int words : {11, 20, 128, 600, 2000})
        for (int base_limbs : {12, 16, 20, 24})
            b->Args({words, base_limbs});
}

void test_sizes(benchmark::internal::Benchmark* b)
{
    for (int words : {11, 32, 128, 600})
        b->Arg(words);
}

BENCHMARK(BM_p2_ifma_square)->Apply(square_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_p2_ifma_square)->Name("BM_p2_ifma_base")->Apply(base_case_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_p2_ifma_test)->Apply(test_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_p2_ladder_test)->Apply(test_sizes)->Unit(benchmark::kMillisecond);

}  // namespace
