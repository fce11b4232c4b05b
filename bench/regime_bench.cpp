// Each regime of the benchmark workloads as the fast scan meets it: the tests
// per half-multiplier that the sieve leaves (the reference's sieve alone and
// with the pass's deeper sieve), the time of one test and of one squaring in
// it, beside the limit that the multiplier's throughput sets for a squaring
// (one 64x64 product per cycle, the products of a schoolbook Montgomery
// square), and where the IFMA kernels run the limit of their instructions'
// throughput.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "engine_setup.h"
#include "fast/block_sieve.h"
#include "fast/ifma_kernels.h"
#include "fast/karatsuba_ifma_engine.h"
#include "fast/wide_ifma_engine.h"
#include "fast/engine_table.h"
#include "fast/fixed_kernel_engine.h"
#include "ifma_rate.h"
#include "karatsuba_limits.h"
#include "pass_setup.h"
#include "search/candidate_search.h"
#include "state/search_state.h"

namespace {

fast_pass regime_pass;
scan_worker regime_worker;

// Cycles per nanosecond, from a chain of dependent additions (one cycle
// each).
double cycles_per_nanosecond()
{
    constexpr int64_t rounds = 20000000;
    uint64_t x = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < rounds; i++)
        asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                     "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                     : "+r"(x));
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(x);
    return 8.0 * rounds / ns;
}

// IFMA instructions of one squaring of L 52-bit limbs (fast/ifma_kernels.h):
// the cross products and the squares, low and high halves (L(L - 1) + 2L),
// per row of the reduction its factor and the low and high halves of u q
// (L + 2L^2).
double ifma_per_square(int32_t limbs)
{
    const double l = limbs;
    return 3 * l * l + 2 * l;
}

// 64x64-bit products of one Montgomery square of `words` words: the square
// (words (words + 1) / 2), and per word of the reduction its factor and its
// multiple of the modulus (words + 1); for one word, 3.
double products_per_square(int32_t words)
{
    const double w = words;
    return words == 1 ? 3.0 : w * (w + 1) / 2 + w * (w + 1);
}

// Positions of [from, from + length) left for a test after the sieve of pass.
int64_t survivors(const fast_pass& pass, scan_worker& worker, int64_t from, int64_t length)
{
    ready_worker(pass, worker);
    place_worker(pass, worker, from);
    int64_t count = 0;
    for (int64_t done = 0; done < length; done += SCAN_BLOCK) {
        mark_next_block(pass, worker);
        const int64_t in_block = length - done < SCAN_BLOCK ? length - done : SCAN_BLOCK;
        for (int32_t position = 0; position < in_block; position++)
            count += !position_struck(worker, position);
    }
    return count;
}

void BM_regime(benchmark::State& state)
{
    const int32_t p = static_cast<int32_t>(state.range(0));
    const int32_t e = static_cast<int32_t>(state.range(1));
    const int64_t lo = state.range(2), hi = state.range(3);
    fast_pass& pass = regime_pass;
    scan_worker& worker = regime_worker;
    set_up_pass(p, e, lo, hi);
    setup_sieve();
    // Sieve the middle of the pass: at most eight blocks.
    const int64_t length = hi - lo + 1 < 8 * SCAN_BLOCK ? hi - lo + 1 : 8 * SCAN_BLOCK;
    const int64_t from = lo + (hi - lo + 1 - length) / 2;
    begin_fast_pass(pass, current_pass_words(), NO_DEEP_SIEVE);
    const double reference_share = static_cast<double>(survivors(pass, worker, from, length)) / length;
    begin_fast_pass(pass, current_pass_words());
    const double deep_share = static_cast<double>(survivors(pass, worker, from, length)) / length;

    // A batch of the survivors there (not the number 1), decided again and
    // again.
    const int32_t words = largest_candidate_words(pass.words);
    const kernel_row* row = row_for(pass.words, words, EVERY_ENGINE);
    if (row != nullptr)
        state.SetLabel(row->name);  // the kernel table's routine for the regime
    const bool one_word = row != nullptr && row->below_two_to_64;
    const bool karatsuba = karatsuba_ifma_takes(pass.words, words);
    const int32_t batch = words <= FIXED_KERNEL_MAX_WORDS      ? 256
                          : wide_ifma_takes(pass.words, words) ? 16
                          : karatsuba                          ? 8
                          : words < GMP_POWM_MIN_WORDS         ? 4
                                                               : 1;
    place_worker(pass, worker, from == 0 ? 1 : from);
    mark_next_block(pass, worker);
    const int32_t count = gather_survivors(worker, 0, BATCH_CAPACITY);
    const int32_t tests = count < batch ? count : batch;
    const auto start = std::chrono::steady_clock::now();
    int64_t rounds = 0;
    for (auto _ : state) {
        decide_batch(pass, worker, tests);
        rounds++;
    }
    const double test_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                           static_cast<double>(rounds * tests);
    const int32_t prime_bits = 32 - __builtin_clz(static_cast<uint32_t>(p));
    const double squarings = pass.words.exponent_bit_count + prime_bits - 2;
    const int32_t square_words = one_word ? 1 : words;
    state.counters["deep_bound"] = static_cast<double>(pass.deep_bound);
    state.counters["tests_per_m_reference_sieve"] = reference_share;
    state.counters["tests_per_m"] = deep_share;
    state.counters["words"] = square_words;
    state.counters["test_ns"] = test_ns;
    state.counters["ns_per_squaring"] = test_ns / squarings;
    state.counters["limit_ns_per_squaring"] = products_per_square(square_words) / cycles_per_nanosecond();
    // The IFMA kernels' limit, where they run: 2, 3 and 4 limbs for 1, 2 and
    // 3 words, and 1 for candidates below 2^48; eight candidates per
    // instruction.
    const double ifma_rate = ifma_per_nanosecond();
    const bool below_48_bits =
        one_word && (static_cast<uint128>(pass.words.step_words[0]) * static_cast<uint64_t>(hi) + 1) >> 48 == 0;
    if (pass.words.use_ifma && square_words <= 3 && ifma_rate > 0)
        state.counters["ifma_limit_ns_per_squaring"] =
            ifma_per_square(below_48_bits ? 1 : square_words + 1) / (8 * ifma_rate);
    // The wide kernels square with the same count of instructions (the
    // cross products once, the reduction's rows by columns).
    if (wide_ifma_takes(pass.words, words) && ifma_rate > 0)
        state.counters["ifma_limit_ns_per_squaring"] = ifma_per_square(ifma::limbs_for(words)) / (8 * ifma_rate);
    // The Karatsuba kernels' own count of instructions.
    if (karatsuba && ifma_rate > 0)
        state.counters["ifma_limit_ns_per_squaring"] =
            karatsuba_montgomery_square_instructions(ifma::limbs_for(words), KARATSUBA_BASE_LIMBS) / (8 * ifma_rate);
}
// The sieve walk of a regime, without the tests: the marking of a block
// (pattern, strides, buckets) and the gathering of its survivors batch by
// batch, each in nanoseconds per position.
void BM_sieve_walk(benchmark::State& state)
{
    const int32_t p = static_cast<int32_t>(state.range(0));
    const int32_t e = static_cast<int32_t>(state.range(1));
    const int64_t lo = state.range(2), hi = state.range(3);
    fast_pass& pass = regime_pass;
    scan_worker& worker = regime_worker;
    set_up_pass(p, e, lo, hi);
    setup_sieve();
    begin_fast_pass(pass, current_pass_words());
    ready_worker(pass, worker);
    place_worker(pass, worker, lo + (hi - lo) / 2);
    double mark_ns = 0, gather_ns = 0;
    int64_t blocks = 0, survivors = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        mark_next_block(pass, worker);
        const auto marked = std::chrono::steady_clock::now();
        for (int32_t position = 0; position < SCAN_BLOCK; position += BATCH_CAPACITY)
            survivors += gather_survivors(worker, position, BATCH_CAPACITY);
        const auto gathered = std::chrono::steady_clock::now();
        mark_ns += std::chrono::duration<double, std::nano>(marked - start).count();
        gather_ns += std::chrono::duration<double, std::nano>(gathered - marked).count();
        blocks++;
    }
    const double positions = static_cast<double>(blocks) * SCAN_BLOCK;
    state.counters["deep_bound"] = static_cast<double>(pass.deep_bound);
    state.counters["survivors_per_m"] = static_cast<double>(survivors) / positions;
    state.counters["mark_ns_per_m"] = mark_ns / positions;
    state.counters["gather_ns_per_m"] = gather_ns / positions;
}
BENCHMARK(BM_sieve_walk)
    ->Args({3, 5, 0, 99999999})
    ->Args({3, 20, 20000000, 79999999})
    ->Args({3, 1000, 0, 999999})  // the deeper sieve to 2^26, 3.9 million primes in buckets
    ->Unit(benchmark::kMicrosecond);

// The set-up of a regime's pass: the reference sieve's offsets, then the
// fast pass (its patterns and the deeper sieve's primes), and a worker's
// placement at the pass's middle, each in microseconds.
void BM_pass_setup(benchmark::State& state)
{
    const int32_t p = static_cast<int32_t>(state.range(0));
    const int32_t e = static_cast<int32_t>(state.range(1));
    const int64_t lo = state.range(2), hi = state.range(3);
    fast_pass& pass = regime_pass;
    scan_worker& worker = regime_worker;
    double sieve_us = 0, pass_us = 0, place_us = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        set_up_pass(p, e, lo, hi);
        const auto start = std::chrono::steady_clock::now();
        setup_sieve();
        const auto sieved = std::chrono::steady_clock::now();
        begin_fast_pass(pass, current_pass_words());
        ready_worker(pass, worker);
        const auto begun = std::chrono::steady_clock::now();
        place_worker(pass, worker, lo + (hi - lo) / 2);
        const auto placed = std::chrono::steady_clock::now();
        sieve_us += std::chrono::duration<double, std::micro>(sieved - start).count();
        pass_us += std::chrono::duration<double, std::micro>(begun - sieved).count();
        place_us += std::chrono::duration<double, std::micro>(placed - begun).count();
        rounds++;
    }
    state.counters["setup_sieve_us"] = sieve_us / static_cast<double>(rounds);
    state.counters["begin_fast_pass_us"] = pass_us / static_cast<double>(rounds);
    state.counters["place_worker_us"] = place_us / static_cast<double>(rounds);
}
BENCHMARK(BM_pass_setup)
    ->Args({3, 5, 0, 99999999})
    ->Args({3, 20, 20000000, 79999999})
    ->Args({3, 1000, 0, 19999})
    ->Args({3, 5000, 0, 399})
    ->Unit(benchmark::kMicrosecond);

// The seven workloads of the comparison with the GMP peer: p, e, first and
// last half-multiplier.
BENCHMARK(BM_regime)
    ->Args({3, 5, 0, 99999999})
    ->Args({3, 20, 20000000, 79999999})
    ->Args({3, 100, 0, 4999999})
    ->Args({3, 1000, 0, 19999})
    ->Args({3, 5000, 0, 399})
    ->Args({65537, 5, 30000000, 49999999})
    ->Args({2147483647, 2, 30000000, 49999999})
    ->Unit(benchmark::kMicrosecond);

// Above 128 words, odd p: about 200 and 500 words, one group of eight per
// iteration on the Karatsuba IFMA kernels (2000 words: BM_karatsuba_square).
BENCHMARK(BM_regime)
    ->Args({3, 8050, 0, 399})
    ->Args({3, 20165, 0, 399})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
