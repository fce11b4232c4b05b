// Benchmarks of the search beside GMP: the Montgomery product per limb
// count, one divisor test per regime (reference engine, and the 64-bit
// engine where every candidate fits a word) and the scan of a pass in
// candidates per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gmp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "divisor/candidate_check.h"
#include "engine_setup.h"
#include "fast/pass_scan.h"
#include "fast/engine_table.h"
#include "limbs/montgomery.h"
#include "pass_setup.h"
#include "search/candidate_search.h"
#include "side_by_side.h"
#include "state/search_state.h"

namespace {

// Drives the search's own routines by filling the global state they work on, and times them
// through time_side_by_side against GMP calls on the same numbers. prepare_modulus or set_up_pass
// has to run before the routine that uses what they prepare, and the globals keep their values
// between benchmarks, so each benchmark sets its own. GMP operands are made outside the timed
// lambdas, except in the scan, where both sides include their set-up. Only time is measured; the
// answers of the two sides are not compared.
constexpr int32_t MAX_CANDIDATES = 1024;
mpz_t moduli[MAX_CANDIDATES];  // the candidates of a divisor-test benchmark

void limbs_to_mpz(mpz_t value, const limb_slot* a, int32_t n)
{
    // Horner's rule from the most significant limb down, 32 bits a step: the limbs {5, 1} give 1,
    // then 1 * 2^32 + 5 = 4294967301. The caller must have initialised the value.
    mpz_set_ui(value, 0);
    for (int32_t i = n - 1; i >= 0; i--) {
        mpz_mul_2exp(value, value, 32);
        mpz_add_ui(value, value, static_cast<unsigned long>(a[i]));
    }
}

// Standard output to /dev/null while the search prints its lines.
struct silenced_output {
    int saved;
    silenced_output()
    {
        // Text already buffered belongs on the real output, so it goes out before descriptor 1 is
        // redirected.
        std::fflush(stdout);
        saved = dup(1);
        const int sink = open("/dev/null", O_WRONLY);
        dup2(sink, 1);
        close(sink);
    }
    ~silenced_output()
    {
        // Flushed while descriptor 1 still leads to /dev/null; after the dup2 below, the search's
        // buffered lines would land in the benchmark report.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void BM_montgomery_product(benchmark::State& state)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::mt19937_64 random(42);
    for (int32_t i = 0; i < n; i++)
        modulus[i] = random() & LIMB_MASK;
    modulus[0] |= 1;
    // Keeps the top limb nonzero with bit 31 clear, so that operands with a zero top limb are
    // below N. With one limb the top limb is also the lowest, and bit 30 is set to keep N at 2^30
    // or more.
    modulus[n - 1] = (modulus[n - 1] & 0x7FFFFFFFu) | (n == 1 ? 0x40000000u : 0x1u);
    limb_count = n;
    prepare_modulus();
    for (int32_t i = 0; i < n; i++) {
        accumulator[i] = random() & LIMB_MASK;
        mont_power[i] = random() & LIMB_MASK;
    }
    accumulator[n - 1] = mont_power[n - 1] = 0;  // below N
    mpz_t a, b, N, t;
    mpz_inits(a, b, N, t, nullptr);
    limbs_to_mpz(a, accumulator, n);
    limbs_to_mpz(b, mont_power, n);
    limbs_to_mpz(N, modulus, n);
    // Small sizes repeat the product so that the clock reads cost little beside it: 4097 times for
    // n = 1, 257 for n = 4, 2 for n = 64.
    const int32_t repeats = n >= 256 ? 1 : 4096 / (n * n) + 1;
    time_side_by_side(
        state, repeats,
        [&] {
            for (int32_t r = 0; r < repeats; r++)
                montgomery_multiply(accumulator, mont_power, product);
            benchmark::DoNotOptimize(product[0]);
        },
        [&] {
            // A full product and a division give a * b mod N. The Montgomery product carries an
            // extra factor R^-1, so the two are comparable steps with different results.
            for (int32_t r = 0; r < repeats; r++) {
                mpz_mul(t, a, b);
                mpz_tdiv_r(t, t, N);
            }
            benchmark::DoNotOptimize(t->_mp_d[0]);
        });
    mpz_clears(a, b, N, t, nullptr);
}
BENCHMARK(BM_montgomery_product)
    ->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);

// count half-multipliers from base on, all = 1 (mod 4).
std::vector<int64_t> some_multipliers(int64_t base, int32_t count)
{
    std::vector<int64_t> ms;
    for (int32_t i = 0; i < count; i++)
        ms.push_back(base + 4 * i + 1);
    return ms;
}

void gmp_test(mpz_t x, mpz_t y, mpz_t n, const mpz_t power, int32_t p)
{
    // Leaves x = 2^power mod n and y = x^p mod n. With power = p^e, y is 2^(p^(e+1)) mod n,
    // reached from x by one short power instead of a second long one.
    mpz_set_ui(x, 2);
    mpz_powm(x, x, power, n);
    mpz_powm_ui(y, x, static_cast<unsigned long>(p), n);
}

void BM_divisor_test(benchmark::State& state)
{
    const int32_t p = static_cast<int32_t>(state.range(0));
    const int32_t e = static_cast<int32_t>(state.range(1));
    const int64_t base = 40000000;
    const int32_t count = e >= 1000 ? 2 : 64;
    const std::vector<int64_t> ms = some_multipliers(base, count);
    std::vector<std::vector<limb_slot>> candidates;
    std::vector<int32_t> counts;
    mpz_t x, y, power;
    mpz_inits(x, y, power, nullptr);
    mpz_ui_pow_ui(power, static_cast<unsigned long>(p), static_cast<unsigned long>(e));
    for (size_t i = 0; i < ms.size(); i++) {
        // A pass of a single multiplier puts that multiplier's candidate into the global limbs.
        // The next call overwrites them, hence the copy, the trimmed count and the GMP value taken
        // here.
        set_up_pass(p, e, ms[i], ms[i]);
        candidates.emplace_back(candidate, candidate + pass_limb_count);
        counts.push_back(trim_limb_count(candidate, pass_limb_count));
        mpz_init(moduli[i]);
        limbs_to_mpz(moduli[i], candidate, pass_limb_count);
    }
    results_file = std::tmpfile();
    {
        silenced_output quiet;
        time_side_by_side(
            state, static_cast<double>(ms.size()),
            [&] {
                for (size_t i = 0; i < ms.size(); i++) {
                    copy_limbs(modulus, candidates[i].data(), static_cast<int32_t>(candidates[i].size()));
                    limb_count = counts[i];
                    half_multiplier = ms[i];
                    test_candidate();
                }
            },
            [&] {
                for (size_t i = 0; i < ms.size(); i++)
                    gmp_test(x, y, moduli[i], power, p);
            });
    }
    std::fclose(results_file);
    results_file = nullptr;
    state.counters["exponent_bits"] = static_cast<double>(mpz_sizeinbase(power, 2));
    for (size_t i = 0; i < ms.size(); i++)
        mpz_clear(moduli[i]);
    mpz_clears(x, y, power, nullptr);
}
BENCHMARK(BM_divisor_test)
    ->Args({3, 5})->Args({3, 20})->Args({3, 40})->Args({3, 100})->Args({3, 1000})
    ->Args({65537, 5})->Args({2147483647, 2})->Unit(benchmark::kMicrosecond);

void BM_word64_divisor_test(benchmark::State& state)
{
    const int32_t p = static_cast<int32_t>(state.range(0));
    const int32_t e = static_cast<int32_t>(state.range(1));
    const std::vector<int64_t> ms = some_multipliers(40000000, MAX_CANDIDATES);
    std::vector<uint8_t> verdicts(ms.size());
    // One pass over the whole range, 40000001 to 40004093, since the engine is given all the
    // multipliers in a single call.
    set_up_pass(p, e, ms.front(), ms.back());
    const pass_words& pass = current_pass_words();
    engine_scratch& scratch = test_engine_scratch();
    mpz_t x, y, power;
    mpz_inits(x, y, power, nullptr);
    mpz_ui_pow_ui(power, static_cast<unsigned long>(p), static_cast<unsigned long>(e));
    for (size_t i = 0; i < ms.size(); i++) {
        mpz_init(moduli[i]);
        // Builds 2 * m * p^(e+1) + 1 in GMP, leaving the pass set up above as it is. For p = 3, e
        // = 5 and m = 40000001 this is 80000002 * 729 + 1 = 58320001459.
        mpz_ui_pow_ui(moduli[i], static_cast<unsigned long>(p), static_cast<unsigned long>(e) + 1);
        mpz_mul_ui(moduli[i], moduli[i], 2 * static_cast<unsigned long>(ms[i]));
        mpz_add_ui(moduli[i], moduli[i], 1);
    }
    time_side_by_side(
        state, static_cast<double>(ms.size()),
        [&] { word64_engine.decide(pass, scratch, ms.data(), static_cast<int32_t>(ms.size()), verdicts.data()); },
        [&] {
            for (size_t i = 0; i < ms.size(); i++)
                gmp_test(x, y, moduli[i], power, p);
        });
    for (size_t i = 0; i < ms.size(); i++)
        mpz_clear(moduli[i]);
    mpz_clears(x, y, power, nullptr);
}
BENCHMARK(BM_word64_divisor_test)
    ->Args({3, 5})->Args({3, 20})->Args({2, 50})->Unit(benchmark::kMicrosecond);

// The same survivors as the scan, each tested with mpz_powm: the sieve tables
// of the pass mark a byte block as the reference does.
void gmp_scan(int32_t p, int32_t e, int64_t lo, int64_t hi)
{
    set_up_pass(p, e, lo, hi);
    setup_sieve();
    mpz_t n, step_value, x, y, power;
    mpz_inits(n, step_value, x, y, power, nullptr);
    limbs_to_mpz(n, candidate, pass_limb_count);
    limbs_to_mpz(step_value, step, pass_limb_count);
    mpz_ui_pow_ui(power, static_cast<unsigned long>(p), static_cast<unsigned long>(e));
    for (int64_t m = lo; m <= hi;) {
        std::memset(sieve_block, 0, sizeof sieve_block);
        for (int32_t i = 0; i < sieve_prime_count; i++) {
            int32_t position = sieve_offsets[i];
            for (; position < BLOCK_SIZE; position += sieve_primes[i])
                sieve_block[position] = 1;
            // Carries the prime's next hit over into the following block. If a block had 100
            // bytes, prime 7 starting at 3 would mark up to 94, stop at 101 and start the next
            // block at 1.
            sieve_offsets[i] = position - BLOCK_SIZE;
        }
        for (int32_t position = 0; position < BLOCK_SIZE && m <= hi; position++, m++) {
            if (sieve_block[position] == 0)
                gmp_test(x, y, n, power, p);
            // Added for sieved-out multipliers too, so that n stays the candidate of m.
            mpz_add(n, n, step_value);
        }
    }
    benchmark::DoNotOptimize(y->_mp_d[0]);
    mpz_clears(n, step_value, x, y, power, nullptr);
}

void BM_scan(benchmark::State& state)
{
    const int32_t p = static_cast<int32_t>(state.range(0));
    const int32_t e = static_cast<int32_t>(state.range(1));
    const int64_t lo = 20000000, count = 2000000, hi = lo + count - 1;
    std::FILE* const results = std::tmpfile();
    {
        silenced_output quiet;
        time_side_by_side(
            state, static_cast<double>(count),
            [&] {
                set_up_pass(p, e, lo, hi);  // closes no file: results_file is reset to nullptr below
                results_file = results;
                setup_sieve();
                scan_pass(int64_t{1} << 62);  // no status line
                results_file = nullptr;
            },
            [&] { gmp_scan(p, e, lo, hi); });
    }
    std::fclose(results);
    // ours_ns is already nanoseconds per candidate, so 50 ns would give 20 million per second.
    // time_side_by_side must have run to fill it.
    state.counters["ours_candidates_per_s"] = 1e9 / state.counters["ours_ns"];
    state.counters["gmp_candidates_per_s"] = 1e9 / state.counters["gmp_ns"];
}
BENCHMARK(BM_scan)->Args({3, 5})->Args({3, 20})->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
