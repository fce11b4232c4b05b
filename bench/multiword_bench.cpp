// Timings of the multi-word engines beside GMP in the same run: the
// Montgomery square per word count, and the divisor test of one candidate
// per size, against mpz_powm doing the same test.  The crossover to
// mpz_powm (GMP_POWM_MIN_WORDS) comes from the mpn-ladder and mpz_powm rows.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine_setup.h"
#include "pass_setup.h"
#include "fast/engine_table.h"
#include "fast/fixed_kernel_engine.h"
#include "fast/multiword_kernels.h"
#include "fast/pass_words.h"
#include "state/search_state.h"
#if defined(TOLVANE_HAVE_GMP)
#include "fast/gmp_engine.h"
#endif

namespace {

constexpr int64_t FIRST_M = 1000000;
constexpr int32_t BATCH = 64;

// The pass of p and e over FIRST_M to FIRST_M + BATCH in words.
const pass_words& set_up_multiword_pass(int32_t p, int32_t e)
{
    set_up_pass(p, e, FIRST_M, FIRST_M + BATCH);
    return current_pass_words();
}

// The exponent of p = 3 whose candidates from FIRST_M on take about the
// given number of 64-bit words (p^(e+1) leaves room for 2m and two bits).
int32_t exponent_for_words(int32_t words)
{
    return static_cast<int32_t>((64.0 * words - 2 - 24) / std::log2(3.0));
}

std::vector<int64_t> batch()
{
    std::vector<int64_t> ms(BATCH);
    for (int32_t i = 0; i < BATCH; i++)
        ms[i] = FIRST_M + i;
    return ms;
}

// GMP's divisor test of one candidate, as a user of GMP writes it.
struct gmp_test {
    mpz_t q, step_value, power, x, y, two;
    explicit gmp_test(const pass_words& pass)
    {
        mpz_inits(q, step_value, power, x, y, two, nullptr);
        mpz_import(step_value, static_cast<size_t>(pass.step_word_count), -1, sizeof(uint64_t), 0, 0,
                   pass.step_words);
        mpz_set_ui(two, 2);
        mpz_ui_pow_ui(power, static_cast<unsigned long>(prime), static_cast<unsigned long>(exponent));
    }
    ~gmp_test() { mpz_clears(q, step_value, power, x, y, two, nullptr); }
    void run(int64_t m)
    {
        mpz_mul_ui(q, step_value, static_cast<unsigned long>(m));
        mpz_add_ui(q, q, 1);
        mpz_powm(x, two, power, q);
        mpz_powm_ui(y, x, static_cast<unsigned long>(prime), q);
        benchmark::DoNotOptimize(y);
    }
};

void per_candidate(benchmark::State& state, int64_t candidates)
{
    state.SetItemsProcessed(state.iterations() * candidates);
    state.counters["ns/candidate"] = benchmark::Counter(
        static_cast<double>(state.iterations() * candidates),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The divisor test, fixed kernels (side by side as the engine runs them).
void divisor_test_multiword(benchmark::State& state, int32_t p, int32_t e)
{
    const pass_words& pass = set_up_multiword_pass(p, e);
    engine_scratch& scratch = test_engine_scratch();
    const std::vector<int64_t> ms = batch();
    uint8_t verdicts[BATCH];
    state.SetLabel(std::to_string(largest_candidate_words(pass)) + " words");
    for (auto _ : state) {
        fixed_kernel_engine.decide(pass, scratch, ms.data(), BATCH, verdicts);
        benchmark::DoNotOptimize(verdicts);
    }
    per_candidate(state, BATCH);
}

void divisor_test_gmp(benchmark::State& state, int32_t p, int32_t e)
{
    const pass_words& pass = set_up_multiword_pass(p, e);
    gmp_test test(pass);
    state.SetLabel(std::to_string(largest_candidate_words(pass)) + " words");
    int64_t m = FIRST_M;
    for (auto _ : state)
        test.run(m++ % BATCH + FIRST_M);
    per_candidate(state, 1);
}

void BM_divisor_test_multiword(benchmark::State& state)
{
    divisor_test_multiword(state, 3, exponent_for_words(static_cast<int32_t>(state.range(0))));
}
void BM_divisor_test_gmp_powm(benchmark::State& state)
{
    divisor_test_gmp(state, 3, exponent_for_words(static_cast<int32_t>(state.range(0))));
}
BENCHMARK(BM_divisor_test_multiword)->DenseRange(2, 10);
BENCHMARK(BM_divisor_test_gmp_powm)->DenseRange(2, 10);

// The shapes of the comparison workloads: p = 3, e = 100; p = 65537, e = 5;
// p = 2^31 - 1, e = 2.
void BM_divisor_test_multiword_workload(benchmark::State& state)
{
    divisor_test_multiword(state, static_cast<int32_t>(state.range(0)),
                           static_cast<int32_t>(state.range(1)));
}
void BM_divisor_test_gmp_powm_workload(benchmark::State& state)
{
    divisor_test_gmp(state, static_cast<int32_t>(state.range(0)),
                     static_cast<int32_t>(state.range(1)));
}
BENCHMARK(BM_divisor_test_multiword_workload)->Args({3, 100})->Args({65537, 5})->Args({2147483647, 2});
BENCHMARK(BM_divisor_test_gmp_powm_workload)->Args({3, 100})->Args({65537, 5})->Args({2147483647, 2});

// The Montgomery square of the fixed kernels, a chain of dependent squares.
template <int W>
void BM_montgomery_square(benchmark::State& state)
{
    uint64_t q[W], a[W];
    for (int j = 0; j < W; j++) {
        q[j] = 0x9E3779B97F4A7C15u * (j + 1);
        a[j] = q[j] >> 3;
    }
    q[0] |= 1;
    q[W - 1] >>= 2;  // 4q < R
    a[W - 1] = q[W - 1] >> 1;
    const uint64_t q_inverse = negated_word_inverse(q[0]);
    for (auto _ : state) {
        multiword::mont_sqr<W>(a, q, q_inverse, a);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_montgomery_square<2>);
BENCHMARK(BM_montgomery_square<3>);
BENCHMARK(BM_montgomery_square<4>);
BENCHMARK(BM_montgomery_square<6>);
BENCHMARK(BM_montgomery_square<8>);

// GMP's square inside mpz_powm: 2^(2^k) mod q costs k squares.
void BM_gmp_powm_square(benchmark::State& state)
{
    const int32_t words = static_cast<int32_t>(state.range(0));
    mpz_t q, e, x, base;
    mpz_inits(q, e, x, base, nullptr);
    mpz_set_ui(q, 1);
    mpz_mul_2exp(q, q, 64 * words - 3);
    mpz_add_ui(q, q, 0x9E3779B97F4A7C15u);
    mpz_set_ui(e, 1);
    mpz_mul_2exp(e, e, 1000);
    mpz_set_ui(base, 3);
    for (auto _ : state) {
        mpz_powm(x, base, e, q);
        benchmark::DoNotOptimize(x);
    }
    state.counters["ns/square"] = benchmark::Counter(
        static_cast<double>(state.iterations() * 1000),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    mpz_clears(q, e, x, base, nullptr);
}
BENCHMARK(BM_gmp_powm_square)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

#ifdef TOLVANE_HAVE_GMP
// Above 10 words: the mpn ladder and mpz_powm inside the engine, beside the
// plain GMP test; the crossover between the first two is GMP_POWM_MIN_WORDS.
// One of the engine's ways to decide a candidate of the pass set up, timed
// per candidate.
void time_engine_decisions(benchmark::State& state, const pass_words& pass, int32_t words,
                           divisor_verdict (*decide)(const pass_words& pass, gmp_scratch& scratch,
                                                     int64_t m, int32_t n))
{
    gmp_scratch& scratch = test_engine_scratch().gmp;
    int64_t m = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(decide(pass, scratch, FIRST_M + m++ % BATCH, words));
    per_candidate(state, 1);
}

void BM_divisor_test_mpn_ladder(benchmark::State& state)
{
    const int32_t words = static_cast<int32_t>(state.range(0));
    const pass_words& pass = set_up_multiword_pass(3, exponent_for_words(words));
    time_engine_decisions(state, pass, words, decide_by_mpn_ladder);
}
void BM_divisor_test_engine_mpz_powm(benchmark::State& state)
{
    const int32_t words = static_cast<int32_t>(state.range(0));
    const pass_words& pass = set_up_multiword_pass(3, exponent_for_words(words));
    time_engine_decisions(state, pass, words, decide_by_mpz_powm);
}
#define LARGE_SIZES \
    Arg(11)->Arg(12)->Arg(16)->Arg(25)->Arg(32)->Arg(48)->Arg(64)->Arg(72)->Arg(80)->Arg(96)->Arg(112)->Arg(124)
BENCHMARK(BM_divisor_test_mpn_ladder)->LARGE_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_divisor_test_engine_mpz_powm)->LARGE_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_divisor_test_gmp_powm)->LARGE_SIZES->Unit(benchmark::kMicrosecond);

// p = 2: the reduction by digits of the special form beside mpz_powm.
int32_t exponent_for_p2_words(int32_t words) { return 64 * words - 90; }

void BM_divisor_test_p2_digits(benchmark::State& state)
{
    const pass_words& pass =
        set_up_multiword_pass(2, exponent_for_p2_words(static_cast<int32_t>(state.range(0))));
    time_engine_decisions(state, pass, largest_candidate_words(pass), decide_by_mpn_ladder);
}
void BM_divisor_test_p2_gmp_powm(benchmark::State& state)
{
    divisor_test_gmp(state, 2, exponent_for_p2_words(static_cast<int32_t>(state.range(0))));
}
BENCHMARK(BM_divisor_test_p2_digits)->Arg(16)->Arg(64)->Arg(124)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_divisor_test_p2_gmp_powm)->Arg(16)->Arg(64)->Arg(124)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace


