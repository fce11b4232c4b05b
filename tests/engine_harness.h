// One harness for every engine that decides candidates: a table of the
// engines under test (the reference test among them), the running of one
// batch of half-multipliers through one engine as the fast scan hands it
// over, and GMP's verdicts to compare with.  A new engine is one more row of
// ENGINES_UNDER_TEST.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "divisor/divisor_verdict.h"
#include "fast/engine.h"

namespace harness {

enum class fixed_kernels {
    processor,  // the processor's best: IFMA, else BMI2, else generic
    scalar,     // no IFMA (for the fixed kernels BMI2 where the processor has it)
    generic,    // built for every processor
};

struct engine_under_test {
    const char* name;
    const pass_engine* engine;
    // Which build of the fixed kernels runs, whatever this processor has.
    fixed_kernels kernels;
    // Batches whose largest candidate needs more 64-bit words are left out
    // (the reference is slow on the largest); 0 for no limit.
    int32_t largest_words;
};

extern const engine_under_test ENGINES_UNDER_TEST[];
extern const int32_t ENGINE_UNDER_TEST_COUNT;

// Words the engines give the candidate 2m p^(e+1) + 1: the least W >= 2
// with 4q < 2^(64W).
int32_t candidate_words(int32_t p, int32_t e, int64_t m);

// Bits of the candidate.
int32_t candidate_bits(int32_t p, int32_t e, int64_t m);

// GMP's verdict (mpz_powm), remembered across calls.
divisor_verdict oracle_verdict(int32_t p, int32_t e, int64_t m);

const char* verdict_name(uint8_t verdict);

// Sets up the pass of p and e over the ascending batch (from its first to
// its last m) as the driver does and, when the engine takes it, returns
// true with the engine's verdicts; false when the engine leaves the pass or
// the batch is above its largest_words.  A verdict written past the batch
// fails the test.
bool run_batch(const engine_under_test& engine, int32_t p, int32_t e, const std::vector<int64_t>& batch,
               std::vector<uint8_t>& verdicts);

// Windows of consecutive m around a hit at m_hit, so that it falls in every
// lane of the side-by-side kernels (first, middle, last of a group, and the
// candidates after the last full group) and beside neighbours of other word
// counts.  Always the hit alone and after its predecessor; up to five words
// 11 starts and two lengths as well, and up to three words 65 starts of a
// window of 65 (a group of 64 IFMA lanes and one more); from six words on,
// where no engine decides side by side, two windows of three; from 11 words
// on the windows that put the hit in every lane of a group of eight and in
// the tail after it, and above 128 words only the hit alone and those.
std::vector<std::vector<int64_t>> windows_around(int64_t m_hit, int32_t words);

}  // namespace harness
