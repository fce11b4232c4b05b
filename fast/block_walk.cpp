// The walk of the fast scans over the blocks of a pass; see block_walk.h.
#include "fast/block_walk.h"

#include "search/candidate_search.h"
#include "search/status_points.h"
#include "state/run_hooks.h"
#include "state/search_state.h"

block_walk start_block_walk(int64_t pass_first, int64_t from, int64_t end, int64_t report_interval,
                            int32_t segment_most)
{
    block_walk walk;
    walk.m = from;
    walk.block_position = static_cast<int32_t>((from - pass_first) % SCAN_BLOCK);
    walk.positions_left = end - from;
    walk.report_interval = report_interval;
    walk.status_countdown =
        report_interval == NO_STATUS_LINES ? walk.positions_left : positions_to_status(from, report_interval);
    walk.segment_most = segment_most;
    return walk;
}

int64_t segment_end(const block_walk& walk)
{
    int64_t length = SCAN_BLOCK - walk.block_position;
    if (length > walk.segment_most)
        length = walk.segment_most;
    if (length > walk.status_countdown)
        length = walk.status_countdown;
    if (length > walk.positions_left)
        length = walk.positions_left;
    return walk.m + length;
}

bool advance_walk(block_walk& walk, int64_t end)
{
    const int64_t length = end - walk.m;
    walk.block_position = static_cast<int32_t>((walk.block_position + length) % SCAN_BLOCK);
    walk.positions_left -= length;
    walk.status_countdown -= length;
    walk.m = end;
    if (walk.status_countdown > 0 || walk.report_interval == NO_STATUS_LINES)
        return false;
    walk.status_countdown = status_period(walk.report_interval);
    return true;
}

void report_segment_end(int64_t end, bool status_due)
{
    half_multiplier = end;
    if (status_due)
        print_status_line();
    if (scan_watermark_hook != nullptr)
        scan_watermark_hook(end);
}

void finish_segment(block_walk& walk)
{
    const int64_t end = segment_end(walk);
    report_segment_end(end, advance_walk(walk, end));
}

int32_t engine_group(const fast_pass& pass)
{
    return pass.engine->group_size != nullptr ? pass.engine->group_size(pass.words) : 1;
}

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
    batch = {worker.block_multiplier, count, 0, decided_end};
}

int32_t entries_below(const scan_worker& worker, const decided_batch& batch, int32_t end)
{
    const int64_t end_multiplier = worker.block_multiplier + end;
    int32_t last = batch.taken;
    while (last < batch.count && worker.batch_multipliers[last] < end_multiplier)
        last++;
    return last;
}

void batch_from(const scan_worker& worker, int32_t position, decided_batch& batch)
{
    if (batch.block_multiplier != worker.block_multiplier || batch.decided_end <= position) {
        batch = {worker.block_multiplier, 0, 0, position};
        return;
    }
    batch.taken = entries_below(worker, batch, position);
}
