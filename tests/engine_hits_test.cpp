// Every engine against constructed hits: candidates known to earn the plus
// or the minus line, and candidates with y = +-1 that must earn none, at
// every size each engine decides and at the edges between its ways of
// working, in batches that put each hit in every lane and beside
// neighbours of other word counts.  Verdicts on random candidates are
// almost always "none" on both sides; these are not.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "constructed_hits.h"
#include "engine_harness.h"
#include "fast/wide_ifma_engine.h"
#include "modular_oracle.h"
#include "test_support.h"

namespace {

using harness::ENGINES_UNDER_TEST;
using harness::engine_under_test;
using hits::hit_row;

struct built_row {
    std::string name;
    int32_t prime, exponent;
    int64_t half_multiplier;
    divisor_verdict verdict;
};

// q - 1 = m 2^(e+2) with the m of the pass e, for p = 2; false when the
// power of two does not divide q - 1 or m does not fit.
bool prime_two_multiplier(mpz_srcptr q, int32_t e, int64_t& m)
{
    oracle::big rest;
    mpz_sub_ui(rest, q, 1);
    if (mpz_scan1(rest, 0) < static_cast<mp_bitcnt_t>(e + 2))
        return false;
    mpz_tdiv_q_2exp(rest, rest, static_cast<mp_bitcnt_t>(e + 2));
    if (mpz_sizeinbase(rest, 2) > 61)
        return false;
    m = mpz_get_si(rest);
    return true;
}

// The p = 2 rows of a divisor q of F_t: the plus line at e = t - 1, the
// minus line at e = t (x = -1) and none at e = t + 1 (x = 1), each where q
// is a candidate of the pass.
void add_fermat_rows(std::vector<built_row>& rows, const std::string& name, mpz_srcptr q, int32_t t)
{
    static const struct {
        int32_t shift;
        divisor_verdict verdict;
        const char* what;
    } passes[] = {{-1, VERDICT_PLUS, ", e = t - 1"},
                  {0, VERDICT_MINUS, ", e = t: x = -1, y = 1"},
                  {1, VERDICT_NONE, ", e = t + 1: x = 1"}};
    for (const auto& pass : passes) {
        int64_t m = 0;
        if (prime_two_multiplier(q, t + pass.shift, m))
            rows.push_back({name + pass.what, 2, t + pass.shift, m, pass.verdict});
    }
}

// q <- the product of the candidates of m1 and m2 in the pass of p and e,
// and its half-multiplier: (q - 1) / (2 p^(e+1)).
int64_t product_multiplier(int32_t p, int32_t e, int64_t m1, int64_t m2)
{
    oracle::big q1, q2, step_value;
    oracle::candidate_value(q1, p, e, m1);
    oracle::candidate_value(q2, p, e, m2);
    mpz_mul(q1, q1, q2);
    mpz_sub_ui(q1, q1, 1);
    mpz_ui_pow_ui(step_value, static_cast<unsigned long>(p), static_cast<unsigned long>(e) + 1);
    mpz_mul_2exp(step_value, step_value, 1);
    EXPECT_TRUE(mpz_divisible_p(q1, step_value));
    mpz_divexact(q1, q1, step_value);
    EXPECT_LE(mpz_sizeinbase(q1, 2), 61u);
    return mpz_get_si(q1);
}

// Every row the engines are held to: the tables of constructed_hits.h, the
// Fermat factors and the composites built from them.
const std::vector<built_row>& all_rows()
{
    static const std::vector<built_row> rows = [] {
        std::vector<built_row> r;
        for (const hit_row& h : hits::ODD_PRIME_HITS)
            r.push_back({h.name, h.prime, h.exponent, h.half_multiplier, h.verdict});
        for (const hit_row& h : hits::ODD_PRIME_SILENT)
            r.push_back({h.name, h.prime, h.exponent, h.half_multiplier, h.verdict});
        // Composite hits of odd p: products of two prime hits of one pass
        // with the same sign (found by a GMP search of small m).
        r.push_back({"(2 1239 3^7 + 1)(2 1383 3^7 + 1), 45 bits", 3, 6, product_multiplier(3, 6, 1239, 1383),
                     VERDICT_PLUS});
        r.push_back({"(2 4 3^10 + 1)(2 343092 3^10 + 1), 55 bits", 3, 9, product_multiplier(3, 9, 4, 343092),
                     VERDICT_MINUS});
        oracle::big q, factor;
        for (const hits::fermat_factor& f : hits::FERMAT_FACTORS) {
            mpz_set_si(q, f.k);
            mpz_mul_2exp(q, q, static_cast<mp_bitcnt_t>(f.n));
            mpz_add_ui(q, q, 1);
            add_fermat_rows(r, f.name, q, f.t);
        }
        // Two prime factors of F_12 make a composite divisor in [2^63, 2^64).
        mpz_set_ui(q, 63766529);
        mpz_set_ui(factor, 190274191361);
        mpz_mul(q, q, factor);
        add_fermat_rows(r, "63766529 190274191361 | F_12, in [2^63, 2^64)", q, 12);
        // F_6 = 2^64 + 1 itself: the smallest candidate of 2 words.
        mpz_set_ui(q, 1);
        mpz_mul_2exp(q, q, 64);
        mpz_add_ui(q, q, 1);
        add_fermat_rows(r, "F_6 = 2^64 + 1", q, 6);
        // F_10 = 2^1024 + 1 at e = 963 has x = 1; for the reduction by
        // digits of d = 15 words its high part H = (q - 1)/2^960 = 2^64 has
        // two words.
        r.push_back({"F_10 at e = 963: x = 1, a high part of two words", 2, 963, int64_t{1} << 59,
                     VERDICT_NONE});
        return r;
    }();
    return rows;
}

// The size classes that tell engines' ways of working apart.
std::string size_class(const built_row& row)
{
    const int32_t bits = harness::candidate_bits(row.prime, row.exponent, row.half_multiplier);
    if (bits <= 63)
        return "below 2^63";
    if (bits == 64)
        return "[2^63, 2^64)";
    return std::to_string(harness::candidate_words(row.prime, row.exponent, row.half_multiplier)) + " words";
}

std::string coverage_key(const std::string& size, bool prime_two, uint8_t verdict)
{
    return size + (prime_two ? ", p = 2, " : ", odd p, ") + harness::verdict_name(verdict);
}

TEST(ConstructedHits, RowsAreWhatTheySay)
{
    // m = 1 rows of odd p: q = 2 p^(e+1) + 1 is prime, and its line is the
    // one Euler's criterion gives (or none, x being +-1 already).
    for (const hit_row& h : hits::ODD_PRIME_HITS) {
        SCOPED_TRACE(h.name);
        EXPECT_EQ(harness::oracle_verdict(h.prime, h.exponent, h.half_multiplier), h.verdict);
        if (h.half_multiplier != 1)
            continue;
        oracle::big q;
        oracle::candidate_value(q, h.prime, h.exponent, 1);
        EXPECT_NE(mpz_probab_prime_p(q, 25), 0);
        const bool power_one_mod_four = h.prime % 4 == 1 || (h.exponent + 1) % 2 == 0;
        EXPECT_EQ(h.verdict, power_one_mod_four ? VERDICT_PLUS : VERDICT_MINUS);
    }
    for (const built_row& row : all_rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(harness::verdict_name(harness::oracle_verdict(row.prime, row.exponent, row.half_multiplier)),
                  std::string(harness::verdict_name(row.verdict)));
    }
    // The edges of every word count of the fixed kernels and of the
    // switches to the mpn ladder and to mpz_powm, with both signs: a q that
    // is the largest of W words (m + 1 needs W + 1) and one that is the
    // smallest of W words, its top word 0; and, with m > 1 so that a batch
    // holds candidates of the other word count beside them, the first of a
    // word count and the last.
    std::set<std::string> edges;
    for (const hit_row& h : hits::ODD_PRIME_HITS) {
        const int32_t words = harness::candidate_words(h.prime, h.exponent, h.half_multiplier);
        const int32_t bits = harness::candidate_bits(h.prime, h.exponent, h.half_multiplier);
        if (harness::candidate_words(h.prime, h.exponent, h.half_multiplier + 1) > words)
            edges.insert("largest of " + std::to_string(words) + ", " + harness::verdict_name(h.verdict));
        if (bits <= 64 * (words - 1))
            edges.insert("smallest of " + std::to_string(words) + ", " + harness::verdict_name(h.verdict));
        // Where a run of one word count meets the next inside a batch.
        if (h.half_multiplier > 1 && harness::candidate_words(h.prime, h.exponent, h.half_multiplier - 1) < words)
            edges.insert("first of " + std::to_string(words) + ", " + harness::verdict_name(h.verdict));
        if (h.half_multiplier > 1 && harness::candidate_words(h.prime, h.exponent, h.half_multiplier + 1) > words)
            edges.insert("last of " + std::to_string(words) + ", " + harness::verdict_name(h.verdict));
    }
    for (const char* sign : {"plus", "minus"}) {
        for (int32_t words : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 75, 76})
            EXPECT_TRUE(edges.count("largest of " + std::to_string(words) + ", " + sign)) << words << " " << sign;
        for (int32_t words : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 76})
            EXPECT_TRUE(edges.count("smallest of " + std::to_string(words) + ", " + sign)) << words << " " << sign;
        for (int32_t words : {3, 4, 6, 11, 76})
            EXPECT_TRUE(edges.count("first of " + std::to_string(words) + ", " + sign)) << words << " " << sign;
        for (int32_t words : {2, 3, 4, 5, 10, 75})
            EXPECT_TRUE(edges.count("last of " + std::to_string(words) + ", " + sign)) << words << " " << sign;
    }
}

// What each engine must have met: hits of both signs (and silent rows) at
// every size class it decides.
std::vector<std::string> required_coverage(const std::string& engine)
{
    std::vector<std::string> required;
    auto both_signs = [&](const std::string& size, bool prime_two) {
        required.push_back(coverage_key(size, prime_two, VERDICT_PLUS));
        required.push_back(coverage_key(size, prime_two, VERDICT_MINUS));
    };
    auto words = [](int32_t w) { return std::to_string(w) + " words"; };
    if (engine.rfind("word64", 0) == 0) {
        for (const char* size : {"below 2^63", "[2^63, 2^64)"}) {
            both_signs(size, false);
            both_signs(size, true);
        }
    } else if (engine.rfind("multiword", 0) == 0) {
        both_signs("[2^63, 2^64)", false);
        for (int32_t w = 2; w <= 10; w++)
            both_signs(words(w), false);
        for (int32_t w : {2, 3, 4, 5, 6, 8})
            both_signs(words(w), true);
    } else if (engine == "gmp") {
        for (int32_t w : {2, 5, 10, 11, 12, 13, 24, 75, 76, 90})
            both_signs(words(w), false);
        both_signs(words(129), false);
        for (int32_t w : {31, 52, 107, 148, 367})
            both_signs(words(w), true);
    } else if (engine == "gmp, mpn ladder at every size") {
        for (int32_t w : {2, 5, 10, 11, 24, 75})
            both_signs(words(w), false);
        for (int32_t w : {2, 6, 31, 52})
            both_signs(words(w), true);
    } else if (engine == "gmp, mpz_powm at every size") {
        for (int32_t w : {2, 5, 10, 24, 76, 90})
            both_signs(words(w), false);
        for (int32_t w : {2, 6})
            both_signs(words(w), true);
    } else if (engine == "reference") {
        for (const char* size : {"below 2^63", "[2^63, 2^64)"})
            both_signs(size, false);
        for (int32_t w : {2, 5, 10, 11, 12, 24})
            both_signs(words(w), false);
        for (int32_t w : {2, 8})
            both_signs(words(w), true);
    }
    return required;
}

class EveryEngine : public testing::TestWithParam<int32_t> {};

// Each row in each of its windows: every verdict of the batch is GMP's, and
// the row's own is the one it was built for.
TEST_P(EveryEngine, FindsEveryConstructedHitInEveryLane)
{
    const engine_under_test& engine = ENGINES_UNDER_TEST[GetParam()];
    SCOPED_TRACE(engine.name);
    std::set<std::string> met;
    int32_t silent_met = 0;
    for (const built_row& row : all_rows()) {
        SCOPED_TRACE(row.name);
        const int32_t words = harness::candidate_words(row.prime, row.exponent, row.half_multiplier);
        bool decided = false;
        for (const std::vector<int64_t>& batch : harness::windows_around(row.half_multiplier, words)) {
            // The largest are slow: alone, but for the engine whose groups
            // of eight go to the Karatsuba IFMA kernels there (for p = 2
            // with the reduction by digits).
            const bool grouped_above = engine.name == std::string("gmp");
            if (words > WIDE_IFMA_MAX_WORDS && batch.size() > 1 && !grouped_above)
                continue;
            // For p = 2 the passes are longest (e near the candidate's bits)
            // and GMP's verdicts on a group's neighbours take seconds; the
            // lanes are met at 31 to 107 words.  So above 128 words only up
            // to 256, the hit in the last lane of a group and in the tail
            // after one (in the slower sanitizer build, none).
            if (row.prime == 2 && words > WIDE_IFMA_MAX_WORDS && batch.size() > 1) {
#ifdef TOLVANE_SANITIZE_BUILD
                const bool taken = false;
#else
                const bool last_lane = batch.size() == 8 && batch.front() == row.half_multiplier - 7;
                const bool taken = words <= 256 && (last_lane || batch.size() == 9);
#endif
                if (!taken)
                    continue;
            }
            std::vector<uint8_t> verdicts;
            if (!harness::run_batch(engine, row.prime, row.exponent, batch, verdicts))
                continue;
            for (size_t i = 0; i < batch.size(); i++) {
                const bool is_row = batch[i] == row.half_multiplier;
                const uint8_t expected =
                    is_row ? row.verdict : harness::oracle_verdict(row.prime, row.exponent, batch[i]);
                ASSERT_EQ(harness::verdict_name(verdicts[i]), std::string(harness::verdict_name(expected)))
                    << "m = " << batch[i] << " at lane " << i << " of a batch of " << batch.size() << " from m = "
                    << batch.front();
            }
            decided = true;
        }
        if (!decided)
            continue;
        if (row.verdict == VERDICT_NONE)
            silent_met++;
        else
            met.insert(coverage_key(size_class(row), row.prime == 2, row.verdict));
    }
    for (const std::string& key : required_coverage(engine.name))
        EXPECT_TRUE(met.count(key)) << "no hit met: " << key;
    EXPECT_GT(silent_met, 0);
}

std::string engine_test_name(const testing::TestParamInfo<int32_t>& info)
{
    std::string name;
    for (const char* c = ENGINES_UNDER_TEST[info.param].name; *c; c++)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Engines, EveryEngine, testing::Range(0, harness::ENGINE_UNDER_TEST_COUNT),
                         engine_test_name);

}  // namespace
