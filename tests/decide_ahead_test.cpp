// The fast scans decide survivors ahead of their status lines, in whole
// groups that may reach past several of them (and, with several workers,
// past the stretches of a worker's run), and must still write everything at
// the reference scan's points.  At every call of the watermark hook (where a
// stop request saves the checkpoint and ends the run) the standard output
// and the results file hold exactly what the reference has written below
// that watermark, and a run resumed from it writes exactly the rest; a
// results file that fails at any hit ends the run with the reference's
// output up to that hit.  Passes with hits just before and just after status
// points, status lines every position or every few, and groups from 3 to a
// whole batch, forced on small candidates and the engine's own on the wide
// IFMA kernels; a last group short of a whole one decided with idle lanes,
// also where the candidates' word count changes inside a batch.  Each with
// one worker and with a crew of three on short stretches.
#include "fast/fast_scan.h"
#include "fast/threaded_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_setup.h"
#include "fast/block_sieve.h"
#include "fast/block_walk.h"
#include "fast/scan_crew.h"
#include "state/interface_texts.h"
#include "pass_setup.h"
#include "search/candidate_search.h"
#include "state/run_hooks.h"
#include "state/search_state.h"
#include "test_support.h"

namespace {

struct pass_row {
    std::string why;
    int32_t p, e;
    int64_t lo, hi, interval;
    int32_t group;  // ENGINE_GROUP_SIZE: the engine's own
};

std::vector<pass_row> pass_rows()
{
    std::vector<pass_row> rows;
    // p = 3, e = 6 has hits at m = 1239 and 1383.  The periods put them at
    // the first position of their status periods (3, 7), at the last (5,
    // 10, 31; 1383 inside for all but 3), or at every position (0, 1);
    // the groups end batches inside periods (3), span some (8) or many (64).
    for (const int64_t interval : {0, 1, 3, 5, 7, 10, 31})
        for (const int32_t group : {3, 8, 64})
            rows.push_back({"period " + std::to_string(interval) + ", groups of " + std::to_string(group),
                            3, 6, 1000, 1599, interval, group});
    // From the number 1, which no group counts, to the hit at m = 260 of
    // p = 3, e = 5: the first of its period (4), the last (9).
    rows.push_back({"from m = 0, the hit first in its period", 3, 5, 0, 599, 4, 8});
    rows.push_back({"from m = 0, the hit last in its period", 3, 5, 0, 599, 9, 8});
    rows.push_back({"a whole batch a group, period 100", 3, 6, 0, 3000, 100, BATCH_CAPACITY});
    // p = 3, e = 3 has a hit at m = 602999, here at the last position of the
    // first block and of a status period, and at the first of the second.
    rows.push_back({"a whole batch a group, the hit at a block's end", 3, 3, 602999 - SCAN_BLOCK + 1,
                    602999 + 1500, 1000, BATCH_CAPACITY});
    rows.push_back(
        {"groups of 8, the hit at a block's start", 3, 3, 602999 - SCAN_BLOCK, 602999 + 1500, 1000, 8});
    rows.push_back({"p = 2, the hit at m = 104694 last in its period", 2, 4, 104000, 105000, 104695, 8});
    rows.push_back({"p = 2, the hit at m = 104694 first in its period", 2, 4, 104000, 105000, 104694, 8});
    // p = 98083343, e = 6 from m = 1: the survivors 4 (a hit) and 5 of 3
    // words, then 9 (a hit) of 4 words.  The run of 3 words ends in a group
    // with idle lanes that stand in for the survivors after it.
    for (const int64_t interval : {0, 5})
        for (const int32_t group : {3, 8})
            rows.push_back({"the hit first of its word count, period " + std::to_string(interval) + ", groups of " +
                                std::to_string(group),
                            98083343, 6, 1, 40, interval, group});
#ifdef TOLVANE_HAVE_GMP
    // 11 words, the hit at m = 12: the GMP engine's groups of eight where
    // the processor has the wide IFMA kernels.
    for (const int64_t interval : {0, 5, 12, 13})
        rows.push_back({"11 words, period " + std::to_string(interval), 2000006923, 20, 0, 60, interval,
                        ENGINE_GROUP_SIZE});
#endif
    return rows;
}

// A row scanned by the one-worker scan with the row's group, or by a crew of
// three workers on short stretches with the engine's.
struct scan_case {
    pass_row row;
    bool threaded;
    std::string why() const { return row.why + (threaded ? ", three workers" : ", one worker"); }
};

std::vector<scan_case> scan_cases()
{
    std::vector<scan_case> cases;
    // A crew decides in the engine's groups: rows that differ in the forced
    // group alone are one row for it.
    for (const bool threaded : {false, true})
        for (const pass_row& row : pass_rows())
            if (!threaded || (row.group != 3 && row.group != 64))
                cases.push_back({row, threaded});
    return cases;
}

// Runs the scan of the pass set up; a crew of three is started for the
// threaded one.
bool run_fast_scan(bool threaded, int32_t group, int64_t interval)
{
    if (!threaded)
        return fast_scan_pass(current_pass_words(), interval, CHOSEN_DEEP_SIEVE_BOUND, group) == FAST_SCAN_DONE;
    return start_scan_crew(3, STRETCH_HIT_CAPACITY, true) &&
           threaded_scan_pass(current_pass_words(), interval) == FAST_SCAN_DONE;
}

pass_scan fast_scan(bool threaded, int32_t group)
{
    return [threaded, group](int64_t interval) { return run_fast_scan(threaded, group, interval); };
}

bool reference_scan(int64_t interval)
{
    scan_candidates(interval);
    return true;
}

// What a stop at a watermark call would save: the watermark, and how much
// of the standard output and the results file was written by then.
struct watermark_call {
    int64_t watermark;
    size_t output_length, results_length;
};
std::vector<watermark_call> watermark_calls;

size_t written_length(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
}

void record_watermark(int64_t watermark)
{
    std::fflush(stdout);
    std::fflush(results_file);
    watermark_calls.push_back({watermark, written_length(1), written_length(fileno(results_file))});
}

// The pieces of an output (result lines to their line feed, status lines to
// their carriage return) with the half-multiplier each belongs to: a result
// line's m, and m for the status line written after m.
struct output_piece {
    int64_t m;
    size_t end;  // where it ends in the output
};

std::vector<output_piece> pieces_of(const std::string& output)
{
    std::vector<output_piece> pieces;
    size_t start = 0;
    for (size_t end; (end = output.find_first_of("\r\n", start)) != std::string::npos; start = end + 1) {
        const std::string piece = output.substr(start, end - start);
        long long multiplier = 0;
        if (output[end] == '\n') {
            EXPECT_EQ(std::sscanf(piece.c_str() + piece.find("divisor "), "divisor %lld", &multiplier), 1) << piece;
            pieces.push_back({multiplier / 2, end + 1});
        } else {
            EXPECT_EQ(std::sscanf(piece.c_str(), "Exponent = %*d, Multiplier = %lld", &multiplier), 1) << piece;
            pieces.push_back({multiplier / 2 - 1, end + 1});
        }
    }
    EXPECT_EQ(start, output.size());
    return pieces;
}

// The length of what the reference writes for the half-multipliers below w.
size_t length_below(const std::vector<output_piece>& pieces, int64_t w)
{
    size_t length = 0;
    for (const output_piece& piece : pieces)
        if (piece.m < w)
            length = piece.end;
    return length;
}

// Whether a hit lies within two status periods (or 16 positions) of w:
// the resumes that may lose or repeat it.
bool hit_near(const std::vector<output_piece>& hits, int64_t w, int64_t interval)
{
    const int64_t span = interval > 8 ? 2 * interval : 16;
    for (const output_piece& hit : hits)
        if (hit.m >= w - span && hit.m < w + span)
            return true;
    return false;
}

class DecideAhead : public ::testing::Test {
protected:
    void TearDown() override
    {
        scan_watermark_hook = nullptr;
        stop_scan_crew();
    }
};

// At every watermark call the output and the results file hold the
// reference's lines below the watermark, no more and no fewer, and the run
// resumed at one near a hit writes the rest; the rows hold hits just before
// and just after status points.
TEST_F(DecideAhead, EveryWatermarkSeesTheReferencesOutputBelowIt)
{
    bool hit_before_status = false, hit_after_status = false;
    for (const scan_case& c : scan_cases()) {
        const pass_row& r = c.row;
        const bool threaded = c.threaded;
        SCOPED_TRACE(c.why());
        const pass_outcome reference = run_pass(r.p, r.e, r.lo, r.hi, r.interval, reference_scan);
        watermark_calls.clear();
        scan_watermark_hook = record_watermark;
        const pass_outcome fast = run_pass(r.p, r.e, r.lo, r.hi, r.interval, fast_scan(threaded, r.group));
        scan_watermark_hook = nullptr;
        ASSERT_TRUE(fast.taken);
        EXPECT_EQ(fast.output, reference.output);
        EXPECT_EQ(fast.results, reference.results);
        const std::vector<output_piece> output_pieces = pieces_of(reference.output);
        const std::vector<output_piece> result_pieces = pieces_of(reference.results);
        ASSERT_FALSE(result_pieces.empty());
        for (const output_piece& hit : result_pieces) {
            if (r.interval < 2)
                continue;
            hit_before_status = hit_before_status || (hit.m + 1) % r.interval == 0;
            hit_after_status = hit_after_status || (hit.m % r.interval == 0 && hit.m > r.lo);
        }
        ASSERT_FALSE(watermark_calls.empty());
        EXPECT_EQ(watermark_calls.back().watermark, r.hi + 1);
        const std::vector<watermark_call> calls = watermark_calls;
        for (const watermark_call& call : calls) {
            SCOPED_TRACE("watermark " + std::to_string(call.watermark));
            const size_t output_length = length_below(output_pieces, call.watermark);
            const size_t results_length = length_below(result_pieces, call.watermark);
            ASSERT_EQ(call.output_length, output_length);
            ASSERT_EQ(call.results_length, results_length);
            // A resume starts a pass anywhere, with one worker as with several
            // (the threaded scan's own tests start passes inside their range).
            if (threaded || call.watermark > r.hi || !hit_near(result_pieces, call.watermark, r.interval))
                continue;
            const pass_outcome resumed =
                run_pass(r.p, r.e, call.watermark, r.hi, r.interval, fast_scan(threaded, r.group));
            ASSERT_EQ(resumed.output, reference.output.substr(output_length));
            ASSERT_EQ(resumed.results, reference.results.substr(results_length));
        }
    }
    EXPECT_TRUE(hit_before_status);
    EXPECT_TRUE(hit_after_status);
}

// Lines routed before the results file fails; the one after them fails.
int32_t lines_before_failure = 0;

result_line_route fail_after_lines(const char*)
{
    if (lines_before_failure-- == 0) {
        std::fclose(results_file);
        results_file = std::fopen("/dev/full", "a");
    }
    return ROUTE_FILE_AND_SCREEN;
}

// Runs the fast scan of the row with standard output into dir/stdout and
// the results file failing at the line after `lines`; never returns.
[[noreturn]] void scan_with_failing_results_file(const pass_row& r, bool threaded, const scratch_directory& dir,
                                                 int32_t lines)
{
    set_up_pass(r.p, r.e, r.lo, r.hi);
    setup_sieve();
    results_file = std::fopen(dir.file("tolvane.dat").c_str(), "a");
    std::FILE* output = std::fopen(dir.file("stdout").c_str(), "w");
    std::fflush(stdout);
    dup2(fileno(output), 1);
    lines_before_failure = lines;
    result_line_hook = fail_after_lines;
    run_fast_scan(threaded, r.group, r.interval);
    std::exit(0);  // not reached: the failed line ends the run
}

// A results file that fails at any hit ends the run as the reference's
// does: everything up to that hit's line on the screen, in order, then the
// message; in the file every line before it, and nothing decided after it.
// (A process per hit: the rows of groups of 3 and 64 are left out.)
TEST_F(DecideAhead, FailedWriteAtEveryHitSeesTheReferencesOutput)
{
    for (const scan_case& c : scan_cases()) {
        const pass_row& r = c.row;
        const bool threaded = c.threaded;
        if (r.group == 3 || r.group == 64)
            continue;
        SCOPED_TRACE(c.why());
        const pass_outcome reference = run_pass(r.p, r.e, r.lo, r.hi, r.interval, reference_scan);
        const std::vector<output_piece> result_pieces = pieces_of(reference.results);
        for (size_t k = 0; k < result_pieces.size(); k++) {
            SCOPED_TRACE("failing at hit " + std::to_string(k));
            scratch_directory dir;
            EXPECT_EXIT(scan_with_failing_results_file(r, threaded, dir, static_cast<int32_t>(k)),
                        ::testing::ExitedWithCode(EXIT_RESULTS_FILE), "");
            const size_t line_start = k == 0 ? 0 : result_pieces[k - 1].end;
            const std::string line = reference.results.substr(line_start, result_pieces[k].end - line_start);
            const size_t line_end = reference.output.find(line) + line.size();
            ASSERT_EQ(dir.read("stdout"), reference.output.substr(0, line_end) + MESSAGE_CANNOT_WRITE_RESULTS);
            ASSERT_EQ(dir.read("tolvane.dat"), reference.results.substr(0, line_start));
        }
    }
}

// The pass and worker of the walk below; large, so not on the stack.
fast_pass walked_pass;
scan_worker walking_worker;

// The batch entries a worker's walk hands over, from the pass set up, in
// segments of at most segment_most positions and groups of `group`, until
// its take refuses the call numbered `refused` (none: -1); and the m it
// returns.
struct walk_taken {
    std::vector<int64_t> multipliers;
    int64_t reached;
};

walk_taken walk_refusing(int64_t interval, int32_t segment_most, int32_t group, int32_t refused)
{
    const int64_t first = walked_pass.words.first_half_multiplier;
    const int64_t end = walked_pass.words.last_half_multiplier + 1;
    place_worker(walked_pass, walking_worker, first);
    block_walk walk = start_block_walk(first, first, end, interval, segment_most);
    decided_batch batch;
    walk_taken taken;
    int32_t calls = 0;
    taken.reached = walk_blocks(
        walked_pass, walking_worker, walk, batch, group, end,
        [&](int32_t from, int32_t to) {
            if (calls++ == refused)
                return false;
            for (int32_t i = from; i < to; i++)
                taken.multipliers.push_back(walking_worker.batch_multipliers[i]);
            return true;
        },
        [](int64_t, bool) {});
    return taken;
}

// A worker's walk stopped by its take at any piece (a slot full of hits, a
// crew stopped) returns an m below which it has handed over every survivor
// and above which none: the committer decides the rest from there, so that
// no hit is lost or written twice.  Short segments, cut by status points
// too, and groups that reach past them put the pieces at every place in a
// segment.
TEST_F(DecideAhead, WalkStoppedAtAnyPieceHasHandedOverExactlyTheSurvivorsBelowIt)
{
    set_up_pass(3, 6, 1000, 1249);
    setup_sieve();
    ASSERT_TRUE(begin_fast_pass(walked_pass, current_pass_words()));
    ASSERT_TRUE(ready_worker(walked_pass, walking_worker));
    const std::vector<int64_t> all = walk_refusing(NO_STATUS_LINES, 1, 1, -1).multipliers;
    ASSERT_GT(all.size(), 16u);
    // Segments of at most three positions (a small hit capacity) and cut by
    // status points, and groups of 3 and 8.
    constexpr int32_t segment_most = 3;
    for (const int64_t interval : {NO_STATUS_LINES, int64_t{7}})
        for (const int32_t group : {3, 8}) {
            ASSERT_EQ(walk_refusing(interval, segment_most, group, -1).multipliers, all);
            for (int32_t refused = 0;; refused++) {
                SCOPED_TRACE("period " + std::to_string(interval) + ", groups of " + std::to_string(group) +
                             ", refused at call " + std::to_string(refused));
                const walk_taken taken = walk_refusing(interval, segment_most, group, refused);
                std::vector<int64_t> below;
                for (const int64_t m : all)
                    if (m < taken.reached)
                        below.push_back(m);
                ASSERT_EQ(taken.multipliers, below);
                if (taken.reached == walked_pass.words.last_half_multiplier + 1)
                    break;
            }
        }
}

}  // namespace
