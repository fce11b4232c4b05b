// The entry point of tolvane_bench.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
