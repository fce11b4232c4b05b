// The kernel table as the engines read it: the IFMA rows take their passes
// in every build where the processor has IFMA (the wide kernels without GMP
// through the fixed-kernel engine, their rest of a run in one more group;
// p = 2 on the reduction by digits where GMP is built in), and a run
// across a row of whole groups leaves its rest to the rows below; every
// verdict against GMP's, with a known hit in several lanes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_harness.h"
#include "fast/engine_table.h"
#include "fast/wide_ifma_engine.h"
#include "engine_setup.h"
#include "pass_setup.h"

namespace {

// Passes of the IFMA rows from 11 words, each with a known hit: p = 3,
// e = 571 (15 words, the minus line at m = 16) goes to the wide kernels in
// every build, and so does p = 2, e = 744 (12 words, the minus line at
// m = 34), where the wide kernels' unrolled squares keep up; p = 2,
// e = 1944 (31 words, the plus line at m = 10) and e = 6834 (107 words,
// m = 76) go to the reduction by digits where GMP is built in, else to the
// wide kernels.
struct ifma_pass_case {
    int32_t prime, exponent;
    int64_t hit;
    int32_t words;
    const char* row_with_gmp;
};

constexpr ifma_pass_case IFMA_PASS_CASES[] = {
    {3, 571, 16, 15, "wide IFMA"},
    {2, 744, 34, 12, "wide IFMA"},
    {2, 1944, 10, 31, "p = 2 IFMA"},
    {2, 6834, 76, 107, "p = 2 IFMA"},
};

constexpr int32_t WIDE_PRIME = 3, WIDE_EXPONENT = 571;
constexpr int64_t WIDE_HIT = 16;

TEST(KernelTable, IfmaRowsTakeTheirPassesWithOrWithoutGmp)
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512ifma"))
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    for (const ifma_pass_case& c : IFMA_PASS_CASES) {
        SCOPED_TRACE("p = " + std::to_string(c.prime) + ", e = " + std::to_string(c.exponent));
        ASSERT_EQ(harness::candidate_words(c.prime, c.exponent, c.hit), c.words);
        // The hit in the first lane, the last of a group, and the rest after it.
        for (int64_t first : {c.hit, c.hit - 7, c.hit - 9}) {
            SCOPED_TRACE("from m = " + std::to_string(first));
            std::vector<int64_t> batch;
            for (int64_t m = first; m < first + 11; m++)
                batch.push_back(m);
            set_up_pass(c.prime, c.exponent, batch.front(), batch.back());
            const pass_words& pass = current_pass_words();
            const pass_engine* engine = engine_for_pass(pass);
            ASSERT_NE(engine, nullptr);
#if defined(TOLVANE_HAVE_GMP)
            EXPECT_EQ(engine, &gmp_engine);
            EXPECT_FALSE(fixed_kernel_engine.accepts_pass(pass));
            const uint8_t engine_bits = ENGINE_GMP;
            const std::string row_name = c.row_with_gmp;
#else
            EXPECT_EQ(engine, &fixed_kernel_engine);
            const uint8_t engine_bits = ENGINE_FIXED_KERNELS;
            const std::string row_name = "wide IFMA";
#endif
            const kernel_row* row = row_for(pass, c.words, engine_bits);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(std::string(row->name), row_name);
            EXPECT_EQ(engine->group_size(pass), 8);
            const harness::engine_under_test under_test = {"table", engine, harness::fixed_kernels::processor, 0};
            std::vector<uint8_t> verdicts;
            ASSERT_TRUE(harness::run_batch(under_test, c.prime, c.exponent, batch, verdicts));
            for (size_t i = 0; i < batch.size(); i++)
                EXPECT_EQ(harness::verdict_name(verdicts[i]),
                          std::string(harness::verdict_name(harness::oracle_verdict(c.prime, c.exponent, batch[i]))))
                    << "m = " << batch[i] << " at lane " << i;
            EXPECT_NE(verdicts[static_cast<size_t>(c.hit - first)], VERDICT_NONE);
        }
    }
}

#if defined(TOLVANE_HAVE_GMP)
// Where groups do not fill, the deeper sieve models a test by the first row
// below every row of groups: for p = 2 at 107 words not the IFMA rows but
// the digit ladder.
TEST(KernelTable, ModelWithoutGroupsSkipsEveryRowOfGroups)
{
    set_up_pass(2, 6834, 0, 158);
    pass_words pass = current_pass_words();
    pass.use_ifma = true;
    const kernel_row* ladder = row_for(pass, 107, ENGINE_GMP, 0);
    while (ladder != nullptr && ladder->gathered)
        ladder = row_for(pass, 107, ENGINE_GMP, static_cast<int32_t>(ladder - KERNEL_ROWS) + 1);
    ASSERT_NE(ladder, nullptr);
    EXPECT_EQ(std::string(ladder->name), "p = 2 digit ladder");
    EXPECT_EQ(table_nanoseconds_per_product(pass, false), ladder->nanoseconds_per_product(107, false));
    EXPECT_LT(table_nanoseconds_per_product(pass, true), table_nanoseconds_per_product(pass, false));
}
#endif

// Without IFMA no engine but GMP's takes a wide pass: the reference does
// where GMP is not built in.
TEST(KernelTable, WidePassesWithoutIfmaNeedGmp)
{
    set_up_pass(WIDE_PRIME, WIDE_EXPONENT, WIDE_HIT, WIDE_HIT + 10);
    pass_words pass = current_pass_words();
    pass.use_ifma = false;
    EXPECT_FALSE(fixed_kernel_engine.accepts_pass(pass));
    EXPECT_FALSE(word64_engine.accepts_pass(pass));
#if defined(TOLVANE_HAVE_GMP)
    EXPECT_EQ(engine_for_pass(pass), &gmp_engine);
    EXPECT_EQ(gmp_engine.group_size(pass), 1);
#else
    EXPECT_EQ(engine_for_pass(pass), nullptr);
#endif
}

}  // namespace
