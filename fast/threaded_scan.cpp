// The threaded scan of a pass: the committer's side.  The pass [first, last]
// is cut into stretches (fast/stretch_schedule.h); the crew's workers take
// them in increasing order, each walking its stretches with the block walk
// into slots of its own, and the calling thread (the committer) takes the
// slots back in the same order and writes what the one-worker scan writes:
// the result lines, each before every status line above it, and the status
// lines at the multiples of the period.  A status line for m is written
// only when every stretch below m has been committed, so it still means
// "every candidate below it has been decided".
//
// The committer walks the one-worker scan's segments again over the hits of
// the committed stretches, so that the result lines, the status lines and
// the run hooks' watermark calls come exactly as with one worker.  While it
// waits for a stretch it calls the waiting hook about every tenth of a
// second, so that a stop or a progress line never waits for a long stretch
// of large candidates.
//
// The pass's deeper sieve goes at most to SHARED_DEEP_SIEVE_CEILING: every
// worker fills buckets of its own, and deeper ones no longer fit a core's
// cache once several workers share the machine's.
#include "fast/threaded_scan.h"

#include <chrono>
#include <mutex>

#include "fast/block_walk.h"
#include "fast/engine_table.h"
#include "fast/scan_crew.h"
#include "fast/stretch_schedule.h"
#include "state/run_hooks.h"
#include "state/search_state.h"

namespace {

// How long the committer waits for a stretch before it calls the waiting
// hook.
constexpr std::chrono::milliseconds HOOK_WAIT{100};

// The one-worker scan's walk of the pass, replayed over the committed hits.
struct committed_walk {
    block_walk walk;
    bool lines_past_m;  // result lines of the open segment written, above walk.m
};

void write_hit(const stretch_slot& slot, int32_t i)
{
    half_multiplier = slot.hit_multipliers[i];
    report_verdict(static_cast<divisor_verdict>(slot.hit_verdicts[i]));
}

// Writes the stretch's result lines and walks every segment that ends by
// its decided end; the hits of a segment still open (it ends in a later
// stretch) are written too, as nothing of the walk comes between them and
// the hits after them.
void commit_stretch(const stretch_slot& slot, committed_walk& committed)
{
    block_walk& walk = committed.walk;
    int32_t i = 0;
    while (walk.positions_left > 0) {
        const int64_t end = segment_end(walk);
        if (end > slot.decided_end)
            break;
        for (; i < slot.hit_count && slot.hit_multipliers[i] < end; i++)
            write_hit(slot, i);
        finish_segment(walk);
        committed.lines_past_m = false;
    }
    for (; i < slot.hit_count; i++) {
        write_hit(slot, i);
        committed.lines_past_m = true;
    }
}

// Decides and commits what the slot's worker left of its stretch.
void commit_rest(scan_crew& crew, const stretch_slot& slot, committed_walk& committed)
{
    stretch_slot& own = crew.own_slot;
    own.end = slot.end;
    for (int64_t from = slot.decided_end; from < slot.end; from = own.decided_end) {
        own.begin = from;
        decide_stretch(crew, crew.own_member, own, slot.end);
        commit_stretch(own, committed);
    }
}

// Waits until the slot's stretch is decided.  A stretch of large candidates
// can take its worker many seconds; meanwhile the waiting hook is called
// every HOOK_WAIT with the watermark reached, so that a stop asked for, a
// checkpoint or a progress line due is dealt with at once.  Not while
// result lines above the watermark are written: a checkpoint saved then
// would count them in the results file's length, and a resume from the
// watermark would store them again.
void await_stretch(scan_crew& crew, const stretch_slot& slot, const committed_walk& committed)
{
    std::unique_lock<std::mutex> hold(crew.lock);
    const auto decided = [&] { return slot.decided; };
    while (!crew.stretch_decided.wait_for(hold, HOOK_WAIT, decided)) {
        if (scan_waiting_hook == nullptr || committed.lines_past_m)
            continue;
        hold.unlock();
        scan_waiting_hook(committed.walk.m);
        hold.lock();
    }
}

// The stretch length of the pass for the crew, whose engine decides
// `group` survivors side by side.
int64_t stretch_length_of_pass(const scan_crew& crew, const pass_words& words, int32_t group)
{
    const int64_t positions = words.last_half_multiplier + 1 - words.first_half_multiplier;
    const int64_t wanted = STRETCHES_PER_WORKER * crew.worker_count;
    return crew.short_stretches
               ? (positions + wanted - 1) / wanted
               : stretch_length_for(positions, crew.worker_count, largest_candidate_words(words), group);
}

// Hands the pass of `count` stretches of `length` out to the workers, whose
// engine decides `group` survivors side by side.
void hand_out_pass(scan_crew& crew, int64_t length, int64_t count, int32_t group)
{
    const int64_t blocks_worth_a_placement =
        crew.short_stretches ? 4 : crew_pass.stride_count / PRIMES_PER_BLOCK_MARKING;
    {
        std::lock_guard<std::mutex> hold(crew.lock);
        lay_out_ring(crew, length);
        crew.pass_serial++;
        crew.blocks_worth_a_placement = blocks_worth_a_placement;
        crew.group = group;
        crew.pass_first = crew_pass.words.first_half_multiplier;
        crew.pass_end = crew_pass.words.last_half_multiplier + 1;
        crew.stretch_length = length;
        crew.stretch_count = count;
        crew.next_stretch = 0;
        crew.committed = 0;
    }
    crew.work_ready.notify_all();
}

}  // namespace

fast_scan_result threaded_scan_pass(const pass_words& words, int64_t report_interval, int32_t group)
{
    scan_crew& crew = *active_crew;
    // The stretches depend on the pass's words only, the deeper sieve's
    // bound on the placements they cost.
    const int64_t first = words.first_half_multiplier;
    const int64_t end = words.last_half_multiplier + 1;
    const pass_engine* engine = engine_for_pass(words);
    if (engine == nullptr)
        return FAST_SCAN_NOT_TAKEN;
    if (group == ENGINE_GROUP_SIZE)
        group = engine_group(*engine, words);
    const int64_t length = stretch_length_of_pass(crew, words, group);
    const int64_t count = (end - first + length - 1) / length;
    const int64_t placements =
        runs_of_pass(count, ring_length(crew, length), crew.worker_count, length);
    if (!begin_fast_pass(crew_pass, words, CHOSEN_SHARED_DEEP_SIEVE_BOUND, placements))
        return FAST_SCAN_NOT_TAKEN;
    if (!ready_crew(crew))
        return FAST_SCAN_NO_MEMORY;
    committed_walk committed = {start_block_walk(first, first, end, report_interval), false};
    hand_out_pass(crew, length, count, group);

    for (int64_t index = 0; index < count; index++) {
        stretch_slot& slot = crew.slots[index % crew.slot_count];
        await_stretch(crew, slot, committed);
        commit_stretch(slot, committed);
        commit_rest(crew, slot, committed);
        {
            std::lock_guard<std::mutex> hold(crew.lock);
            slot.decided = false;
            crew.committed = index + 1;
        }
        // One slot freed: one more stretch for one worker.
        crew.work_ready.notify_one();
    }
    {
        std::lock_guard<std::mutex> hold(crew.lock);
        crew.stretch_count = 0;
    }
    half_multiplier = end;
    exponent++;
    limb_count = pass_limb_count;
    return FAST_SCAN_DONE;
}
