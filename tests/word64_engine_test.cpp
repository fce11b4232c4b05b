// The 64-bit engine against GMP and against the reference divisor test: its
// verdict for every candidate must be the reference's.
#include "fast/engine_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "limbs/limb_array.h"
#include "engine_harness.h"
#include "engine_setup.h"
#include "pass_setup.h"
#include "state/search_state.h"
#include "test_support.h"

namespace {

#if defined(TOLVANE_SANITIZE_BUILD)
constexpr int32_t RANDOM_PASSES = 40;
#else
constexpr int32_t RANDOM_PASSES = 3000;
#endif
constexpr int32_t CANDIDATES_PER_PASS = 1000;

// The largest m whose candidate 2m p^(e+1) + 1 stays below 2^64.
int64_t largest_word_multiplier(int32_t p, int32_t e)
{
    uint128 step = 2;
    for (int32_t i = 0; i <= e; i++)
        step *= static_cast<uint32_t>(p);
    const uint128 limit = (static_cast<uint128>(1) << 64) - 2;
    const uint128 m = limit / step;
    return m > static_cast<uint128>(INT64_MAX / 2) ? INT64_MAX / 2 : static_cast<int64_t>(m);
}

// The largest e with a candidate other than 1 below 2^64.
int32_t largest_word_exponent(int32_t p)
{
    int32_t e = 1;
    while (largest_word_multiplier(p, e + 1) >= 1)
        e++;
    return e;
}

// The engine's verdicts for ms within the pass of p and e over lo to hi.
std::vector<uint8_t> engine_verdicts(int32_t p, int32_t e, int64_t lo, int64_t hi,
                                     const std::vector<int64_t>& ms)
{
    set_up_pass(p, e, lo, hi);
    EXPECT_TRUE(engine_accepts_current_pass(word64_engine));
    std::vector<uint8_t> verdicts(ms.size(), 0xFF);
    engine_decide(word64_engine, ms.data(), static_cast<int32_t>(ms.size()), verdicts.data());
    return verdicts;
}

TEST(Word64Engine, WorkedExamples)
{
    // Worked by hand; each is checked against GMP and the reference too.
    struct row {
        int32_t p, e;
        int64_t m;
        divisor_verdict verdict;
    };
    static const row rows[] = {
        {3, 1, 1, VERDICT_PLUS},            // 19: y = -1
        {3, 1, 4, VERDICT_MINUS},           // 73: y = 1
        {3, 1, 2, VERDICT_NONE},            // 37
        {3, 1, 3, VERDICT_NONE},            // 55, composite
        {3, 2, 1615, VERDICT_PLUS},         // 87211
        {3, 2, 4864, VERDICT_MINUS},        // 262657
        {3, 13, 380, VERDICT_PLUS},         // 3635056441, bit 31 of limb 0 set
        {3, 6, 1738968, VERDICT_MINUS},     // 7606246033, two limbs
        {3, 3, 1138343, VERDICT_MINUS},     // 2593 * 71119, composite
        {2, 2, 1, VERDICT_MINUS},           // 17: x = -1, y = 1
        {3, 5, 0, VERDICT_NONE},            // the number 1
        {2, 30, 0, VERDICT_NONE},           // the number 1, p = 2
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "p " << r.p << " e " << r.e << " m " << r.m);
        EXPECT_EQ(gmp_verdict(r.p, r.e, r.m), r.verdict);
        EXPECT_EQ(reference_verdict(r.p, r.e, r.m), r.verdict);
        EXPECT_EQ(engine_verdicts(r.p, r.e, r.m, r.m, {r.m})[0], r.verdict);
    }
}

// Every m of small passes, struck or not, prime or not: the small
// candidates hold many divisors of both kinds and many composites.
TEST(Word64Engine, EveryCandidateOfSmallPassesAgainstGmp)
{
    struct row {
        int32_t p, e;
        int64_t count;
    };
    static const row rows[] = {{3, 1, 30000}, {3, 2, 30000}, {3, 4, 20000}, {2, 1, 30000},
                               {2, 5, 20000}, {5, 2, 20000}, {7, 3, 10000}, {65537, 1, 5000},
                               {2147483647, 1, 3}};
    int64_t hits = 0, skipped_class_hits = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "p " << r.p << " e " << r.e);
        std::vector<int64_t> ms;
        for (int64_t m = 0; m < r.count; m++)
            ms.push_back(m);
        const std::vector<uint8_t> verdicts = engine_verdicts(r.p, r.e, 0, r.count - 1, ms);
        for (int64_t m = 0; m < r.count; m++) {
            const divisor_verdict expected = gmp_verdict(r.p, r.e, m);
            ASSERT_EQ(verdicts[m], expected) << "m " << m;
            hits += expected != VERDICT_NONE;
            // The scan never tests m = 2 (mod 4) for odd p: no hit there.
            if (r.p % 2 != 0 && m % 4 == 2)
                skipped_class_hits += expected != VERDICT_NONE;
        }
    }
    EXPECT_GT(hits, 10);
    EXPECT_EQ(skipped_class_hits, 0);
}

// Random candidates of random passes, many close to 2^63 and to 2^64, with
// the verdicts spread over the lanes and batch lengths not multiples of 8.
TEST(Word64Engine, RandomCandidatesAgainstGmp)
{
    static const int32_t primes[] = {2, 3, 5, 7, 11, 13, 17, 101, 65537, 1000003, 2147483647};
    std::mt19937_64 random(test_seed());
    for (int32_t pass = 0; pass < RANDOM_PASSES; pass++) {
        const int32_t p = primes[random() % (sizeof primes / sizeof primes[0])];
        const int32_t e = 1 + static_cast<int32_t>(random() % largest_word_exponent(p));
        const int64_t largest = largest_word_multiplier(p, e);
        int64_t lo = 0, hi = largest;
        switch (random() % 3) {
        case 0:  // up to the last candidate below 2^64
            lo = largest > 100000 ? largest - 100000 : 0;
            break;
        case 1:  // around 2^63
            lo = largest / 2 > 50000 ? largest / 2 - 50000 : 0;
            hi = largest / 2 + 50000 < largest ? largest / 2 + 50000 : largest;
            break;
        default:  // anywhere in the word
            break;
        }
        std::vector<int64_t> ms;
        const int32_t count = CANDIDATES_PER_PASS - static_cast<int32_t>(random() % 8);
        for (int32_t i = 0; i < count; i++)
            ms.push_back(lo + static_cast<int64_t>(random() % static_cast<uint64_t>(hi - lo + 1)));
        const std::vector<uint8_t> verdicts = engine_verdicts(p, e, lo, hi, ms);
        for (int32_t i = 0; i < count; i++)
            ASSERT_EQ(verdicts[i], gmp_verdict(p, e, ms[i]))
                << "p " << p << " e " << e << " m " << ms[i];
    }
}

TEST(Word64Engine, RandomCandidatesAgainstTheReferenceTest)
{
    static const int32_t primes[] = {2, 3, 5, 65537, 2147483647};
    std::mt19937_64 random(test_seed() + 1);
    for (int32_t i = 0; i < RANDOM_PASSES * 2; i++) {
        const int32_t p = primes[random() % (sizeof primes / sizeof primes[0])];
        const int32_t top_e = largest_word_exponent(p) < 3 ? largest_word_exponent(p) : 3;
        const int32_t e = 1 + static_cast<int32_t>(random() % top_e);
        const int64_t largest = largest_word_multiplier(p, e);
        const int64_t m = static_cast<int64_t>(random() % static_cast<uint64_t>(largest + 1));
        SCOPED_TRACE(testing::Message() << "p " << p << " e " << e << " m " << m);
        const uint8_t engine = engine_verdicts(p, e, m, m, {m})[0];
        EXPECT_EQ(engine, reference_verdict(p, e, m));
    }
}

// The engine takes a pass exactly when its largest candidate is below 2^64,
// whether the largest m is the maximum or a minimum above it.
TEST(Word64Engine, AcceptsPassesBelowTwoToThe64)
{
    struct row {
        int32_t p, e;
    };
    static const row rows[] = {{2, 1}, {2, 61}, {3, 20}, {3, 38}, {65537, 2}, {2147483647, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "p " << r.p << " e " << r.e);
        const int64_t largest = largest_word_multiplier(r.p, r.e);
        ASSERT_GE(largest, 1);
        set_up_pass(r.p, r.e, 0, largest);
        EXPECT_TRUE(engine_accepts_current_pass(word64_engine));
        set_up_pass(r.p, r.e, 0, largest + 1);
        EXPECT_FALSE(engine_accepts_current_pass(word64_engine));
        set_up_pass(r.p, r.e, largest + 1, 0);
        EXPECT_FALSE(engine_accepts_current_pass(word64_engine));
        set_up_pass(r.p, r.e, largest, 0);
        EXPECT_TRUE(engine_accepts_current_pass(word64_engine));
    }
    // A step of 2^64 or more: no candidate but 1 fits.
    set_up_pass(2, 62, 0, 0);
    EXPECT_FALSE(engine_accepts_current_pass(word64_engine));
    set_up_pass(3, 39, 0, 0);
    EXPECT_FALSE(engine_accepts_current_pass(word64_engine));
}

// Known divisors above 2^48, in full groups of 64 candidates of their size
// (and one more), in passes whose largest candidate is below 2^50 or 2^52:
// above 2^48 a candidate no longer fits the one 52-bit limb of the IFMA
// kernels' short form, however small the pass's largest.
TEST(Word64Engine, FullGroupsOfCandidatesAboveTwoToThe48)
{
    struct row {
        int32_t p, e;
        int64_t hit;
        divisor_verdict verdict;
        int32_t least_bits, most_bits;  // of every candidate of a batch
    };
    static const row rows[] = {
        {1250773, 1, 120, VERDICT_PLUS, 49, 50},   {1773949, 1, 95, VERDICT_MINUS, 49, 50},
        {2400107, 1, 135, VERDICT_MINUS, 51, 52},  {2400161, 1, 216, VERDICT_PLUS, 51, 52},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "p " << r.p << " e " << r.e << " m " << r.hit);
        ASSERT_EQ(harness::oracle_verdict(r.p, r.e, r.hit), r.verdict);
        // The first m of the hit's size class.
        int64_t lowest = r.hit;
        while (harness::candidate_bits(r.p, r.e, lowest - 1) >= r.least_bits)
            lowest--;
        for (const int64_t first : {r.hit, r.hit - 17, lowest}) {
            for (const int64_t length : {64, 65}) {
                SCOPED_TRACE(testing::Message() << "from m " << first << ", " << length << " candidates");
                std::vector<int64_t> ms;
                for (int64_t m = first; m < first + length; m++)
                    ms.push_back(m);
                ASSERT_GE(harness::candidate_bits(r.p, r.e, ms.front()), r.least_bits);
                ASSERT_LE(harness::candidate_bits(r.p, r.e, ms.back()), r.most_bits);
                const std::vector<uint8_t> verdicts = engine_verdicts(r.p, r.e, ms.front(), ms.back(), ms);
                for (size_t i = 0; i < ms.size(); i++)
                    EXPECT_EQ(harness::verdict_name(verdicts[i]),
                              std::string(harness::verdict_name(harness::oracle_verdict(r.p, r.e, ms[i]))))
                        << "m " << ms[i];
            }
        }
    }
}

}  // namespace
