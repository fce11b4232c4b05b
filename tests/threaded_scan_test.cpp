// The threaded scan against the one-worker fast scan, one pass at a time in
// this process: the same standard output (result and status lines and the
// watermark hook's calls, in order), the same results file and the same
// state after the pass, for
// several worker counts, with slots so small that the committer must
// finish stretches full of hits itself, and with rings so short that a pass
// wraps them many times while one worker is held back.
#include "fast/threaded_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "engine_setup.h"
#include "fast/fast_scan.h"
#include "fast/scan_crew.h"
#include "pass_setup.h"
#include "search/candidate_search.h"
#include "state/run_hooks.h"
#include "state/search_state.h"
#include "test_support.h"

namespace {

bool one_worker_scan(int64_t interval) { return fast_scan_pass(current_pass_words(), interval) == FAST_SCAN_DONE; }
bool threaded_scan(int64_t interval) { return threaded_scan_pass(current_pass_words(), interval) == FAST_SCAN_DONE; }

// The threaded scan deciding in groups of `group`.
pass_scan threaded_scan_in_groups(int32_t group)
{
    return [group](int64_t interval) {
        return threaded_scan_pass(current_pass_words(), interval, group) == FAST_SCAN_DONE;
    };
}

// A pass of the tables below: why it is there, p, e, the half-multipliers
// [lo, hi] and the status-line period.
struct pass_case {
    const char* why;
    int32_t p, e;
    int64_t lo, hi, interval;
};

// The watermark hook of the run modes, here writing each watermark into the
// output, so that the comparisons see its calls too, in their place among
// the lines.
void print_watermark(int64_t watermark) { std::printf("watermark %lld\n", static_cast<long long>(watermark)); }

class ThreadedScan : public ::testing::Test {
protected:
    void SetUp() override { scan_watermark_hook = print_watermark; }
    void TearDown() override
    {
        scan_watermark_hook = nullptr;
        stop_scan_crew();
        stretch_start_hook = nullptr;  // with no worker left to call it
    }
};

TEST_F(ThreadedScan, SamePassAsOneWorker)
{
    // Hits in every engine and word count, status lines at several periods
    // (0: after every position), passes of one candidate, more workers than
    // candidates, and ends inside a block.
    struct row {
        const char* why;
        int32_t p, e;
        int64_t lo, hi, interval;
        int32_t least_hits;
    };
    static const row rows[] = {
        {"64-bit, p = 2, hits of both kinds", 2, 11, 0, 10000, 1000, 5},
        {"64-bit, status lines every 7 positions", 2, 10, 0, 20000, 7, 3},
        {"64-bit, many blocks, ends inside one", 3, 9, 0, 600000, 100000, 3},
        {"64-bit, p = 5, a pattern prime, from the number 1", 5, 12, 0, 200000, 77777, 3},
        {"64-bit, status line after every position", 3, 9, 0, 3000, 0, 1},
        {"64-bit, p = 2, a pass that ends on its hit", 2, 4, 100000, 104694, 40000, 1},
        {"2 words, a hit", 13, 18, 8000, 9000, 100, 1},
        {"3 words, p = 2, a hit, deeper sieve over several blocks", 2, 124, 0, 300000, 50000, 1},
        {"2 words, a hit, p = 3", 3, 45, 269000, 270000, 250, 1},
        {"3 words, p = 2, a hit", 2, 124, 0, 2000, 1, 1},
        {"4 words, a hit", 3, 120, 0, 1000, 0, 1},
#ifdef TOLVANE_HAVE_GMP
        // Above 10 words only the GMP engine takes a pass.
        {"31 words, p = 2 digits, a hit", 2, 1944, 0, 40, 10, 1},
        {"107 words, p = 2 digits, a hit", 2, 6834, 70, 80, 0, 1},
        {"mpz_powm, 76 words", 3, 3040, 0, 12, 3, 0},
#endif
        {"one candidate: minimum above the maximum, status due", 3, 5, 99999, 10, 100000, 0},
        {"one candidate: the number 1 alone", 3, 5, 0, 0, 1, 0},
    };
    // Short stretches: many of them even in the short passes of cheap
    // tests, which the run itself cuts into few.
    struct crew {
        int32_t workers, hit_capacity;
        bool short_stretches;
    };
    static const crew crews[] = {{2, STRETCH_HIT_CAPACITY, true}, {3, STRETCH_HIT_CAPACITY, true},
                                 {8, STRETCH_HIT_CAPACITY, true}, {8, STRETCH_HIT_CAPACITY, false},
                                 {3, 1, true},  {8, 2, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        const pass_outcome one = run_pass(r.p, r.e, r.lo, r.hi, r.interval, one_worker_scan);
        ASSERT_TRUE(one.taken);
        // Counted in the results file: the output holds the watermarks too.
        EXPECT_GE(result_lines(one.results).size(), static_cast<size_t>(r.least_hits));
        for (const crew& c : crews) {
            SCOPED_TRACE(std::to_string(c.workers) + " workers, hit capacity " +
                         std::to_string(c.hit_capacity) + (c.short_stretches ? ", short stretches" : ""));
            ASSERT_TRUE(start_scan_crew(c.workers, c.hit_capacity, c.short_stretches));
            const pass_outcome threaded = run_pass(r.p, r.e, r.lo, r.hi, r.interval, threaded_scan);
            EXPECT_TRUE(threaded.taken);
            EXPECT_EQ(threaded.output, one.output);
            EXPECT_EQ(threaded.results, one.results);
            EXPECT_EQ(threaded.exponent, one.exponent);
            EXPECT_EQ(threaded.half_multiplier, one.half_multiplier);
            EXPECT_EQ(threaded.limb_count, one.limb_count);
        }
    }
}

// Groups forced on engines of none, and slots of one or two hits: a
// worker's walk stops at a full slot with survivors decided ahead past it,
// which the committer decides again and the worker's next stretch passes
// over; every hit is still written once, in order.
TEST_F(ThreadedScan, SlotsFullWithSurvivorsDecidedAheadPastThem)
{
    static const pass_case rows[] = {
        {"64-bit, p = 2, hits of both kinds", 2, 11, 0, 10000, 1000},
        {"2 words, a hit", 13, 18, 8000, 9000, 100},
        {"3 words, p = 2, a hit", 2, 124, 0, 2000, 1},
    };
    struct crew {
        int32_t workers, hit_capacity, group;
    };
    static const crew crews[] = {{3, 1, 8}, {4, 2, 64}};
    for (const pass_case& r : rows) {
        SCOPED_TRACE(r.why);
        const pass_outcome one = run_pass(r.p, r.e, r.lo, r.hi, r.interval, one_worker_scan);
        ASSERT_GE(result_lines(one.results).size(), 1u);
        for (const crew& c : crews) {
            SCOPED_TRACE(std::to_string(c.workers) + " workers, hit capacity " + std::to_string(c.hit_capacity) +
                         ", groups of " + std::to_string(c.group));
            ASSERT_TRUE(start_scan_crew(c.workers, c.hit_capacity, true));
            const pass_outcome threaded =
                run_pass(r.p, r.e, r.lo, r.hi, r.interval, threaded_scan_in_groups(c.group));
            EXPECT_EQ(threaded.output, one.output);
            EXPECT_EQ(threaded.results, one.results);
        }
    }
}

// One crew walks pass after pass, as in a run: nothing of a pass is left
// over for the next.
TEST_F(ThreadedScan, OneCrewForConsecutivePasses)
{
    ASSERT_TRUE(start_scan_crew(4));
    for (int32_t e = 5; e <= 8; e++) {
        SCOPED_TRACE(e);
        const pass_outcome one = run_pass(3, e, 0, 200000, 50000, one_worker_scan);
        const pass_outcome threaded = run_pass(3, e, 0, 200000, 50000, threaded_scan);
        EXPECT_EQ(threaded.output, one.output);
        EXPECT_EQ(threaded.results, one.results);
    }
}

// A worker held back on the stretch of the pass's first divisor while the
// others run ahead: they must stop a ring's length ahead of it and wait,
// and no slot may be taken again before the committer has written it.
struct held_stretch {
    std::mutex lock;
    std::condition_variable started;
    int64_t held_at = -1;  // a half-multiplier of the held stretch
    int64_t starts = 0;    // stretches started so far
};
held_stretch held;

// A slot taken again too early can leave the committer waiting for ever:
// ends the test process when a pass has not ended in time.
struct pass_deadline {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread watch;
    explicit pass_deadline(int seconds)
        : watch([this, seconds] {
              std::unique_lock<std::mutex> hold(lock);
              if (!ended.wait_for(hold, std::chrono::seconds(seconds), [this] { return done; })) {
                  std::fprintf(stderr, "A threaded pass did not end within %d s\n", seconds);
                  std::_Exit(1);
              }
          })
    {
    }
    ~pass_deadline()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        ended.notify_all();
        watch.join();
    }
};

void hold_back_a_stretch(int64_t first, int64_t end)
{
    std::unique_lock<std::mutex> hold(held.lock);
    held.starts++;
    held.started.notify_all();
    if (held.held_at < first || held.held_at >= end)
        return;
    held.held_at = -1;  // once per pass
    // Until the others have gone quiet, waiting for the ring to move on (a
    // bound of a second, in case they never do).
    for (int round = 0; round < 50; round++) {
        const int64_t seen = held.starts;
        held.started.wait_for(hold, std::chrono::milliseconds(20));
        if (held.starts == seen)
            break;
    }
}

// The half-multiplier of the first result line of a results file.
int64_t first_hit(const std::string& results)
{
    long long multiplier = -1;
    const size_t at = results.find(" has a divisor ");
    if (at != std::string::npos)
        std::sscanf(results.c_str() + at, " has a divisor %lld", &multiplier);
    return multiplier / 2;
}

TEST_F(ThreadedScan, RingWrappedManyTimesWithAWorkerHeldBack)
{
    static const pass_case rows[] = {
        {"64-bit, p = 2, hits of both kinds", 2, 11, 0, 10000, 1000},
        {"64-bit, many blocks", 3, 9, 0, 600000, 100000},
        {"2 words, a hit, from inside the range", 13, 18, 8000, 9000, 100},
    };
    // One full slot of hits per worker: rings of a few slots, against the
    // 16 or more stretches per worker of a pass.
    struct crew {
        int32_t workers, hit_capacity;
        bool short_stretches;
    };
    static const crew crews[] = {{2, STRETCH_HIT_CAPACITY, true}, {3, 1, true}, {4, STRETCH_HIT_CAPACITY, false}};
    stretch_start_hook = hold_back_a_stretch;
    for (const pass_case& r : rows) {
        SCOPED_TRACE(r.why);
        const pass_outcome one = run_pass(r.p, r.e, r.lo, r.hi, r.interval, one_worker_scan);
        ASSERT_GE(result_lines(one.results).size(), 1u);
        for (const crew& c : crews) {
            SCOPED_TRACE(std::to_string(c.workers) + " workers, hit capacity " +
                         std::to_string(c.hit_capacity) + (c.short_stretches ? ", short stretches" : ""));
            ASSERT_TRUE(start_scan_crew(c.workers, c.hit_capacity, c.short_stretches, 1));
            {
                std::lock_guard<std::mutex> hold(held.lock);
                held.held_at = first_hit(one.results);
                held.starts = 0;
            }
            pass_outcome threaded;
            {
                const pass_deadline deadline(20);
                threaded = run_pass(r.p, r.e, r.lo, r.hi, r.interval, threaded_scan);
            }
            EXPECT_EQ(held.held_at, -1) << "the stretch of the first divisor never started";
            EXPECT_EQ(threaded.output, one.output);
            EXPECT_EQ(threaded.results, one.results);
            EXPECT_EQ(threaded.half_multiplier, one.half_multiplier);
        }
    }
}

}  // namespace
