// The GMP engine for p = 2 on batches that mix word counts: the candidates
// of the plus and the minus hit of 5 2^1947 + 1 | F_1945 (31 words) and
// their neighbours, then candidates either side of the change to 32 words
// in the same pass, so that a run cut at the wrong place, a group's
// verdicts written to the wrong slots or a tail left to the wrong routine
// shows; the hit in the first, a middle and the last lane of a group and in
// the tail (the plus hit; the minus one has too few m before it); every
// verdict against GMP's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_harness.h"
#include "fast/p2_ifma_engine.h"

namespace {

struct mixed_case {
    const char* name;
    int32_t exponent;
    int64_t hit;
    divisor_verdict verdict;
};

const mixed_case MIXED[] = {
    {"e = 1944: the plus line at m = 10", 1944, 10, VERDICT_PLUS},
    {"e = 1945: the minus line at m = 5", 1945, 5, VERDICT_MINUS},
};

const harness::engine_under_test& gmp_engine_under_test()
{
    for (int32_t i = 0; i < harness::ENGINE_UNDER_TEST_COUNT; i++)
        if (harness::ENGINES_UNDER_TEST[i].name == std::string("gmp"))
            return harness::ENGINES_UNDER_TEST[i];
    ADD_FAILURE() << "no gmp row in the engine harness";
    return harness::ENGINES_UNDER_TEST[0];
}

// The least m whose candidate has more words than that of m = 1.
int64_t first_of_next_word_count(int32_t e)
{
    const int32_t words = harness::candidate_words(2, e, 1);
    int64_t low = 1, high = int64_t{1} << 60;
    while (high - low > 1) {
        const int64_t middle = low + (high - low) / 2;
        (harness::candidate_words(2, e, middle) > words ? high : low) = middle;
    }
    return high;
}

TEST(P2IfmaEngine, DecidesBatchesThatMixWordCounts)
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512ifma"))
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    const harness::engine_under_test& gmp = gmp_engine_under_test();
    for (const mixed_case& c : MIXED) {
        SCOPED_TRACE(c.name);
        const int64_t next = first_of_next_word_count(c.exponent);
        ASSERT_EQ(harness::candidate_words(2, c.exponent, c.hit), 31);
        ASSERT_EQ(harness::candidate_words(2, c.exponent, next), 32);
        // A run of 13 of 31 words (a group and a tail of five) that starts
        // at the hit, or puts it in lane 3, lane 7 or the tail, then one of
        // 10 of 32 words (a group and two).
        for (int64_t before : {0, 3, 7, 8}) {
            const int64_t start = c.hit - before;
            if (start < 1)
                continue;
            std::vector<int64_t> batch;
            for (int64_t m = start; m < start + 13; m++)
                batch.push_back(m);
            for (int64_t m = next; m < next + 10; m++)
                batch.push_back(m);
            std::vector<uint8_t> verdicts;
            ASSERT_TRUE(harness::run_batch(gmp, 2, c.exponent, batch, verdicts));
            for (size_t i = 0; i < batch.size(); i++) {
                const uint8_t expected =
                    batch[i] == c.hit ? c.verdict : harness::oracle_verdict(2, c.exponent, batch[i]);
                EXPECT_EQ(harness::verdict_name(verdicts[i]), std::string(harness::verdict_name(expected)))
                    << "m = " << batch[i] << " at " << i << " of a batch from m = " << batch.front();
            }
        }
    }
}

}  // namespace
