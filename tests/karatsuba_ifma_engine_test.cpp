// The GMP engine across the wide IFMA kernels' limit: one batch whose first
// group of eight has 128 words (the wide kernels) and whose next two have
// 129 (the Karatsuba kernels), with a constructed hit in the first of those,
// so that a run cut at the wrong place or a group's verdicts written to the
// wrong slots shows; every verdict against GMP's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_harness.h"
#include "fast/karatsuba_ifma_engine.h"

namespace {

struct crossing_case {
    const char* name;
    int32_t prime, exponent;
    int64_t first_of_129;  // the least m whose candidate has 129 words
    int64_t hit;
    divisor_verdict verdict;
};

const crossing_case CROSSINGS[] = {
    {"p = 1231829593, e = 270: 129 words from m = 40, a plus hit at m = 44", 1231829593, 270, 40, 44, VERDICT_PLUS},
};

TEST(KaratsubaIfmaEngine, DecidesABatchAcrossTheWideKernelsLimit)
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512ifma"))
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    const harness::engine_under_test* gmp = nullptr;
    for (int32_t i = 0; i < harness::ENGINE_UNDER_TEST_COUNT; i++)
        if (harness::ENGINES_UNDER_TEST[i].name == std::string("gmp"))
            gmp = &harness::ENGINES_UNDER_TEST[i];
    ASSERT_NE(gmp, nullptr);
    for (const crossing_case& c : CROSSINGS) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> batch;
        for (int64_t m = c.first_of_129 - 8; m < c.first_of_129 + 16; m++) {
            batch.push_back(m);
            const int32_t words = harness::candidate_words(c.prime, c.exponent, m);
            ASSERT_EQ(words, m < c.first_of_129 ? WIDE_IFMA_MAX_WORDS : KARATSUBA_IFMA_MIN_WORDS) << "m = " << m;
        }
        std::vector<uint8_t> verdicts;
        ASSERT_TRUE(harness::run_batch(*gmp, c.prime, c.exponent, batch, verdicts));
        for (size_t i = 0; i < batch.size(); i++) {
            const uint8_t expected =
                batch[i] == c.hit ? c.verdict : harness::oracle_verdict(c.prime, c.exponent, batch[i]);
            EXPECT_EQ(harness::verdict_name(verdicts[i]), std::string(harness::verdict_name(expected)))
                << "m = " << batch[i] << " at lane " << i;
        }
    }
}

}  // namespace
