// One Montgomery squaring of wide candidates, ns per candidate: eight at a
// time on the run-time-L IFMA kernels (beside the limit of their IFMA
// instructions' throughput), and one at a time as the GMP engine's
// ladder does it (mpn_sqr, then a word-by-word reduction with
// mpn_addmul_1), for the word counts where the one may replace the other.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fast/ifma_wide_kernels.h"
#include "fast/pass_words.h"
#include "fast/wide_ifma_engine.h"
#include "ifma_rate.h"

namespace {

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

// Eight lanes of one limb.
struct alignas(64) lane_row {
    uint64_t lane[8];
};

void BM_wide_square_ifma(benchmark::State& state)
{
    if (!__builtin_cpu_supports("avx512ifma")) {
        state.SkipWithError("no AVX-512 IFMA");
        return;
    }
    const int32_t words = static_cast<int32_t>(state.range(0)), L = ifma::limbs_for(words);
    std::mt19937_64 random(15);
    // The rows on 64-byte boundaries: squared where they are, as the
    // engine's ladder squares its vectors.
    std::vector<lane_row> q_rows(L), a_rows(L);
    uint64_t *q = q_rows.data()->lane, *a = a_rows.data()->lane;
    std::vector<uint64_t> inverse(8);
    for (int l = 0; l < 8; l++) {
        const std::vector<uint64_t> modulus = random_modulus(random, words);
        std::vector<uint64_t> limbs(L), half(words);
        ifma::words_to_limbs(modulus.data(), words, limbs.data(), L);
        for (int k = 0; k < L; k++)
            q[8 * k + l] = limbs[k];
        for (int j = 0; j < words; j++)
            half[j] = modulus[j] >> 1 | (j + 1 < words ? modulus[j + 1] << 63 : 0);
        ifma::words_to_limbs(half.data(), words, limbs.data(), L);
        for (int k = 0; k < L; k++)
            a[8 * k + l] = limbs[k];
        inverse[l] = negated_word_inverse(modulus[0]) & ifma::LIMB_MASK;
    }
    const double start = thread_nanoseconds();
    for (auto _ : state) {
        wide_ifma_square(words, false, a, q, inverse.data());
        benchmark::DoNotOptimize(a);
    }
    state.counters["ns_per_candidate_squaring"] =
        benchmark::Counter(8.0 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The square's and the reduction's 3L^2 + 2L instructions, eight lanes
    // each, at the rate measured now.
    state.counters["ifma_limit_ratio"] = ifma_limit_ratio(start, static_cast<double>(state.iterations()), 8,
                                                          3.0 * L * L + 2.0 * L);
}

void BM_wide_square_mpn(benchmark::State& state)
{
    const int32_t words = static_cast<int32_t>(state.range(0));
    std::mt19937_64 random(15);
    const std::vector<uint64_t> q = random_modulus(random, words);
    std::vector<mp_limb_t> a(words), t(2 * words);
    for (int j = 0; j < words; j++)
        a[j] = q[j] >> 1 | (j + 1 < words ? q[j + 1] << 63 : 0);
    const mp_limb_t inverse = negated_word_inverse(q[0]);
    for (auto _ : state) {
        mpn_sqr(t.data(), a.data(), words);
        for (int32_t i = 0; i < words; i++)
            t[i] = mpn_addmul_1(t.data() + i, q.data(), words, t[i] * inverse);
        mpn_add_n(a.data(), t.data() + words, t.data(), words);
        benchmark::DoNotOptimize(a.data());
    }
    state.counters["ns_per_candidate_squaring"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void wide_sizes(benchmark::internal::Benchmark* b)
{
    for (int words : {8, 10, 11, 12, 16, 20, 25, 26, 27, 32, 40, 48, 56, 64, 76, 96, 125, 128})
        b->Arg(words);
}

BENCHMARK(BM_wide_square_ifma)->Apply(wide_sizes);
BENCHMARK(BM_wide_square_mpn)->Apply(wide_sizes);
// And above, beside the Karatsuba IFMA kernels (BM_karatsuba_square).
BENCHMARK(BM_wide_square_mpn)->Arg(200)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
