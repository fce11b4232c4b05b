// The fast scan of a pass with one worker: the block walk over the whole
// pass, each segment's hits written in increasing m through the reference
// report_verdict, then its status line when one is due, then the watermark
// hook.  A stop at the watermark hook leaves the hits decided past it
// unwritten; the resumed run decides them again.
#include "fast/fast_scan.h"

#include "fast/block_walk.h"
#include "state/search_state.h"

namespace {

// The pass and the one worker of this scan; large, so not on the stack.
fast_pass scan_pass_constants;
scan_worker scan_main_worker;

}  // namespace

fast_scan_result fast_scan_pass(const pass_words& words, int64_t report_interval, int64_t deep_bound,
                                int32_t group)
{
    fast_pass& pass = scan_pass_constants;
    scan_worker& worker = scan_main_worker;
    if (!begin_fast_pass(pass, words, deep_bound))
        return FAST_SCAN_NOT_TAKEN;
    if (!ready_worker(pass, worker))
        return FAST_SCAN_NO_MEMORY;
    if (group == ENGINE_GROUP_SIZE)
        group = engine_group(*pass.engine, pass.words);

    const int64_t first = pass.words.first_half_multiplier;
    const int64_t end = pass.words.last_half_multiplier + 1;
    block_walk walk = start_block_walk(first, first, end, report_interval);
    decided_batch batch;
    place_worker(pass, worker, first);
    walk_blocks(
        pass, worker, walk, batch, group, end,
        [&](int32_t from, int32_t to) {
            report_batch(worker, from, to);
            return true;
        },
        report_segment_end);
    exponent++;
    limb_count = pass_limb_count;
    return FAST_SCAN_DONE;
}
