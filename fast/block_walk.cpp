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

int32_t engine_group(const pass_engine& engine, const pass_words& words)
{
    return engine.group_size != nullptr ? engine.group_size(words) : 1;
}

namespace {

int32_t entry_words(const fast_pass& pass, const scan_worker& worker, int32_t entry)
{
    uint64_t q[CANDIDATE_BUFFER_WORDS];
    return build_candidate_words(pass.words, worker.batch_multipliers[entry], q);
}

// The end of the run of batch entries from `first` whose candidates have
// as many words as its own (the count never falls as m rises).
int32_t run_end(const fast_pass& pass, const scan_worker& worker, int32_t first, int32_t count)
{
    const int32_t words = entry_words(pass, worker, first);
    if (entry_words(pass, worker, count - 1) == words)
        return count;
    int32_t low = first, high = count - 1;  // words at low, more at high
    while (high - low > 1) {
        const int32_t middle = low + (high - low) / 2;
        if (entry_words(pass, worker, middle) == words)
            low = middle;
        else
            high = middle;
    }
    return high;
}

// Decides the batch entries [first, end) of one word count.  Where the
// last group holds at least PADDED_GROUP_LEAST entries short of a whole one
// and a whole one ends within the batch's slack, its idle lanes repeat the
// run's last survivor; the entries after the run that they cover are
// restored, and decided with the next run.
void decide_run(const fast_pass& pass, scan_worker& worker, int32_t group, int32_t first, int32_t end)
{
    const int32_t short_of_group = (end - first) % group;
    const int32_t padded = end + group - short_of_group;
    if (short_of_group < PADDED_GROUP_LEAST || padded - end > BATCH_SLACK ||
        padded > BATCH_CAPACITY + BATCH_SLACK) {
        decide_entries(pass, worker, first, end);
        return;
    }
    int64_t covered[BATCH_SLACK];
    const int32_t kept = padded - end;
    for (int32_t i = 0; i < kept; i++) {
        covered[i] = worker.batch_multipliers[end + i];
        worker.batch_multipliers[end + i] = worker.batch_multipliers[end - 1];
    }
    decide_entries(pass, worker, first, padded);
    for (int32_t i = 0; i < kept; i++)
        worker.batch_multipliers[end + i] = covered[i];
}

// Decides the batch's entries [0, count): in one call where the engine has
// no groups; else run by run of one word count, as the engine cuts them
// anyway, each run's last group padded to a whole one where that pays.
void decide_in_groups(const fast_pass& pass, scan_worker& worker, int32_t group, int32_t count)
{
    if (group == 1) {
        decide_entries(pass, worker, 0, count);
        return;
    }
    for (int32_t first = 0; first < count;) {
        const int32_t end = run_end(pass, worker, first, count);
        decide_run(pass, worker, group, first, end);
        first = end;
    }
}

}  // namespace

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
    decide_in_groups(pass, worker, group, count);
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
