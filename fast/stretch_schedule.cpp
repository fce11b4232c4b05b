// The scheduling of a threaded pass's stretches; see stretch_schedule.h.
#include "fast/stretch_schedule.h"

#include <cmath>

#include "fast/block_sieve.h"

namespace {

// A worker takes at most 1 / (RUN_SHARE workers) of the stretches left.
constexpr int64_t RUN_SHARE = 2;

// About the share of a threaded pass's positions that survive its sieve,
// from above: by Mertens' theorem the candidates with no prime factor up to
// B are about e^-gamma / ln B of all, here with B the shared deeper
// sieve's ceiling and without the factors of the primes 2 and 3, which
// divide no candidate.  (A shallower sieve leaves more; the quarter of the
// positions struck for odd p leaves fewer.)
double survivor_share()
{
    const double euler_gamma = 0.57721566490153286;
    return 3 * std::exp(-euler_gamma) / std::log(static_cast<double>(SHARED_DEEP_SIEVE_CEILING));
}

// The shortest stretch of an engine that decides `group` survivors side by
// side: about half a group of survivors, so that a short pass of large
// candidates still gives each worker groups to decide rather than a
// survivor or two, and none of them many more than a group.
int64_t shortest_for_group(int32_t group)
{
    return group > 1 ? static_cast<int64_t>(std::ceil(group / (2 * survivor_share()))) : 1;
}

}  // namespace

// Stretches of whole blocks for long passes, shorter ones for short passes,
// but never so short that marking the block a stretch starts (one block,
// whatever its length) outweighs its tests: a test of a w-word candidate
// costs about w^3 times one of two words, which is worth about an eighth
// of a block's marking per candidate, so a stretch keeps at least
// SCAN_BLOCK / w^3 positions.  Where one test outweighs many markings
// (w^3 > SCAN_BLOCK) the pass is cut finer still, down to one position per
// stretch, so that its few tests spread over the workers one by one, or
// group by group where the engine decides a group side by side.  The
// workers take runs of consecutive stretches, so that short stretches cost
// few placements.  A stretch shorter than a block is a power-of-two share
// of one, so that the stretches tile the blocks and a run can end where a
// block ends.
int64_t stretch_length_for(int64_t positions, int32_t workers, int32_t words, int32_t group)
{
    const int64_t cube = static_cast<int64_t>(words) * words * words;
    const int64_t weight = cube > SCAN_BLOCK ? cube / SCAN_BLOCK : 1;
    const int64_t wanted = STRETCHES_PER_WORKER * workers * weight;
    int64_t length = (positions + wanted - 1) / wanted;
    int64_t shortest = SCAN_BLOCK / cube > 1 ? SCAN_BLOCK / cube : 1;
    if (shortest < shortest_for_group(group))
        shortest = shortest_for_group(group);
    if (length < shortest)
        length = shortest;
    if (2 * length >= SCAN_BLOCK && positions > SCAN_BLOCK) {
        int64_t blocks = (length + SCAN_BLOCK / 2) / SCAN_BLOCK;
        if (blocks > STRETCH_MAX_BLOCKS)
            blocks = STRETCH_MAX_BLOCKS;
        length = (blocks > 1 ? blocks : 1) * SCAN_BLOCK;
    } else if (length < SCAN_BLOCK) {
        int64_t fraction = SCAN_BLOCK;
        while (fraction / 2 >= length)
            fraction /= 2;
        length = fraction;
    }
    return length;
}

// The stretches a worker takes at once: a share of those
// left that shrinks as the pass nears its end, and of the ring, so that
// every worker finds stretches in it.  The worker places itself once for
// the run and marks its way through it, block by block of the one-worker
// scan's blocks; so a run of stretches shorter than a block that reaches
// past a block's end is cut back to it, and the next run starts a block
// of its own instead of marking this one again.  The last runs are single
// stretches, so the workers finish close together.
int64_t run_length(int64_t first, int64_t left, int64_t room, int32_t slot_count,
                   int32_t workers, int64_t stretch_length)
{
    const int64_t share = RUN_SHARE * workers;
    int64_t run = left / share;
    if (run > slot_count / share)
        run = slot_count / share;
    if (run > room)
        run = room;
    if (run < left && stretch_length < SCAN_BLOCK && SCAN_BLOCK % stretch_length == 0) {
        const int64_t per_block = SCAN_BLOCK / stretch_length;
        const int64_t block_end = (first + run) / per_block * per_block;
        if (block_end > first)
            run = block_end - first;
    }
    return run > 1 ? run : 1;
}

// The placements of a pass of `count` stretches, about one per run, as the
// workers would take them with the ring free.  While a run is held to its
// share of the ring (a pass of whole-block stretches with more than a
// share's worth left), every run has that same length, so those runs are
// counted in one step; only the shrinking runs of the pass's end are
// walked.  So the count costs nothing however long the pass: a pass of the
// default limit has some 10^11 stretches.
int64_t runs_of_pass(int64_t count, int32_t slot_count, int32_t workers, int64_t stretch_length)
{
    const int64_t share = RUN_SHARE * workers;
    const int64_t ring_run = slot_count / share;
    int64_t runs = 0;
    int64_t taken = 0;
    if (stretch_length >= SCAN_BLOCK && ring_run >= 1 && count >= share * ring_run) {
        const int64_t held = (count - share * ring_run) / ring_run + 1;
        runs = held;
        taken = held * ring_run;
    }
    for (; taken < count; runs++)
        taken += run_length(taken, count - taken, slot_count, slot_count, workers, stretch_length);
    return runs;
}
