// The one walk of the fast scans over the blocks of a pass: its segments,
// the deciding of their survivors ahead in whole groups, and the status
// lines and watermark calls between them.  The one-worker scan walks the
// whole pass with it, writing as it goes; each worker of the threaded scan
// walks its stretches with it, keeping the hits; and the threaded scan's
// committer walks the same segments again over the kept hits, so that every
// line and every watermark call comes where the one-worker scan has it.
//
// A segment ends at the first of: its block's end, BATCH_CAPACITY positions
// (or a worker's hit capacity) after its start, the next status-line point,
// and the end of the walk.  The blocks are the one-worker scan's: SCAN_BLOCK
// positions each from the pass's first m.
//
// Survivors are decided ahead of the walk, in batches that may reach past a
// segment's end: where the engine decides a group of survivors side by side
// (the wide IFMA kernels' eight), a batch holds every survivor up to the end
// of the segment in hand and then those after it until their count is a
// whole number of groups, within the block, the walk's reach and
// BATCH_CAPACITY survivors.  So a status line waits at most for the rest of
// one group, and nothing is written ahead of its point: a hit decided ahead
// waits for the walk to reach its segment.
#pragma once

#include <cstdint>

#include "fast/block_sieve.h"

// The status-line period of a walk that cuts no segment at status points
// (a worker's: the committer writes the status lines).
constexpr int64_t NO_STATUS_LINES = -1;

// Where a walk is: the start of its next segment, and what is left.
struct block_walk {
    int64_t m;                 // the start of the next segment
    int32_t block_position;    // its position in its block
    int64_t positions_left;    // to the end of the walk
    int64_t status_countdown;  // positions up to and including the next status point
    int64_t report_interval;   // NO_STATUS_LINES: none
    int32_t segment_most;      // positions of a segment at most
};

// The walk of [from, end) of the pass that starts at pass_first, with
// status lines by report_interval, in segments of at most segment_most
// (<= BATCH_CAPACITY) positions.
block_walk start_block_walk(int64_t pass_first, int64_t from, int64_t end, int64_t report_interval,
                            int32_t segment_most = BATCH_CAPACITY);

// The end of the next segment.
int64_t segment_end(const block_walk& walk);

// Moves the walk on to `end`, the end of its next segment; returns whether
// a status line is due there.
bool advance_walk(block_walk& walk, int64_t end);

// What the one-worker scan does at the end of a segment whose result lines
// are written: half_multiplier to its end, the status line when one is due,
// then the watermark hook.
void report_segment_end(int64_t end, bool status_due);

// Moves the walk on over its next segment, whose result lines are written,
// and reports its end.
void finish_segment(block_walk& walk);

// The survivors of a worker's marked block decided so far: entries
// [taken, count) of its batch are decided and not yet taken, and every
// position of the block below decided_end is decided.  Tied to the block of
// block_multiplier; a batch of another block is empty.
struct decided_batch {
    int64_t block_multiplier = -1;
    int32_t count = 0;
    int32_t taken = 0;
    int32_t decided_end = 0;
};

// The group the engine decides side by side in the pass, 1 where it has
// none.
int32_t engine_group(const pass_engine& engine, const pass_words& words);

// A last group of survivors, short of a whole one, with at least this many
// is decided as a whole group, its idle lanes repeating its last survivor.
// A group with idle lanes costs about what a whole one does: on the largest
// candidates, where few survive a status period or a worker's run, less
// than two decided one at a time; on smaller ones more, but there a batch
// ends short of a whole group about once a block.
constexpr int32_t PADDED_GROUP_LEAST = 2;

// Walks the worker over the walk's segments from walk.m until the walk's
// end: marks each block as the walk enters it (the worker's marked block
// may already be the one over walk.m), decides the survivors ahead in
// groups of `group` up to `reach` (an m at or after the walk's end), and
// hands the decided entries of each segment to take(first, end) in
// increasing m, sometimes in two pieces.  take returns false, having taken
// nothing, to stop the walk; then walk_blocks returns the m below which
// every decided entry has been taken and above which none (the start of
// the piece).  After each segment
// whose entries are all taken, the walk moves on over it and
// segment_done(end, status line due) is called.  Returns the m reached.
template <typename Take, typename SegmentDone>
int64_t walk_blocks(const fast_pass& pass, scan_worker& worker, block_walk& walk, decided_batch& batch,
                    int32_t group, int64_t reach, Take take, SegmentDone segment_done);

// Decides the survivors from batch.decided_end on: every one below
// needed_end, then, while their count is no whole number of groups, the
// next ones below reach_end that the batch has room for; a last group still
// short of a whole one is padded (PADDED_GROUP_LEAST).  The number 1, which
// no engine tests, counts in no group.
void decide_ahead(const fast_pass& pass, scan_worker& worker, int32_t group, int32_t needed_end,
                  int32_t reach_end, decided_batch& batch);

// The entry past the batch's last one below block position `end`.
int32_t entries_below(const scan_worker& worker, const decided_batch& batch, int32_t end);

// Readies the batch for the walk at block position `position` of the
// worker's marked block: entries below it are passed over, and a batch of
// another block is emptied.
void batch_from(const scan_worker& worker, int32_t position, decided_batch& batch);

template <typename Take, typename SegmentDone>
int64_t walk_blocks(const fast_pass& pass, scan_worker& worker, block_walk& walk, decided_batch& batch,
                    int32_t group, int64_t reach, Take take, SegmentDone segment_done)
{
    while (walk.positions_left > 0) {
        if (worker.block_multiplier + walk.block_position != walk.m)
            mark_next_block(pass, worker);
        const int32_t position = walk.block_position;
        batch_from(worker, position, batch);
        const int64_t end = segment_end(walk);
        const int32_t end_position = position + static_cast<int32_t>(end - walk.m);
        if (batch.decided_end < end_position) {
            const int32_t decided_end = batch.decided_end;
            if (!take(batch.taken, batch.count))
                return worker.block_multiplier + position;
            batch.taken = batch.count;
            const int64_t reach_end = reach - worker.block_multiplier;
            decide_ahead(pass, worker, group, end_position,
                         reach_end < SCAN_BLOCK ? static_cast<int32_t>(reach_end) : SCAN_BLOCK, batch);
            const int32_t last = entries_below(worker, batch, end_position);
            if (!take(0, last))
                return worker.block_multiplier + decided_end;
            batch.taken = last;
        } else {
            const int32_t last = entries_below(worker, batch, end_position);
            if (!take(batch.taken, last))
                return walk.m;
            batch.taken = last;
        }
        segment_done(end, advance_walk(walk, end));
    }
    return walk.m;
}
