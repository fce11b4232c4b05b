// The fast scan of a pass with one worker: block after block, batch after
// batch, the hits of every candidate before a status line written before it,
// in increasing m, through the reference report_verdict.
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

}  // namespace

fast_scan_result fast_scan_pass(int64_t report_interval, int64_t deep_bound)
{
    fast_pass& pass = scan_pass_constants;
    scan_worker& worker = scan_main_worker;
    if (!begin_fast_pass(pass, deep_bound))
        return FAST_SCAN_NOT_TAKEN;
    if (!ready_worker(pass, worker))
        return FAST_SCAN_NO_MEMORY;

    const int64_t first = pass.words.first_half_multiplier;
    int64_t positions_left = pass.words.last_half_multiplier - first + 1;
    int64_t status_countdown = positions_to_status(first, report_interval);
    const int64_t status_period = report_interval == 0 ? 1 : report_interval;
    place_worker(pass, worker, first);
    for (;;) {
        mark_next_block(pass, worker);
        int32_t position = 0;
        while (position < SCAN_BLOCK) {
            int64_t length = SCAN_BLOCK - position;
            if (length > BATCH_CAPACITY)
                length = BATCH_CAPACITY;
            if (length > status_countdown)
                length = status_countdown;
            if (length > positions_left)
                length = positions_left;
            const int32_t segment = static_cast<int32_t>(length);
            const int32_t count = gather_survivors(worker, position, segment);
            decide_batch(pass, worker, count);
            report_batch(worker, count);
            position += segment;
            positions_left -= segment;
            status_countdown -= segment;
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
