// The 64-bit kernels: candidates of passes that lie wholly below 2^64, with
// native Montgomery arithmetic (R = 2^64) and a base-2 ladder, eight scalar
// lanes side by side or 64 in the vectors of AVX-512 IFMA: rows of the kernel
// table (fast/engine_table.h).
#pragma once

#include <cstdint>

struct pass_words;
struct engine_scratch;

// Candidates of the IFMA kernels side by side: eight vectors of eight.
constexpr int32_t WORD64_IFMA_GROUP = 64;

// Whether every candidate of the pass lies below 2^64.
bool pass_below_two_to_64(const pass_words& pass);

// The kernel table's decide functions (kernel_decide) for such a pass: the
// IFMA kernels' whole groups of WORD64_IFMA_GROUP, and the scalar lanes'
// whole run.  Unlike the other rows they take candidates of any word count
// of the pass in one run, in any order, and the number 1 (verdict none).
#if defined(__x86_64__)
int32_t decide_word64_ifma_groups(const pass_words& pass, engine_scratch& scratch, int32_t words,
                                  const int64_t* half_multipliers, int32_t count, uint8_t* verdicts);
#endif
int32_t decide_word64_lanes(const pass_words& pass, engine_scratch& scratch, int32_t words,
                            const int64_t* half_multipliers, int32_t count, uint8_t* verdicts);
