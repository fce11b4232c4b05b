// Timing of one piece of work beside the same work done with GMP, in the
// same benchmark run: each iteration times both, and the counters show the
// time per unit of work of each and their ratio (ours / GMP).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

template <class Ours, class Gmp>
void time_side_by_side(benchmark::State& state, double units_per_call, Ours ours, Gmp gmp)
{
    using clock = std::chrono::steady_clock;
    double ours_seconds = 0, gmp_seconds = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        const auto start = clock::now();
        ours();
        const auto middle = clock::now();
        gmp();
        const auto end = clock::now();
        ours_seconds += std::chrono::duration<double>(middle - start).count();
        gmp_seconds += std::chrono::duration<double>(end - middle).count();
        calls++;
    }
    const double units = units_per_call * static_cast<double>(calls);
    state.counters["ours_ns"] = ours_seconds * 1e9 / units;
    state.counters["gmp_ns"] = gmp_seconds * 1e9 / units;
    state.counters["ratio"] = gmp_seconds > 0 ? ours_seconds / gmp_seconds : 0;
}
