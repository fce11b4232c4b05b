// The fast scan of a pass with one worker: block after block, the positions
// walked in segments cut at every status-line point, at the block's end,
// BATCH_CAPACITY positions after the last cut and at the pass's end; after
// each segment its hits are written in increasing m through the reference
// report_verdict, then its status line when one is due, then the watermark
// hook is called.
//
// The survivors are decided ahead of the walk, in batches that may reach
// past a segment's end: where the engine decides a group of survivors side
// by side (the wide IFMA kernels' eight), a batch holds every survivor up to
// the end of the segment in hand and then those after it until their count
// is a whole number of groups, within the block, the pass and
// BATCH_CAPACITY survivors.  So a status line waits at most for the rest of
// one group, and nothing is written ahead of its point: a hit decided ahead
// waits for the walk to reach its segment.  A stop at the watermark hook
// leaves the hits decided past it unwritten; the resumed run decides them
// again.
//
// No 64-bit division is made per position: the positions left before the
// next status line and before the end of the pass are counted down.
#include "fast/fast_scan.h"

#include "fast/scan_context.h"
#include "search/candidate_search.h"
#include "state/run_hooks.h"
#include "state/search_state.h"

namespace {

// The pass and the one worker of this scan; large, so not on the stack.
fast_pass scan_pass_constants;
scan_worker scan_main_worker;

// Positions up to and including the next one after which a status line is
// due: the status line follows m when m + 1 is a multiple of the period, or
// every position when the period is 0.
int64_t positions_to_status(int64_t m, int64_t report_interval)
{
    if (report_interval == 0)
        return 1;
    return report_interval - m % report_interval;
}

// The worker's batch as the walk takes it: entries [written, count) are
// decided and their lines not yet written, and every position of the block
// below decided_end is decided.
struct decided_batch {
    int32_t count;
    int32_t written;
    int32_t decided_end;
};

// Decides the survivors from batch.decided_end on: every one below
// needed_end, then, while their count is no whole number of groups, the
// next ones below reach_end that the batch has room for.  The number 1,
// which no engine tests, counts in no group.
void decide_ahead(const fast_pass& pass, scan_worker& worker, int32_t group, int32_t needed_end,
                  int32_t reach_end, decided_batch& batch)
{
    const int32_t from = batch.decided_end;
    int32_t count = gather_survivors(worker, from, needed_end - from);
    int32_t decided_end = needed_end;
    const int32_t untested = count > 0 && is_number_one(worker.batch_multipliers[0]) ? 1 : 0;
    if ((count - untested) % group != 0) {
        int32_t ahead = reach_end - needed_end;
        if (ahead > BATCH_CAPACITY - count)
            ahead = BATCH_CAPACITY - count;
        const int32_t gathered = count + gather_survivors(worker, needed_end, ahead, count);
        const int32_t whole_groups = untested + (count - untested + group - 1) / group * group;
        if (gathered > whole_groups) {
            count = whole_groups;
            decided_end = static_cast<int32_t>(worker.batch_multipliers[count] - worker.block_multiplier);
        } else {
            count = gathered;
            decided_end = needed_end + ahead;
        }
    }
    decide_batch(pass, worker, count);
    batch = {count, 0, decided_end};
}

// Writes the lines of the batch's hits below block position `end`.
void write_hits_below(const scan_worker& worker, int32_t end, decided_batch& batch)
{
    const int64_t end_multiplier = worker.block_multiplier + end;
    int32_t last = batch.written;
    while (last < batch.count && worker.batch_multipliers[last] < end_multiplier)
        last++;
    report_batch(worker, batch.written, last);
    batch.written = last;
}

}  // namespace

fast_scan_result fast_scan_pass(int64_t report_interval, int64_t deep_bound, int32_t group)
{
    fast_pass& pass = scan_pass_constants;
    scan_worker& worker = scan_main_worker;
    if (!begin_fast_pass(pass, deep_bound))
        return FAST_SCAN_NOT_TAKEN;
    if (!ready_worker(pass, worker))
        return FAST_SCAN_NO_MEMORY;
    if (group == ENGINE_GROUP_SIZE)
        group = pass.engine->group_size != nullptr ? pass.engine->group_size(pass.words) : 1;

    const int64_t first = pass.words.first_half_multiplier;
    int64_t positions_left = pass.words.last_half_multiplier - first + 1;
    int64_t status_countdown = positions_to_status(first, report_interval);
    const int64_t status_period = report_interval == 0 ? 1 : report_interval;
    place_worker(pass, worker, first);
    for (;;) {
        mark_next_block(pass, worker);
        const int32_t reach_end =
            positions_left < SCAN_BLOCK ? static_cast<int32_t>(positions_left) : SCAN_BLOCK;
        decided_batch batch = {0, 0, 0};
        int32_t position = 0;
        while (position < SCAN_BLOCK) {
            int64_t length = SCAN_BLOCK - position;
            if (length > BATCH_CAPACITY)
                length = BATCH_CAPACITY;
            if (length > status_countdown)
                length = status_countdown;
            if (length > positions_left)
                length = positions_left;
            const int32_t segment_end = position + static_cast<int32_t>(length);
            if (batch.decided_end < segment_end) {
                write_hits_below(worker, batch.decided_end, batch);
                decide_ahead(pass, worker, group, segment_end, reach_end, batch);
            }
            write_hits_below(worker, segment_end, batch);
            position = segment_end;
            positions_left -= length;
            status_countdown -= length;
            half_multiplier = worker.block_multiplier + position;
            if (status_countdown == 0) {
                print_status_line();
                status_countdown = status_period;
            }
            if (scan_watermark_hook != nullptr)
                scan_watermark_hook(half_multiplier);
            if (positions_left == 0) {
                exponent++;
                limb_count = pass_limb_count;
                return FAST_SCAN_DONE;
            }
        }
    }
}
