// Tests of the shared limb operations: hand-worked edge cases, which slots
// each routine may write, and random operands checked against GMP.
//
// Every operand lives in a marked array: the slots a routine must not write
// (and, in a separate destination, the upper halves of the slots it does
// write) hold a marker that no valid limb can equal, so a stray write, a
// read past the count or a slot written by halves shows up.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "limbs/limb_array.h"
#include "test_support.h"

namespace {

// Upper half non-zero: never a valid slot.
constexpr limb_slot MARKER = 0xA5A5A5A55A5A5A5Aull;
constexpr int32_t MAX_TEST_LIMBS = 40;
constexpr int32_t SLOTS = MAX_TEST_LIMBS + 8;

using limbs = std::vector<limb_slot>;

// A test array: the given limbs first, the marker in every slot after them.
struct marked_array {
    std::array<limb_slot, SLOTS> slot;

    marked_array() { slot.fill(MARKER); }
    explicit marked_array(const limbs& value) : marked_array()
    {
        for (size_t i = 0; i < value.size(); i++)
            slot[i] = value[i];
    }
    limb_slot* data() { return slot.data(); }
};

std::string hex(const limb_slot* a, int32_t n)
{
    std::string text = "[";
    char buffer[24];
    for (int32_t i = 0; i < n; i++) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%llx" : ", %llx",
                      static_cast<unsigned long long>(a[i]));
        text += buffer;
    }
    return text + "] (low limb first)";
}

// Every slot from `first` upward still holds what `before` held.
void expect_untouched_from(const marked_array& after, const marked_array& before, int32_t first)
{
    for (int32_t i = first; i < SLOTS; i++)
        EXPECT_EQ(after.slot[i], before.slot[i]) << "slot " << i << " was written";
}

// a's slots 0 to count-1 hold the worked limbs, one for each of them.
void expect_slots(const marked_array& a, const limbs& expected, int32_t count)
{
    ASSERT_EQ(expected.size(), static_cast<size_t>(count)) << "the worked row has the wrong length";
    for (int32_t i = 0; i < count; i++)
        EXPECT_EQ(a.slot[i], expected[i]) << "slot " << i;
}

// a[0..count-1] equals value mod 2^(32 count), each slot a clean limb.
void expect_limbs(const limb_slot* a, int32_t count, const mpz_t value)
{
    marked_array expected;
    mpz_to_limbs(expected.data(), count, value);
    for (int32_t i = 0; i < count; i++)
        EXPECT_EQ(a[i], expected.slot[i]) << "slot " << i << " of " << hex(a, count);
}

// Random operands that favour the hard cases: long runs of 0 and 1 bits,
// zero, all ones, a set top bit and a lone low limb.
class operand_source {
public:
    operand_source() : pick(test_seed())
    {
        gmp_randinit_default(state);
        gmp_randseed_ui(state, static_cast<unsigned long>(test_seed()));
        mpz_init(scratch);
    }
    ~operand_source()
    {
        mpz_clear(scratch);
        gmp_randclear(state);
    }

    int32_t count() { return 1 + static_cast<int32_t>(pick() % MAX_TEST_LIMBS); }

    // a[0..n-1] <- a random value; slots from n upward untouched.
    void fill(limb_slot* a, int32_t n)
    {
        const mp_bitcnt_t bits = 32 * static_cast<mp_bitcnt_t>(n);
        switch (pick() % 7) {
        case 0:
            mpz_set_ui(scratch, 0);
            break;
        case 1:
            mpz_set_ui(scratch, 1);
            mpz_mul_2exp(scratch, scratch, bits);
            mpz_sub_ui(scratch, scratch, 1);
            break;
        case 2:
            mpz_urandomb(scratch, state, bits);
            break;
        case 3:
            mpz_set_ui(scratch, static_cast<unsigned long>(pick() & LIMB_MASK));
            break;
        default:
            mpz_rrandomb(scratch, state, bits);
            break;
        }
        if (pick() % 4 == 0)
            mpz_setbit(scratch, bits - 1);
        mpz_to_limbs(a, n, scratch);
    }

    // A factor or divisor in [1, 2^31): the ends of the range, powers of
    // two, or random.
    int32_t small_factor()
    {
        switch (pick() % 5) {
        case 0:
            return 1;
        case 1:
            return 0x7FFFFFFF;
        case 2:
            return INT32_C(1) << (pick() % 31);
        default:
            return 1 + static_cast<int32_t>(pick() % 0x7FFFFFFF);
        }
    }

    uint32_t word()
    {
        switch (pick() % 4) {
        case 0:
            return 0;
        case 1:
            return 0xFFFFFFFFu;
        default:
            return static_cast<uint32_t>(pick());
        }
    }

    uint64_t next() { return pick(); }

private:
    std::mt19937_64 pick;
    gmp_randstate_t state;
    mpz_t scratch;
};

constexpr int RANDOM_CASES = 2000;

// RAII for a few mpz_t.
struct mpz_values {
    mpz_t a, b, c;
    mpz_values() { mpz_inits(a, b, c, nullptr); }
    ~mpz_values() { mpz_clears(a, b, c, nullptr); }
};

// --- multiply_by_small ----------------------------------------------------

TEST(MultiplyBySmall, EdgeCases)
{
    // Worked by hand: (2^32 - 1)(2^31 - 1) = 2^63 - 2^32 - 2^31 + 1.
    struct row {
        const char* name;
        limbs a;
        int32_t factor;
        limbs expected;  // slots 0 .. n, slot n the final carry
    };
    static const row rows[] = {
        {"factor 1 keeps the value, carry 0", {0xFFFFFFFF, 7}, 1, {0xFFFFFFFF, 7, 0}},
        {"largest limb by largest factor", {0xFFFFFFFF}, 0x7FFFFFFF, {0x80000001, 0x7FFFFFFE}},
        {"carry runs through a limb of ones", {0xFFFFFFFF, 0xFFFFFFFF}, 2, {0xFFFFFFFE, 0xFFFFFFFF, 1}},
        {"zero stays zero", {0, 0, 0}, 12345, {0, 0, 0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const int32_t n = static_cast<int32_t>(r.a.size());
        marked_array a(r.a);
        const marked_array before = a;
        multiply_by_small(a.data(), n, r.factor);
        expect_slots(a, r.expected, n + 1);
        expect_untouched_from(a, before, n + 1);
    }
}

TEST(MultiplyBySmall, AgreesWithGmp)
{
    operand_source source;
    mpz_values v;
    for (int t = 0; t < RANDOM_CASES; t++) {
        const int32_t n = source.count();
        marked_array a;
        source.fill(a.data(), n);
        const int32_t f = source.small_factor();
        SCOPED_TRACE(testing::Message() << "a = " << hex(a.data(), n) << ", f = " << f);
        limbs_to_mpz(v.a, a.data(), n);
        mpz_mul_ui(v.b, v.a, static_cast<unsigned long>(f));
        const marked_array before = a;
        multiply_by_small(a.data(), n, f);
        expect_limbs(a.data(), n + 1, v.b);  // the carry is stored in slot n
        expect_untouched_from(a, before, n + 1);
        if (HasFailure())
            return;
    }
}

// --- multiply_by_word -----------------------------------------------------

TEST(MultiplyByWord, EdgeCases)
{
    struct row {
        const char* name;
        limbs a;
        uint32_t word;
        limbs expected;  // d[0 .. n]
    };
    // Worked by hand: (2^32 - 1)^2 = 2^64 - 2^33 + 1.
    static const row rows[] = {
        {"full limb by full word: the sum passes 2^63", {0xFFFFFFFF}, 0xFFFFFFFF, {1, 0xFFFFFFFE}},
        {"full limbs with carries at their largest",
         {0xFFFFFFFF, 0xFFFFFFFF},
         0xFFFFFFFF,
         {1, 0xFFFFFFFF, 0xFFFFFFFE}},
        {"word 0 clears every slot up to n", {0xFFFFFFFF, 3}, 0, {0, 0, 0}},
        {"word 2^31", {0x80000000, 1}, 0x80000000, {0, 0xC0000000, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const int32_t n = static_cast<int32_t>(r.a.size());
        marked_array a(r.a), d;
        const marked_array a_before = a, d_before = d;
        multiply_by_word(a.data(), n, r.word, d.data());
        expect_slots(d, r.expected, n + 1);
        expect_untouched_from(d, d_before, n + 1);
        expect_untouched_from(a, a_before, 0);
    }
}

TEST(MultiplyByWord, AgreesWithGmp)
{
    operand_source source;
    mpz_values v;
    for (int t = 0; t < RANDOM_CASES; t++) {
        const int32_t n = source.count();
        marked_array a, d;
        source.fill(a.data(), n);
        const uint32_t w = source.word();
        SCOPED_TRACE(testing::Message() << "a = " << hex(a.data(), n) << ", w = " << w);
        limbs_to_mpz(v.a, a.data(), n);
        mpz_mul_ui(v.b, v.a, w);
        const marked_array a_before = a, d_before = d;
        multiply_by_word(a.data(), n, w, d.data());
        expect_limbs(d.data(), n + 1, v.b);
        expect_untouched_from(d, d_before, n + 1);
        expect_untouched_from(a, a_before, 0);
        if (HasFailure())
            return;
    }
}

// --- add_limbs ------------------------------------------------------------

TEST(AddLimbs, EdgeCases)
{
    struct row {
        const char* name;
        limbs x, y, expected;
    };
    static const row rows[] = {
        {"carry into the next limb", {0xFFFFFFFF, 1}, {1, 0}, {0, 2}},
        {"carry out of the top limb is dropped", {0xFFFFFFFF, 0xFFFFFFFF}, {1, 0}, {0, 0}},
        {"largest sum: the carry stays 1", {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF},
         {0xFFFFFFFE, 0xFFFFFFFF}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const int32_t n = static_cast<int32_t>(r.x.size());
        marked_array x(r.x), y(r.y), d;
        const marked_array d_before = d;
        add_limbs(d.data(), x.data(), y.data(), n);
        expect_slots(d, r.expected, n);
        expect_untouched_from(d, d_before, n);  // slot n is not written
    }
}

TEST(AddLimbs, AgreesWithGmpAlsoInPlace)
{
    // The scan adds the step into the candidate in place (d = x).
    enum { SEPARATE, INTO_X, INTO_Y };
    operand_source source;
    mpz_values v;
    for (int t = 0; t < RANDOM_CASES; t++) {
        const int32_t n = source.count();
        const int aliasing = t % 3;
        marked_array x, y, d;
        source.fill(x.data(), n);
        source.fill(y.data(), n);
        SCOPED_TRACE(testing::Message() << "x = " << hex(x.data(), n) << ", y = " << hex(y.data(), n)
                                        << ", aliasing " << aliasing);
        limbs_to_mpz(v.a, x.data(), n);
        limbs_to_mpz(v.b, y.data(), n);
        mpz_add(v.c, v.a, v.b);
        marked_array& out = aliasing == INTO_X ? x : aliasing == INTO_Y ? y : d;
        const marked_array before = out;
        add_limbs(out.data(), x.data(), y.data(), n);
        expect_limbs(out.data(), n, v.c);  // mod 2^(32n)
        expect_untouched_from(out, before, n);
        if (HasFailure())
            return;
    }
}

// --- add_one --------------------------------------------------------------

TEST(AddOne, EdgeCases)
{
    struct row {
        const char* name;
        limbs a, expected;
    };
    static const row rows[] = {
        {"all ones wrap to zero", {0xFFFFFFFF, 0xFFFFFFFF}, {0, 0}},
        {"carry stops in the second limb", {0xFFFFFFFF, 5, 0xFFFFFFFF}, {0, 6, 0xFFFFFFFF}},
        {"no carry", {7, 0xFFFFFFFF}, {8, 0xFFFFFFFF}},
        {"top bit set in a single limb", {0x7FFFFFFF}, {0x80000000}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const int32_t n = static_cast<int32_t>(r.a.size());
        marked_array a(r.a);
        const marked_array before = a;
        add_one(a.data(), n);
        expect_slots(a, r.expected, n);
        expect_untouched_from(a, before, n);  // the carry out is dropped
    }
}

TEST(AddOne, AgreesWithGmp)
{
    operand_source source;
    mpz_values v;
    for (int t = 0; t < RANDOM_CASES; t++) {
        const int32_t n = source.count();
        marked_array a;
        source.fill(a.data(), n);
        SCOPED_TRACE(testing::Message() << "a = " << hex(a.data(), n));
        limbs_to_mpz(v.a, a.data(), n);
        mpz_add_ui(v.b, v.a, 1);
        const marked_array before = a;
        add_one(a.data(), n);
        expect_limbs(a.data(), n, v.b);
        expect_untouched_from(a, before, n);
        if (HasFailure())
            return;
    }
}

// --- trim_limb_count ------------------------------------------------------

TEST(TrimLimbCount, EdgeCases)
{
    struct row {
        const char* name;
        limbs a;
        int32_t expected;
    };
    // Worked by hand from the rule: drop a zero top limb while the limb
    // below it is below 2^31, never below one limb.
    static const row rows[] = {
        {"two zero limbs drop", {5, 0, 0}, 1},
        {"limb below 2^31 lets the zero top go", {5, 0x7FFFFFFF, 0}, 2},
        {"bit 31 below keeps the zero top limb", {5, 0x80000000, 0}, 3},
        {"zero trims to one limb", {0, 0, 0}, 1},
        {"non-zero top limb stays", {5, 0, 1}, 3},
        {"stops at the first limb with bit 31", {0, 0x80000000, 0, 0}, 3},
        {"a zero limb below the top is no reason to drop", {0, 0, 1, 0}, 3},
        {"single zero limb", {0}, 1},
        {"single limb with bit 31 set stays", {0xFFFFFFFF}, 1},
        {"single small limb", {5}, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        marked_array a(r.a);
        EXPECT_EQ(trim_limb_count(a.data(), static_cast<int32_t>(r.a.size())), r.expected);
    }
}

TEST(TrimLimbCount, AgreesWithGmp)
{
    // The trimmed count is the smallest n' >= 1 with V < 2^(32n' - 1), or n
    // itself when V needs bit 31 of its top limb.
    operand_source source;
    mpz_values v;
    for (int t = 0; t < RANDOM_CASES; t++) {
        const int32_t n = source.count();
        marked_array a;
        source.fill(a.data(), n);
        // Shorten the value now and then so that there is something to trim.
        const int32_t zeros = static_cast<int32_t>(source.next() % static_cast<uint64_t>(n));
        for (int32_t i = n - zeros; i < n; i++)
            a.slot[i] = 0;
        SCOPED_TRACE(testing::Message() << "a = " << hex(a.data(), n));
        limbs_to_mpz(v.a, a.data(), n);
        const int32_t bits = static_cast<int32_t>(mpz_sizeinbase(v.a, 2));
        int32_t expected = n;
        if (bits <= 32 * n - 1)
            expected = std::max(1, (bits + 1 + 31) / 32);
        EXPECT_EQ(trim_limb_count(a.data(), n), expected);
        if (HasFailure())
            return;
    }
}

// --- small_remainder ------------------------------------------------------

TEST(SmallRemainder, EdgeCases)
{
    struct row {
        const char* name;
        limbs a;
        int32_t divisor;
        int32_t expected;
    };
    // Worked by hand, reading a set bit 31 of the top limb as the sign.
    static const row rows[] = {
        {"single limb 7 by 5", {7}, 5, 2},
        {"all ones is -1", {0xFFFFFFFF}, 5, 4},
        {"2^32 by 5", {0, 1}, 5, 1},
        {"two limbs of ones are -1 too", {0xFFFFFFFF, 0xFFFFFFFF}, 0x7FFFFFFF, 0x7FFFFFFE},
        {"-2^63 by 3 (2^63 = 2 mod 3)", {0, 0x80000000}, 3, 1},
        {"2^31 - 1 with bit 31 clear is positive", {0x7FFFFFFF}, 0x7FFFFFFF, 0},
        {"bit 31 of a lower limb is no sign", {0x80000000, 0}, 3, 2},
        {"divisor 1", {0x80000000}, 1, 0},
        {"zero", {0, 0, 0}, 99991, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        marked_array a(r.a);
        EXPECT_EQ(small_remainder(a.data(), static_cast<int32_t>(r.a.size()), r.divisor), r.expected);
    }
}

TEST(SmallRemainder, TwosComplementAgreesWithGmp)
{
    operand_source source;
    mpz_values v;
    for (int t = 0; t < RANDOM_CASES; t++) {
        const int32_t n = source.count();
        marked_array a;
        source.fill(a.data(), n);
        const int32_t k = source.small_factor();
        SCOPED_TRACE(testing::Message() << "a = " << hex(a.data(), n) << ", k = " << k);
        limbs_to_mpz(v.a, a.data(), n);
        if (mpz_tstbit(v.a, 32 * static_cast<mp_bitcnt_t>(n) - 1)) {
            mpz_set_ui(v.b, 1);
            mpz_mul_2exp(v.b, v.b, 32 * static_cast<mp_bitcnt_t>(n));
            mpz_sub(v.a, v.a, v.b);  // V - 2^(32n), negative
        }
        const unsigned long expected = mpz_fdiv_ui(v.a, static_cast<unsigned long>(k));
        EXPECT_EQ(small_remainder(a.data(), n, k), static_cast<int32_t>(expected));
        if (HasFailure())
            return;
    }
}

// --- limbs_equal, limbs_zero, fills and copies -----------------------------

TEST(LimbComparisons, LookOnlyAtTheFirstNSlots)
{
    struct row {
        const char* name;
        limbs a, b;
        int32_t n;
        bool equal;
    };
    static const row rows[] = {
        {"same limbs", {1, 2, 3}, {1, 2, 3}, 3, true},
        {"differ in slot 0", {1, 2, 3}, {0, 2, 3}, 3, false},
        {"differ in the top slot", {1, 2, 3}, {1, 2, 4}, 3, false},
        {"differ in slot n only", {1, 2, 3}, {1, 2, 4}, 2, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        marked_array a(r.a), b(r.b);
        b.slot[r.b.size()] = 0;  // the slots above n differ too: marker vs 0
        EXPECT_EQ(limbs_equal(a.data(), b.data(), r.n), r.equal);
    }

    struct zero_row {
        const char* name;
        limbs a;
        int32_t n;
        bool zero;
    };
    static const zero_row zero_rows[] = {
        {"all zero, marker above", {0, 0, 0}, 3, true},
        {"non-zero slot n only", {0, 0, 5}, 2, true},
        {"non-zero top slot", {0, 0, 5}, 3, false},
        {"non-zero slot 0", {1, 0, 0}, 3, false},
    };
    for (const zero_row& r : zero_rows) {
        SCOPED_TRACE(r.name);
        marked_array a(r.a);
        EXPECT_EQ(limbs_zero(a.data(), r.n), r.zero);
    }
}

TEST(LimbFills, ZeroAndCopyWriteTheFirstNSlotsOnly)
{
    const int32_t n = 5;
    marked_array a({1, 2, 3, 0xFFFFFFFF, 5, 6, 7}), d;
    const marked_array d_before = d;
    copy_limbs(d.data(), a.data(), n);
    for (int32_t i = 0; i < n; i++)
        EXPECT_EQ(d.slot[i], a.slot[i]) << "slot " << i;
    expect_untouched_from(d, d_before, n);

    const marked_array a_before = a;
    zero_limbs(a.data(), n);
    EXPECT_TRUE(limbs_zero(a.data(), n));
    expect_untouched_from(a, a_before, n);
}

}  // namespace
