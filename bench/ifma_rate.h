// IFMA instructions (vpmadd52luq/huq on 8 lanes) per nanosecond of the
// thread's processor time, from 16 independent accumulators, the best of
// five short rounds; 0 without AVX-512 IFMA.  Processor time: on a shared
// core the wall clock runs on while the thread waits.  The clock of these
// machines moves with the load of the others, so a benchmark measures the
// rate again right after its timed loop and compares its own time with
// that (`ifma_limit_ratio`), not with a rate taken once at start-up.
#pragma once

#include <time.h>

#include <cstdint>

inline double thread_nanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return 1e9 * static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec);
}

inline double ifma_per_nanosecond()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512ifma"))
        return 0.0;
    double best = 0;
    for (int round = 0; round < 5; round++) {
        constexpr int64_t rounds = 200000;
        const double start = thread_nanoseconds();
        for (int64_t i = 0; i < rounds; i++)
            asm volatile("vpmadd52luq %%zmm16, %%zmm17, %%zmm0\n\tvpmadd52luq %%zmm16, %%zmm17, %%zmm1\n\t"
                         "vpmadd52luq %%zmm16, %%zmm17, %%zmm2\n\tvpmadd52luq %%zmm16, %%zmm17, %%zmm3\n\t"
                         "vpmadd52luq %%zmm16, %%zmm17, %%zmm4\n\tvpmadd52luq %%zmm16, %%zmm17, %%zmm5\n\t"
                         "vpmadd52luq %%zmm16, %%zmm17, %%zmm6\n\tvpmadd52luq %%zmm16, %%zmm17, %%zmm7\n\t"
                         "vpmadd52huq %%zmm16, %%zmm17, %%zmm8\n\tvpmadd52huq %%zmm16, %%zmm17, %%zmm9\n\t"
                         "vpmadd52huq %%zmm16, %%zmm17, %%zmm10\n\tvpmadd52huq %%zmm16, %%zmm17, %%zmm11\n\t"
                         "vpmadd52huq %%zmm16, %%zmm17, %%zmm12\n\tvpmadd52huq %%zmm16, %%zmm17, %%zmm13\n\t"
                         "vpmadd52huq %%zmm16, %%zmm17, %%zmm14\n\tvpmadd52huq %%zmm16, %%zmm17, %%zmm15"
                         :
                         :
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                           "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
        const double rate_of_round = 16.0 * rounds / (thread_nanoseconds() - start);
        best = rate_of_round > best ? rate_of_round : best;
    }
    return best;
}

// Processor time of the calling thread from `start` to now, per candidate
// of `iterations` loops over `candidates` each, over the limit of
// `instructions` eight-lane IFMA instructions per candidate's loop at the
// rate measured now.
inline double ifma_limit_ratio(double start, double iterations, int candidates, double instructions)
{
    const double elapsed = thread_nanoseconds() - start, rate = ifma_per_nanosecond();
    if (rate == 0 || iterations == 0)
        return 0;
    return (elapsed / (iterations * candidates)) / (instructions / (8 * rate));
}
