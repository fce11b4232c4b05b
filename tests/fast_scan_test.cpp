// The fast scan against the reference scan, one pass at a time in this
// process: the same standard output (result and status lines, in order), the
// same results file and the same state after the pass, with each pass's own
// deeper sieve and with one forced deep; and the deeper sieve's strikes
// against a GMP oracle of its rule.
#include "fast/fast_scan.h"
#include "fast/block_sieve.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine_setup.h"
#include "modular_oracle.h"
#include "pass_setup.h"
#include "search_oracle.h"
#include "search/candidate_search.h"
#include "state/search_state.h"
#include "test_support.h"

namespace {

#ifdef TOLVANE_HAVE_GMP
constexpr bool HAVE_GMP_ENGINE = true;
#else
constexpr bool HAVE_GMP_ENGINE = false;
#endif

// A bound that the model would choose only for long passes of large
// candidates: every pass of the tests with this many deep primes.
constexpr int64_t FORCED_DEEP_BOUND = int64_t{1} << 22;

bool reference_scan(int64_t interval)
{
    scan_candidates(interval);
    return true;
}

// The fast scan with the deeper sieve to deep_bound.
pass_scan fast_scan(int64_t deep_bound = CHOSEN_DEEP_SIEVE_BOUND)
{
    return [deep_bound](int64_t interval) { return fast_scan_pass(current_pass_words(), interval, deep_bound) == FAST_SCAN_DONE; };
}

TEST(FastScan, SamePassAsTheReference)
{
    // Status-line periods other than the driver's put status lines between
    // survivors decided side by side, and after every position (period 0).
    struct row {
        const char* why;
        int32_t p, e;
        int64_t lo, hi, interval;
        bool fast;  // whether an engine takes the pass
    };
    static const row rows[] = {
        {"hits of both kinds from the number 1", 3, 5, 0, 400000, 100000, true},
        {"p = 3, e = 1", 3, 1, 0, 400000, 100000, true},
        {"hits at m = 3 (mod 4)", 3, 6, 0, 5000, 1000, true},
        {"a hit at m = 1 (mod 4)", 3, 30, 0, 2000, 500, true},
        {"a hit at m = 1 (mod 4), p = 11", 11, 13, 0, 5000, 999, true},
        {"hits, p = 2", 2, 3, 0, 300000, 50000, true},
        {"hits, p = 5, a pattern prime", 5, 2, 0, 300000, 77777, true},
        {"status line after every position", 3, 2, 0, 3000, 0, true},
        // Batches cut short by status lines, so that a hit is often the
        // last survivor of its batch.
        {"hits with a status line after every position", 3, 5, 0, 3000, 0, true},
        {"hits with status lines every 7 positions", 3, 5, 0, 30000, 7, true},
        {"status lines every 7 positions", 3, 4, 10, 20000, 7, true},
        {"period 1", 7, 2, 5, 5000, 1, true},
        {"end in the middle of a block", 3, 5, 123457, 123457 + 262144 + 999, 50000, true},
        {"one block exactly", 3, 5, 0, 131071, 65536, true},
        {"minimum above the maximum, status due", 3, 5, 99999, 10, 100000, true},
        {"minimum above the maximum, no status", 3, 5, 99998, 10, 100000, true},
        {"the number 1 alone", 3, 5, 0, 0, 1, true},
        {"p = 2^31 - 1", 2147483647, 1, 0, 2, 1, true},
        {"last candidates below 2^64", 3, 20, 881745755 - 200000, 881745755, 30000, true},
        {"across 2^64: the multi-word engine", 3, 20, 881745755 - 1000, 881745756, 300, true},
        {"candidates around 2^63", 2, 30, (int64_t{1} << 30) - 100000, (int64_t{1} << 30) + 100000,
         100000, true},
        {"no candidate below 2^64 but 1: two words", 3, 40, 0, 3, 1, true},
        // p = 2 with hits: prime factors of Fermat numbers above the sieve
        // primes (see PrimeTwoPassesHoldTheirFermatFactors).
        {"p = 2: 6700417 | F_5 at m = 104694, across a block", 2, 4, 100000, 300000, 40000, true},
        {"p = 2: a pass that ends on its hit, 6700417 | F_5", 2, 4, 100000, 104694, 40000, true},
        {"p = 2: 274177 | F_6, plus; 6700417 | F_5, minus", 2, 5, 0, 60000, 9999, true},
        {"p = 2: 274177 | F_6 at e = 6, minus", 2, 6, 0, 5000, 1000, true},
        {"p = 2: 5 2^75 + 1 | F_73, two words", 2, 72, 0, 2000, 500, true},
        {"p = 2: a composite divisor of F_12 in [2^63, 2^64)", 2, 11, 1481094328780854 - 3000,
         1481094328780854 + 3000, 1000, true},
        {"eleven words: GMP, or without it the wide IFMA kernels, else the reference", 3, 420, 0, 3, 1,
         HAVE_GMP_ENGINE || (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma"))},
        // Deep primes below p and above it; known divisors at m = 120 (49
        // bits, plus) and m = 95 (50 bits, minus).
        {"p above the sieve primes, a hit, several blocks", 1250773, 1, 0, 1200000, 200000, true},
        {"p above the sieve primes, a minus hit", 1773949, 1, 0, 300000, 100000, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        const pass_outcome reference = run_pass(r.p, r.e, r.lo, r.hi, r.interval, reference_scan);
        for (const int64_t deep_bound : {CHOSEN_DEEP_SIEVE_BOUND, FORCED_DEEP_BOUND}) {
            SCOPED_TRACE(deep_bound == FORCED_DEEP_BOUND ? "forced deep sieve" : "chosen deep sieve");
            const pass_outcome fast = run_pass(r.p, r.e, r.lo, r.hi, r.interval, fast_scan(deep_bound));
            EXPECT_EQ(fast.taken, r.fast);
            if (!fast.taken)
                continue;
            EXPECT_EQ(fast.output, reference.output);
            EXPECT_EQ(fast.results, reference.results);
            EXPECT_EQ(fast.exponent, reference.exponent);
            EXPECT_EQ(fast.half_multiplier, reference.half_multiplier);
            EXPECT_EQ(fast.limb_count, reference.limb_count);
            EXPECT_EQ(fast.exponent, r.e + 1);
        }
    }
}

// The depth each pass chooses: none where a test costs about as much as a
// prime's marks, deep for costly tests, deeper for a longer pass of the
// same candidates and never beyond the ceiling.
TEST(FastScan, DeepSieveBoundFollowsTestCostAndPassLength)
{
    static fast_pass pass;
    const auto bound_of = [](int32_t p, int32_t e, int64_t lo, int64_t hi) {
        set_up_pass(p, e, lo, hi);
        setup_sieve();
        EXPECT_TRUE(begin_fast_pass(pass, current_pass_words()));
        return pass.deep_bound;
    };
    EXPECT_EQ(bound_of(3, 5, 0, 99999999), NO_DEEP_SIEVE);
    const int64_t short_pass = bound_of(3, 100, 0, 1999999);
    const int64_t long_pass = bound_of(3, 100, 0, 19999999);
    EXPECT_GT(short_pass, DEEP_SIEVE_FLOOR);
    EXPECT_GT(long_pass, short_pass);
#ifdef TOLVANE_HAVE_GMP
    // Candidates of 25 words, which only the GMP engine takes,
    // over as many half-multipliers as a pass of 3-word candidates that
    // sieves no deeper, sieve deeper all the same: their tests cost more.
    EXPECT_EQ(bound_of(3, 100, 0, 19999), NO_DEEP_SIEVE);
    const int64_t large_candidates = bound_of(3, 1000, 0, 19999);
    EXPECT_GT(large_candidates, 1000000);
    EXPECT_EQ(bound_of(3, 1000, 0, 999999), DEEP_SIEVE_CEILING);
    // Candidates of 1486 words, whose model would sieve to the ceiling,
    // sieve only as deep as their buckets (six bytes a prime) and GMP's
    // arena fit a worker's storage, and no shallower.
    const int64_t largest = bound_of(3, 60000, 0, 999);
    const auto storage = [](int64_t bound) {
        return static_cast<size_t>(most_primes_up_to(bound)) * sizeof(bucket_chunk) / BUCKET_CHUNK_ENTRIES +
               engine_scratch_bytes(pass.words);
    };
    EXPECT_LT(largest, DEEP_SIEVE_CEILING);
    EXPECT_LE(storage(largest), WORKER_STORAGE_BYTES);
    EXPECT_GT(storage(largest + largest / 8), WORKER_STORAGE_BYTES);
#endif
}

// P = p^(e+1) as an mpz.
void power_of_prime(mpz_t value, int32_t p, int32_t e)
{
    mpz_ui_pow_ui(value, static_cast<unsigned long>(p), static_cast<unsigned long>(e) + 1);
}

struct prime_divisor {
    int64_t m;
    divisor_verdict verdict;
};

// The prime divisors 2m p^(e+1) + 1 of the pass's numbers from above the
// reference's sieve primes up to `largest`, by GMP.
std::vector<prime_divisor> prime_divisors_above_sieve(int32_t p, int32_t e, int64_t largest)
{
    oracle::big step, q;
    power_of_prime(step, p, e);
    mpz_mul_ui(step, step, 2);
    std::vector<prime_divisor> found;
    for (int64_t m = 1;; m++) {
        mpz_mul_ui(q, step, static_cast<unsigned long>(m));
        mpz_add_ui(q, q, 1);
        if (mpz_cmp_ui(q.v, static_cast<unsigned long>(largest)) > 0)
            return found;
        if (mpz_cmp_ui(q.v, static_cast<unsigned long>(DEEP_SIEVE_FLOOR)) <= 0 ||
            mpz_probab_prime_p(q, 25) == 0)
            continue;
        const divisor_verdict verdict = gmp_verdict(p, e, m);
        if (verdict != VERDICT_NONE)
            found.push_back({m, verdict});
    }
}

// The line the program writes for the candidate of m.
std::string result_line_of(int32_t p, int32_t e, int64_t m, divisor_verdict verdict)
{
    const char sign = verdict == VERDICT_PLUS ? '+' : '-';
    return "(2^" + std::to_string(p) + "^" + std::to_string(e + 1) + " " + sign + " 1)/(2^" +
           std::to_string(p) + "^" + std::to_string(e) + " " + sign + " 1) has a divisor " +
           std::to_string(2 * m) + " * " + std::to_string(p) + "^" + std::to_string(e + 1) + " + 1";
}

// No candidate the reference reports is struck by the deeper sieve, even
// when its prime factors lie in the deeper sieve's range: the primes
// themselves, from m = 1, and the product of two of them of the same sign,
// 2m p^(e+1) + 1 with m = 2 m1 m2 p^(e+1) + m1 + m2, a composite the
// reference reports, in a pass of its own.
TEST(FastScan, DeepSieveStrikesNoReportedCandidate)
{
    struct row {
        const char* why;
        int32_t p, e;
    };
    static const row rows[] = {
        {"p = 3, e = 7: two minus divisors", 3, 7},
        {"p = 2, e = 10: two plus divisors", 2, 10},
        {"p = 2, e = 11: minus divisors", 2, 11},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        const std::vector<prime_divisor> primes = prime_divisors_above_sieve(r.p, r.e, FORCED_DEEP_BOUND);
        const prime_divisor* pair[2] = {};
        for (size_t i = 0; i < primes.size() && pair[1] == nullptr; i++)
            for (size_t j = 0; j < i && pair[1] == nullptr; j++)
                if (primes[i].verdict == primes[j].verdict) {
                    pair[0] = &primes[j];
                    pair[1] = &primes[i];
                }
        ASSERT_NE(pair[1], nullptr);
        oracle::big power, m;
        power_of_prime(power, r.p, r.e);
        mpz_mul_ui(m, power, static_cast<unsigned long>(2 * pair[0]->m * pair[1]->m));
        mpz_add_ui(m, m, static_cast<unsigned long>(pair[0]->m + pair[1]->m));
        const int64_t composite = static_cast<int64_t>(mpz_get_ui(m));
        ASSERT_EQ(gmp_verdict(r.p, r.e, composite), pair[0]->verdict);
        struct pass_range {
            int64_t lo, hi, expected;
            divisor_verdict verdict;
        };
        const pass_range ranges[] = {{0, pair[1]->m + 1000, pair[1]->m, pair[1]->verdict},
                                     {composite - 5000, composite + 5000, composite, pair[0]->verdict}};
        for (const pass_range& range : ranges) {
            const pass_outcome reference = run_pass(r.p, r.e, range.lo, range.hi, 100000, reference_scan);
            const pass_outcome fast =
                run_pass(r.p, r.e, range.lo, range.hi, 100000, fast_scan(FORCED_DEEP_BOUND));
            EXPECT_EQ(fast.output, reference.output);
            EXPECT_EQ(fast.results, reference.results);
            const std::string line = result_line_of(r.p, r.e, range.expected, range.verdict);
            EXPECT_NE(reference.results.find(line + "\n"), std::string::npos) << line;
        }
    }
}

// The p = 2 rows above hold the lines GMP finds among the candidates a
// correct sieve keeps: hits of both signs, one in [2^63, 2^64).
TEST(FastScan, PrimeTwoPassesHoldTheirFermatFactors)
{
    struct row {
        int32_t e;
        int64_t lo, hi;
    };
    static const row rows[] = {{4, 100000, 300000}, {5, 0, 60000}, {6, 0, 5000}, {72, 0, 2000},
                               {11, 1481094328780854 - 3000, 1481094328780854 + 3000}};
    bool plus = false, minus = false;
    for (const row& r : rows) {
        SCOPED_TRACE("e = " + std::to_string(r.e));
        const pass_outcome fast = run_pass(2, r.e, r.lo, r.hi, 1000, fast_scan());
        const std::vector<std::string> expected = search_oracle::oracle_pass_lines(2, r.e, r.lo, r.hi);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(result_lines(fast.output), expected);
        for (const std::string& line : expected) {
            plus = plus || line.find(" + 1)/(") != std::string::npos;
            minus = minus || line.find(" - 1)/(") != std::string::npos;
        }
    }
    EXPECT_TRUE(plus);
    EXPECT_TRUE(minus);
}

// The hit rows above must exercise what they claim: hits of both kinds, and
// at every class of m mod 4 that the scan tests for odd p.
TEST(FastScan, HitRowsHoldHitsOfEveryKind)
{
    struct row {
        int32_t p, e;
        int64_t hi;
    };
    static const row rows[] = {{3, 5, 400000}, {3, 5, 3000}, {3, 6, 5000}, {3, 30, 2000}, {11, 13, 5000}};
    bool plus = false, minus = false, class_seen[4] = {};
    for (const row& r : rows) {
        const pass_outcome fast = run_pass(r.p, r.e, 0, r.hi, 100000, fast_scan());
        EXPECT_FALSE(result_lines(fast.output).empty()) << "p " << r.p << " e " << r.e << " to " << r.hi;
        for (const std::string& line : result_lines(fast.output)) {
            plus = plus || line.find(" + 1)/(") != std::string::npos;
            minus = minus || line.find(" - 1)/(") != std::string::npos;
            const int64_t multiplier = std::stoll(line.substr(line.find("divisor ") + 8));
            class_seen[(multiplier / 2) % 4] = true;
        }
        const auto file_lines = std::count(fast.results.begin(), fast.results.end(), '\n');
        EXPECT_EQ(result_lines(fast.output).size(), static_cast<size_t>(file_lines));
    }
    EXPECT_TRUE(plus);
    EXPECT_TRUE(minus);
    EXPECT_TRUE(class_seen[0] && class_seen[1] && class_seen[3]);
    EXPECT_FALSE(class_seen[2]);
}

// Whether the fast sieve strikes m in the pass of p and e, worked out
// directly: m = 2 (mod 4) for odd p, or a sieve prime k dividing
// 2m p^(e+1) + 1 (m large enough that no candidate is a sieve prime).
bool struck_directly(int32_t p, int32_t e, int64_t m)
{
    if (p % 2 != 0 && m % 4 == 2)
        return true;
    for (int32_t i = 0; i < sieve_prime_count; i++) {
        const uint64_t k = static_cast<uint64_t>(sieve_primes[i]);
        uint64_t step_mod = 2 % k;
        for (int32_t j = 0; j <= e; j++)
            step_mod = step_mod * static_cast<uint64_t>(p) % k;
        if ((step_mod * (static_cast<uint64_t>(m) % k) + 1) % k == 0)
            return true;
    }
    return false;
}

// The positions [0, length) from m0 that the fast sieve to bound strikes,
// worked out with GMP: m = 2 (mod 4) for odd p, the multiples of the
// reference's sieve primes and of each prime r above them with
// 2^gcd(r - 1, 2P) != 1 (mod r), P = p^(e+1).  With deep_only, the latter
// alone.
std::vector<bool> strikes_by_gmp(int32_t p, int32_t e, int64_t m0, int64_t length, int64_t bound,
                                 bool deep_only)
{
    std::vector<bool> composite(static_cast<size_t>(bound) + 1), struck(static_cast<size_t>(length));
    oracle::big double_power, r_value, g, power, inverse, two(2);
    power_of_prime(double_power, p, e);
    mpz_mul_ui(double_power, double_power, 2);
    for (int64_t r = 2; r <= bound; r++) {
        if (composite[static_cast<size_t>(r)])
            continue;
        for (int64_t j = r * r; j <= bound; j += r)
            composite[static_cast<size_t>(j)] = true;
        if (r < 5 || r == p || (deep_only && r <= DEEP_SIEVE_FLOOR))
            continue;
        mpz_set_ui(r_value, static_cast<unsigned long>(r));
        mpz_set_ui(g, static_cast<unsigned long>(r - 1));
        mpz_gcd(g, g, double_power);
        mpz_powm(power, two, g, r_value);
        if (r > DEEP_SIEVE_FLOOR && mpz_cmp_ui(power.v, 1) == 0)
            continue;
        mpz_invert(inverse, double_power, r_value);  // m = -(2P)^-1 (mod r)
        const int64_t struck_m = (r - static_cast<int64_t>(mpz_get_ui(inverse))) % r;
        for (int64_t position = ((struck_m - m0) % r + r) % r; position < length; position += r)
            struck[static_cast<size_t>(position)] = true;
    }
    for (int64_t position = 0; position < length && !deep_only && p % 2 != 0; position++)
        if ((m0 + position) % 4 == 2)
            struck[static_cast<size_t>(position)] = true;
    return struck;
}

// A worker placed anywhere in the pass, not only at its first m, marks its
// blocks right: the start of a stretch of the pass handed to a worker of its
// own.  Every position of its first 5 242 880 (more blocks than the deeper
// sieve's ring of buckets) is checked against the sieve worked out with GMP, and
// every 97th of the first two against the reference's sieve worked out
// directly, or the deeper sieve's rule.  Both ways of filing the primes of a
// block or more: generated again by the placement (a pass placed once, to
// 2^21), and from the pass's list (one placed more than once, its bound at
// most SHARED_DEEP_SIEVE_CEILING).
TEST(FastScan, WorkerPlacedAnywhereInThePassMarksItsBlocks)
{
    static fast_pass pass;
    static scan_worker worker;
    struct row {
        const char* why;
        int32_t p, e;
        int64_t lo;
        int64_t shift;       // positions from the first m to the worker's first
        int64_t placements;  // 1: large primes generated by the placement; 2: listed
    };
    static const row rows[] = {
        {"at the first m", 3, 5, 1000, 0, 1},
        {"odd p, inside the third block", 3, 5, 1000, 2 * SCAN_BLOCK + 12345, 1},
        {"odd p, first m odd, on a block boundary", 3, 20, 1000001, 3 * SCAN_BLOCK, 1},
        {"p = 2, no m = 2 (mod 4) skip", 2, 30, 77, SCAN_BLOCK + 1, 1},
        {"a pattern prime as p", 5, 3, 1000, 4 * SCAN_BLOCK - 1, 1},
        {"a prime of a later pattern as p", 31, 3, 5000, SCAN_BLOCK / 2 + 3, 1},
        {"listed, odd p, inside the third block", 3, 5, 1000, 2 * SCAN_BLOCK + 12345, 2},
        {"listed, p = 2", 2, 30, 77, SCAN_BLOCK + 1, 2},
        // Deep primes below p as well as above it: their first marks are
        // found from p^(e+1) mod r, not from p's inverse.
        {"p above the sieve primes, inside the deeper sieve's range", 1250773, 1, 1000, SCAN_BLOCK + 7, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        const bool listed = r.placements > 1;
        const int64_t deep_bound = listed ? SHARED_DEEP_SIEVE_CEILING : int64_t{1} << 21;
        set_up_pass(r.p, r.e, r.lo, r.lo + 50 * SCAN_BLOCK);
        setup_sieve();
        ASSERT_TRUE(begin_fast_pass(pass, current_pass_words(), deep_bound, r.placements));
        ASSERT_EQ(pass.buckets_listed, listed);
        ASSERT_TRUE(ready_worker(pass, worker));
        const int64_t first = r.lo + r.shift;
        constexpr int32_t blocks = (40 << 17) / SCAN_BLOCK;
        const int64_t length = blocks * SCAN_BLOCK;
        const std::vector<bool> deep = strikes_by_gmp(r.p, r.e, first, length, deep_bound, true);
        const std::vector<bool> all = strikes_by_gmp(r.p, r.e, first, length, deep_bound, false);
        ASSERT_LT(pass.bucket_ring, blocks);
        place_worker(pass, worker, first);
        for (int32_t block = 0; block < blocks; block++) {
            mark_next_block(pass, worker);
            EXPECT_EQ(worker.block_multiplier, first + block * SCAN_BLOCK);
            for (int32_t position = 0; position < SCAN_BLOCK; position++) {
                const int64_t m = worker.block_multiplier + position;
                const bool deep_struck = deep[static_cast<size_t>(m - first)];
                ASSERT_EQ(position_struck(worker, position), all[static_cast<size_t>(m - first)]) << "m = " << m;
                if (block < 2 && position % 97 == block) {
                    ASSERT_EQ(position_struck(worker, position), deep_struck || struck_directly(r.p, r.e, m))
                        << "m = " << m;
                }
            }
        }
    }
}

// The survivors of a block, gathered by vectors and one by one, are exactly
// its unstruck positions in increasing m, as a plain scan of its bits finds
// them: on a marked block and on random ones (fixed seed) from no bit set
// (every position a survivor, 64 a word) to every bit set, over segments of
// every length from 0 (starts and ends inside a word and on its edges, one
// whole batch to the block's end), into the batch's start and after
// entries already in it.
TEST(FastScan, SurvivorsGatheredByVectorsAndOneByOne)
{
    static fast_pass pass;
    static scan_worker worker;
    struct row {
        const char* why;
        int32_t from, length;
    };
    static const row rows[] = {
        {"empty", 100, 0},
        {"one position", 7, 1},
        {"inside one word", 3, 50},
        {"to a word's last position", 1, 63},
        {"a word from its first position", 128, 64},
        {"across a word's edge", 60, 8},
        {"words and a tail", 13, 1000},
        {"a whole batch to the block's end", SCAN_BLOCK - BATCH_CAPACITY, BATCH_CAPACITY},
    };
    set_up_pass(3, 5, 1000, 1000 + 4 * SCAN_BLOCK);
    setup_sieve();
    ASSERT_TRUE(begin_fast_pass(pass, current_pass_words(), 0));
    ASSERT_TRUE(ready_worker(pass, worker));
    place_worker(pass, worker, 1000 + 12345);
    mark_next_block(pass, worker);
    const bool has_vectors = pass.gather_by_vectors;
    std::mt19937_64 random(20261224);
    // Each row of blocks: -1 = the marked block, else the share in 8 of set
    // bits.
    for (const int32_t struck_eighths : {-1, 0, 1, 4, 6, 7, 8}) {
        SCOPED_TRACE("struck eighths " + std::to_string(struck_eighths));
        for (int32_t word = 0; struck_eighths >= 0 && word < SCAN_BLOCK / 64; word++) {
            uint64_t bits = 0;
            for (int32_t bit = 0; bit < 64; bit++)
                bits |= uint64_t{random() % 8 < static_cast<uint64_t>(struck_eighths)} << bit;
            worker.block[word] = bits;
        }
        for (const row& r : rows) {
            SCOPED_TRACE(r.why);
            std::vector<int64_t> expected;
            for (int32_t position = r.from; position < r.from + r.length; position++)
                if (!position_struck(worker, position))
                    expected.push_back(worker.block_multiplier + position);
            for (const bool by_vectors : {false, true}) {
                if (by_vectors && !has_vectors)
                    continue;  // the processor lacks AVX-512
                SCOPED_TRACE(by_vectors ? "by vectors" : "one by one");
                worker.gather_by_vectors = by_vectors;
                std::fill(std::begin(worker.batch_multipliers), std::end(worker.batch_multipliers), -1);
                const int32_t count = gather_survivors(worker, r.from, r.length);
                ASSERT_EQ(count, static_cast<int32_t>(expected.size()));
                for (int32_t i = 0; i < count; i++)
                    ASSERT_EQ(worker.batch_multipliers[i], expected[static_cast<size_t>(i)]) << "i = " << i;
                // Appended after entries of the batch, which stay as they are.
                const int32_t kept = r.length + 5 <= BATCH_CAPACITY ? 5 : 0;
                std::fill(std::begin(worker.batch_multipliers), std::end(worker.batch_multipliers), -1);
                ASSERT_EQ(gather_survivors(worker, r.from, r.length, kept), count);
                for (int32_t i = 0; i < kept + count; i++)
                    ASSERT_EQ(worker.batch_multipliers[i], i < kept ? -1 : expected[static_cast<size_t>(i - kept)])
                        << "i = " << i;
            }
        }
    }
    worker.gather_by_vectors = has_vectors;
}

// The stride capacity of a worker rests on the prime counts below each block
// length the scan may take, and below the deeper sieve's floor: counted
// here by a sieve of Eratosthenes.
TEST(FastScan, PrimeCountsBehindTheStrideCapacity)
{
    constexpr int32_t limit = 1 << 20;
    std::vector<bool> composite(limit);
    std::vector<int32_t> below(limit + 1);  // below[n]: the primes less than n
    for (int32_t n = 2; n < limit; n++) {
        below[static_cast<size_t>(n) + 1] = below[static_cast<size_t>(n)] + !composite[static_cast<size_t>(n)];
        for (int64_t j = int64_t{n} * n; !composite[static_cast<size_t>(n)] && j < limit; j += n)
            composite[static_cast<size_t>(j)] = true;
    }
    for (const int32_t n : {1 << 17, 1 << 18, 1 << 19, 1 << 20})
        EXPECT_EQ(primes_below(n), below[static_cast<size_t>(n)]) << "n = " << n;
    EXPECT_EQ(below[DEEP_SIEVE_FLOOR + 1], 9592);
    EXPECT_EQ(DEEP_PRIMES_BELOW_BLOCK, below[SCAN_BLOCK] - below[DEEP_SIEVE_FLOOR + 1]);
    EXPECT_EQ(primes_below(12345), 0);
}

// The buckets of a pass that generates its large primes at each placement
// are sized by most_primes_up_to(bound): never below the count of primes up
// to any bound the deeper sieve may take (checked every 4096 up to 2^26 by
// a sieve of Eratosthenes over the odd numbers), and close above it.
TEST(FastScan, BucketSizingHoldsThePrimesUpToEveryBound)
{
    constexpr int64_t limit = DEEP_SIEVE_CEILING;
    std::vector<uint8_t> odd_composite(static_cast<size_t>(limit / 2) + 1);  // entry i: 2i + 1
    for (int64_t d = 3; d * d <= limit; d += 2)
        if (!odd_composite[static_cast<size_t>(d / 2)])
            for (int64_t j = d * d; j <= limit; j += 2 * d)
                odd_composite[static_cast<size_t>(j / 2)] = 1;
    int64_t count = 1;  // the prime 2
    int32_t failures = 0;
    for (int64_t x = 3; x <= limit && failures < 5; x += 2) {
        count += !odd_composite[static_cast<size_t>(x / 2)];
        if ((x + 1) % 4096 != 0)
            continue;
        const int32_t most = most_primes_up_to(x + 1);
        if (most < count || most > count + count / 50) {
            ADD_FAILURE() << "x = " << x + 1 << ": " << count << " primes, sized for " << most;
            failures++;
        }
    }
    EXPECT_EQ(count, DEEP_PRIME_CAPACITY);
    EXPECT_EQ(most_primes_up_to(limit), DEEP_PRIME_CAPACITY);
}

}  // namespace
