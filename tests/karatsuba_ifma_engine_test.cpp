// The GMP engine where odd p leaves the wide IFMA kernels: one batch whose
// first group of eight has 112 words (the wide kernels) and whose next two
// have 113 (the Karatsuba kernels), with a constructed hit in the first of
// those, so that a run cut at the wrong place or a group's verdicts written
// to the wrong slots shows; every verdict against GMP's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_harness.h"
#include "engine_setup.h"
#include "fast/engine_scratch.h"
#include "fast/karatsuba_ifma_engine.h"
#include "fast/p2_ifma_engine.h"
#include "pass_setup.h"

namespace {

struct crossing_case {
    const char* name;
    int32_t prime, exponent;
    int64_t first_of_karatsuba;  // the least m whose candidate has KARATSUBA_IFMA_MIN_WORDS words
    int64_t hit;
    divisor_verdict verdict;
};

const crossing_case CROSSINGS[] = {
    {"p = 1485604877, e = 234: 113 words from m = 31, a plus hit at m = 33", 1485604877, 234, 31, 33, VERDICT_PLUS},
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
        for (int64_t m = c.first_of_karatsuba - 8; m < c.first_of_karatsuba + 16; m++) {
            batch.push_back(m);
            const int32_t words = harness::candidate_words(c.prime, c.exponent, m);
            ASSERT_EQ(words, KARATSUBA_IFMA_MIN_WORDS - (m < c.first_of_karatsuba ? 1 : 0)) << "m = " << m;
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

// A worker's vectors for the Karatsuba and p = 2 kernels are had before each
// pass, as much as its largest candidate needs and none where the kernels
// do not run; a group that finds them short is decided by GMP instead, with
// the same verdicts (a constructed hit among them).
struct workspace_case {
    const char* name;
    int32_t prime, exponent;
    int64_t first, hit;  // the group is first to first + 7
    divisor_verdict verdict;
    bool kernels_run;
};

const workspace_case WORKSPACE_CASES[] = {
    {"odd p, 129 words, a plus hit at m = 44", 1231829593, 270, 40, 44, VERDICT_PLUS, true},
    {"p = 2, 148 words, 9 2^9431 + 1 | F_9428 at m = 36", 2, 9427, 33, 36, VERDICT_PLUS, true},
    {"odd p, 112 words: the wide kernels, no vectors", 1485604877, 234, 23, 0, VERDICT_NONE, false},
};

TEST(KaratsubaIfmaEngine, VectorsReadiedPerPassAndGroupsWithoutThemDecidedByGmp)
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512ifma"))
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    for (const workspace_case& c : WORKSPACE_CASES) {
        SCOPED_TRACE(c.name);
        set_up_pass(c.prime, c.exponent, c.first, c.first + 7);
        const pass_words pass = current_pass_words();
        const int32_t words = largest_candidate_words(pass);
        const auto fresh = std::make_unique<engine_scratch>();
        EXPECT_EQ(fresh->gmp.karatsuba.vectors, 0u) << "vectors had before any pass";
        if (!c.kernels_run) {
            EXPECT_EQ(words, KARATSUBA_IFMA_MIN_WORDS - 1);
            ASSERT_TRUE(ready_engine_scratch(*fresh, pass));
            EXPECT_EQ(fresh->gmp.karatsuba.vectors, 0u);
            continue;
        }
        const bool p2 = c.prime == 2;
        const size_t needed = p2 ? p2_ifma_workspace_vectors(words) : karatsuba_ifma_workspace_vectors(words);
        const auto decide = [&](uint8_t* verdicts) {
            int64_t half_multipliers[8];
            for (int l = 0; l < 8; l++)
                half_multipliers[l] = c.first + l;
            if (p2)
                decide_p2_ifma_group(pass, fresh->gmp, words, half_multipliers, verdicts);
            else
                decide_karatsuba_ifma_group(pass, fresh->gmp, words, half_multipliers, verdicts);
        };
        uint8_t by_gmp[8], by_kernels[8];
        ASSERT_TRUE(ready_gmp_scratch(fresh->gmp, words));
        decide(by_gmp);
        ASSERT_TRUE(ready_engine_scratch(*fresh, pass));
        EXPECT_EQ(fresh->gmp.karatsuba.vectors, needed);
        EXPECT_EQ(engine_scratch_bytes(pass), gmp_scratch_bytes(words) + 64 * needed);
        decide(by_kernels);
        for (int l = 0; l < 8; l++) {
            const int64_t m = c.first + l;
            ASSERT_EQ(harness::candidate_words(c.prime, c.exponent, m), words) << "m = " << m;
            const uint8_t expected = m == c.hit ? c.verdict : harness::oracle_verdict(c.prime, c.exponent, m);
            EXPECT_EQ(harness::verdict_name(by_gmp[l]), std::string(harness::verdict_name(expected))) << "m = " << m;
            EXPECT_EQ(harness::verdict_name(by_kernels[l]), std::string(harness::verdict_name(expected)))
                << "m = " << m;
        }
    }
}

}  // namespace
