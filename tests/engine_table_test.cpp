// The kernel table as the engines read it: the wide IFMA kernels take their
// passes in every build where the processor has IFMA (without GMP through
// the fixed-kernel engine, their rest of a run in one more group), and a run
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

// p = 3, e = 571: 15 words, the minus line at m = 16.
constexpr int32_t WIDE_PRIME = 3, WIDE_EXPONENT = 571;
constexpr int64_t WIDE_HIT = 16;

TEST(KernelTable, WideIfmaKernelsTakeTheirPassesWithOrWithoutGmp)
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512ifma"))
        GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    ASSERT_EQ(harness::candidate_words(WIDE_PRIME, WIDE_EXPONENT, WIDE_HIT), 15);
    // The hit in the first lane, the last of a group, and the rest after it.
    for (int64_t first : {WIDE_HIT, WIDE_HIT - 7, WIDE_HIT - 9}) {
        SCOPED_TRACE("from m = " + std::to_string(first));
        std::vector<int64_t> batch;
        for (int64_t m = first; m < first + 11; m++)
            batch.push_back(m);
        set_up_pass(WIDE_PRIME, WIDE_EXPONENT, batch.front(), batch.back());
        const pass_words& pass = current_pass_words();
        const pass_engine* engine = engine_for_pass(pass);
        ASSERT_NE(engine, nullptr);
#if defined(TOLVANE_HAVE_GMP)
        EXPECT_EQ(engine, &gmp_engine);
        EXPECT_FALSE(fixed_kernel_engine.accepts_pass(pass));
        const uint8_t engine_bits = ENGINE_GMP;
#else
        EXPECT_EQ(engine, &fixed_kernel_engine);
        const uint8_t engine_bits = ENGINE_FIXED_KERNELS;
#endif
        const kernel_row* row = row_for(pass, 15, engine_bits);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(std::string(row->name), "wide IFMA");
        EXPECT_EQ(engine->group_size(pass), 8);
        const harness::engine_under_test under_test = {"table", engine, harness::fixed_kernels::processor, 0};
        std::vector<uint8_t> verdicts;
        ASSERT_TRUE(harness::run_batch(under_test, WIDE_PRIME, WIDE_EXPONENT, batch, verdicts));
        for (size_t i = 0; i < batch.size(); i++)
            EXPECT_EQ(harness::verdict_name(verdicts[i]),
                      std::string(harness::verdict_name(harness::oracle_verdict(WIDE_PRIME, WIDE_EXPONENT, batch[i]))))
                << "m = " << batch[i] << " at lane " << i;
        EXPECT_EQ(verdicts[static_cast<size_t>(WIDE_HIT - first)], VERDICT_MINUS);
    }
}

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
