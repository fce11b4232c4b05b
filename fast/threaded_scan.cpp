// The threaded scan of a pass.  The pass [first, last] is cut into stretches
// of equal length; the workers take them in increasing order, each marking,
// gathering and deciding its stretch into a slot of its own, and the calling
// thread (the committer) takes the slots back in the same order and writes
// what the one-worker scan writes: the result lines, each before every
// status line above it, and the status lines at the multiples of the
// period.  A status line for m is written only when every stretch below m
// has been committed, so it still means "every candidate below it has been
// decided".
//
// The slots form a ring: a worker takes a stretch only while it lies less
// than a ring's length ahead of the oldest uncommitted one, so a slow
// stretch holds the others back by a bounded amount and no slot is reused
// before it is committed.  The hits of the ring share one pool, of
// SLOTS_PER_WORKER full slots per worker: a stretch of L positions holds at
// most L hits, so a pass of short stretches gets a longer ring (up to
// RING_PER_WORKER slots per worker) and its workers can run ahead over as
// many candidates as in a pass of long ones.
//
// A slot holds a bounded number of hits.  A stretch whose survivors could
// overflow it stops at a batch boundary, and the committer decides the rest
// itself with a worker of its own; so no hit is ever dropped, however many
// divisors a stretch holds.
//
// Stretch lengths: every pass is cut into about STRETCHES_PER_WORKER
// stretches per worker, whole blocks (up to STRETCH_MAX_BLOCKS) in long
// passes, down to a single position for the largest candidates, so that
// their few survivors still spread over every worker.  A worker takes a run
// of consecutive stretches at once, a share of those left (guided
// self-scheduling): it places itself (every sieve prime's first mark, and
// the deeper sieve's buckets) once per run and marks its way through it,
// and the runs shrink to single stretches towards the end of the pass, so
// the workers finish close together.  A worker whose marked block lies at
// or a little before its next stretch reuses it instead of placing itself
// again.
//
// The committer replays the one-worker scan's walk of batches and status
// points over the committed hits (segment_walk), so that the result lines,
// the status lines and the run hooks' watermark calls come exactly as with
// one worker.  While it waits for a stretch it calls the waiting hook about
// every tenth of a second, so that a stop or a progress line never waits
// for a long stretch of large candidates.
//
// The pass's deeper sieve goes at most to SHARED_DEEP_SIEVE_CEILING: every
// worker fills buckets of its own, and deeper ones no longer fit a core's
// cache once several workers share the machine's.
#include "fast/threaded_scan.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "fast/scan_context.h"
#include "search/candidate_search.h"
#include "state/run_hooks.h"
#include "state/search_state.h"

namespace {

constexpr int64_t STRETCH_MAX_BLOCKS = 8;
constexpr int64_t STRETCHES_PER_WORKER = 16;
// A worker takes at most 1 / (RUN_SHARE workers) of the stretches left.
constexpr int64_t RUN_SHARE = 2;
constexpr int32_t SLOTS_PER_WORKER = 32;
constexpr int32_t RING_PER_WORKER = 64;
// A placement costs about as much as marking one block per this many stride
// primes (measured: 14.6 ms against 0.42 ms for the 2.6 million primes of
// p = 3, e = 5000; 4.7 ms against 0.25 ms for 0.69 million at e = 100).
constexpr int64_t PRIMES_PER_BLOCK_MARKING = 75000;
// How long the committer waits for a stretch before it calls the waiting
// hook.
constexpr std::chrono::milliseconds HOOK_WAIT{100};

// One stretch [begin, end) of the pass as its worker decided it: the hits
// of [begin, decided_end) in increasing m.  decided_end < end when the hits
// could have overflowed the slot or the crew was stopped.
struct stretch_slot {
    int64_t begin;
    int64_t end;
    int64_t decided_end;
    int32_t hit_count;
    int32_t hit_capacity;
    bool decided;  // under the crew's lock
    int64_t* hit_multipliers;
    uint8_t* hit_verdicts;
};

// The workers, their threads and slots, allocated when the crew starts.
struct scan_crew {
    int32_t worker_count;
    int32_t hit_capacity;  // of a full slot
    bool short_stretches;
    int32_t pool_slots_per_worker;
    int32_t slots_allocated;
    size_t pool_size;      // hits in the pool of the ring
    // One allocation per worker: each reserves its engine arena, which
    // stays untouched (not resident) until a pass needs it.
    std::vector<std::unique_ptr<scan_worker>> workers;
    std::unique_ptr<scan_worker> own_worker;  // the committer's
    std::unique_ptr<stretch_slot[]> slots;
    stretch_slot own_slot;
    std::unique_ptr<int64_t[]> hit_multipliers;
    std::unique_ptr<uint8_t[]> hit_verdicts;
    std::vector<std::thread> threads;

    std::mutex lock;
    std::condition_variable work_ready;       // a stretch to take, or stop
    std::condition_variable stretch_decided;  // the oldest stretch is decided
    // The pass being walked, under the lock; no stretch between passes.
    int64_t pass_first = 0;
    int64_t pass_end = 0;
    int64_t stretch_length = 1;
    int64_t stretch_count = 0;
    int32_t slot_count = 1;  // the ring of this pass
    int64_t next_stretch = 0;
    int64_t committed = 0;
    int64_t pass_serial = 0;              // counts the passes; a block marked in another is stale
    int64_t blocks_worth_a_placement = 0; // marking this many blocks costs about one placement
    int64_t own_marked_serial = 0;
    bool stopping = false;
    std::atomic<bool> abandon{false};  // read between batches
};

// The pass constants of the crew: written by the committer before a pass
// is handed out, read-only while any stretch of it is out.
fast_pass crew_pass;
scan_crew* active_crew;

// Gives the slot hits [from, from + capacity) of the pool.
void attach_hits(scan_crew& crew, stretch_slot& slot, size_t from, int32_t capacity)
{
    slot.hit_multipliers = crew.hit_multipliers.get() + from;
    slot.hit_verdicts = crew.hit_verdicts.get() + from;
    slot.hit_capacity = capacity;
    slot.decided = false;
}

int32_t slot_hit_capacity(const scan_crew& crew, int64_t length)
{
    return length < crew.hit_capacity ? static_cast<int32_t>(length) : crew.hit_capacity;
}

// The slots of the ring of a pass of stretches of the given length.
int32_t ring_length(const scan_crew& crew, int64_t length)
{
    const size_t fit = crew.pool_size / static_cast<size_t>(slot_hit_capacity(crew, length));
    return fit < static_cast<size_t>(crew.slots_allocated) ? static_cast<int32_t>(fit)
                                                           : crew.slots_allocated;
}

// The ring of a pass of stretches of the given length.
void lay_out_ring(scan_crew& crew, int64_t length)
{
    const int32_t capacity = slot_hit_capacity(crew, length);
    crew.slot_count = ring_length(crew, length);
    for (int32_t i = 0; i < crew.slot_count; i++)
        attach_hits(crew, crew.slots[i], static_cast<size_t>(i) * static_cast<size_t>(capacity), capacity);
}

// Keeps the hits of the decided batch, in increasing m.
void keep_hits(const scan_worker& worker, int32_t count, stretch_slot& slot)
{
    for (int32_t i = 0; i < count; i++) {
        if (worker.batch_verdicts[i] == VERDICT_NONE)
            continue;
        slot.hit_multipliers[slot.hit_count] = worker.batch_multipliers[i];
        slot.hit_verdicts[slot.hit_count] = worker.batch_verdicts[i];
        slot.hit_count++;
    }
}

// Decides [slot.begin, slot.end) into the slot, batch by batch, up to where
// the next batch's survivors might not fit, or until the crew is stopped.
// A batch has at most as many positions as the slot has room for hits, so a
// slot always takes the first one.
// Makes the worker's marked block the one over m, one of the one-worker
// scan's blocks, so that the runs tile them.  A placement computes every
// sieve prime's first mark and fills the deeper sieve's buckets, which
// costs as much as marking many blocks when the deeper sieve is deep; so a
// worker whose block of this pass lies at or a few blocks before m marks its
// way forward instead, and in a short pass places itself only once.
void reach(const scan_crew& crew, scan_worker& worker, bool marked_in_pass, int64_t m)
{
    const int64_t forward_blocks =
        crew.blocks_worth_a_placement > 1 ? crew.blocks_worth_a_placement : 1;
    if (marked_in_pass && m >= worker.block_multiplier &&
        (m - worker.block_multiplier) / SCAN_BLOCK <= forward_blocks) {
        while (m - worker.block_multiplier >= SCAN_BLOCK)
            mark_next_block(crew_pass, worker);
        return;
    }
    place_worker(crew_pass, worker,
                 crew.pass_first + (m - crew.pass_first) / SCAN_BLOCK * SCAN_BLOCK);
    mark_next_block(crew_pass, worker);
}

void decide_stretch(const scan_crew& crew, scan_worker& worker, int64_t& marked_serial,
                    stretch_slot& slot)
{
    const int64_t batch_length =
        slot.hit_capacity < BATCH_CAPACITY ? slot.hit_capacity : BATCH_CAPACITY;
    slot.hit_count = 0;
    int64_t m = slot.begin;
    reach(crew, worker, marked_serial == crew.pass_serial, m);
    marked_serial = crew.pass_serial;
    int32_t position = static_cast<int32_t>(m - worker.block_multiplier);
    while (m < slot.end) {
        if (position == SCAN_BLOCK) {
            mark_next_block(crew_pass, worker);
            position = 0;
        }
        int64_t length = SCAN_BLOCK - position;
        if (length > batch_length)
            length = batch_length;
        if (length > slot.end - m)
            length = slot.end - m;
        const int32_t segment = static_cast<int32_t>(length);
        const int32_t count = gather_survivors(worker, position, segment);
        if (slot.hit_count + count > slot.hit_capacity ||
            crew.abandon.load(std::memory_order_relaxed)) {
            slot.decided_end = m;
            return;
        }
        decide_batch(crew_pass, worker, count);
        keep_hits(worker, count, slot);
        position += segment;
        m += segment;
    }
    slot.decided_end = slot.end;
}

bool stretch_to_take(const scan_crew& crew)
{
    return crew.next_stretch < crew.stretch_count &&
           crew.next_stretch < crew.committed + crew.slot_count;
}

// The stretches a worker takes at once, under the lock: a share of those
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

int64_t run_to_take(const scan_crew& crew)
{
    return run_length(crew.next_stretch, crew.stretch_count - crew.next_stretch,
                      crew.committed + crew.slot_count - crew.next_stretch, crew.slot_count,
                      crew.worker_count, crew.stretch_length);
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

void run_worker(scan_crew& crew, scan_worker& worker)
{
    int64_t marked_serial = 0;  // the pass of the worker's marked block
    std::unique_lock<std::mutex> hold(crew.lock);
    for (;;) {
        crew.work_ready.wait(hold, [&] { return crew.stopping || stretch_to_take(crew); });
        if (crew.stopping)
            return;
        const int64_t first = crew.next_stretch;
        const int64_t run_end = first + run_to_take(crew);
        crew.next_stretch = run_end;
        for (int64_t index = first; index < run_end && !crew.stopping; index++) {
            stretch_slot& slot = crew.slots[index % crew.slot_count];
            slot.begin = crew.pass_first + index * crew.stretch_length;
            slot.end = crew.pass_end - slot.begin > crew.stretch_length
                           ? slot.begin + crew.stretch_length
                           : crew.pass_end;
            hold.unlock();
            if (stretch_start_hook != nullptr)
                stretch_start_hook(slot.begin, slot.end);
            decide_stretch(crew, worker, marked_serial, slot);
            hold.lock();
            slot.decided = true;
            if (index == crew.committed)
                crew.stretch_decided.notify_one();
        }
    }
}

// The one-worker scan's walk of the pass, replayed without its candidates.
// Its segments end every BATCH_CAPACITY positions of a block, at the end of
// the block, at each status-line point and at the end of the pass; after
// each it writes the status line when one is due and calls the watermark
// hook.  The committer walks the same segments over the hits of the
// committed stretches, so that the result lines, the status lines and the
// hook's calls come in the one-worker scan's order and at its multipliers.
struct segment_walk {
    int64_t m;                // the start of the next segment
    int64_t block_position;   // its position in the one-worker scan's block
    int64_t positions_left;   // in the pass, from m
    int64_t status_countdown; // positions up to and including the next status point
    int64_t status_period;
    bool lines_past_m;        // result lines of the open segment written, above m
};

// A status line follows m when m + 1 is a multiple of the period, or every
// m when the period is 0.
segment_walk start_walk(int64_t first, int64_t end, int64_t report_interval)
{
    segment_walk walk;
    walk.m = first;
    walk.block_position = 0;
    walk.positions_left = end - first;
    walk.status_countdown = report_interval == 0 ? 1 : report_interval - first % report_interval;
    walk.status_period = report_interval == 0 ? 1 : report_interval;
    walk.lines_past_m = false;
    return walk;
}

int64_t segment_end(const segment_walk& walk)
{
    int64_t length = SCAN_BLOCK - walk.block_position;
    if (length > BATCH_CAPACITY)
        length = BATCH_CAPACITY;
    if (length > walk.status_countdown)
        length = walk.status_countdown;
    if (length > walk.positions_left)
        length = walk.positions_left;
    return walk.m + length;
}

// Ends the segment at `end`, whose result lines are written: its status
// line if due, then the hook.
void finish_segment(segment_walk& walk, int64_t end)
{
    const int64_t length = end - walk.m;
    walk.block_position = (walk.block_position + length) % SCAN_BLOCK;
    walk.positions_left -= length;
    walk.status_countdown -= length;
    walk.m = end;
    walk.lines_past_m = false;
    half_multiplier = end;
    if (walk.status_countdown == 0) {
        print_status_line();
        walk.status_countdown = walk.status_period;
    }
    if (scan_watermark_hook != nullptr)
        scan_watermark_hook(end);
}

void write_hit(const stretch_slot& slot, int32_t i)
{
    half_multiplier = slot.hit_multipliers[i];
    report_verdict(static_cast<divisor_verdict>(slot.hit_verdicts[i]));
}

// Writes the stretch's result lines and walks every segment that ends by
// its decided end; the hits of a segment still open (it ends in a later
// stretch) are written too, as nothing of the walk comes between them and
// the hits after them.
void commit_stretch(const stretch_slot& slot, segment_walk& walk)
{
    int32_t i = 0;
    while (walk.positions_left > 0) {
        const int64_t end = segment_end(walk);
        if (end > slot.decided_end)
            break;
        for (; i < slot.hit_count && slot.hit_multipliers[i] < end; i++)
            write_hit(slot, i);
        finish_segment(walk, end);
    }
    for (; i < slot.hit_count; i++) {
        write_hit(slot, i);
        walk.lines_past_m = true;
    }
}

// Decides and commits what the slot's worker left of its stretch.
void commit_rest(scan_crew& crew, const stretch_slot& slot, segment_walk& walk)
{
    stretch_slot& own = crew.own_slot;
    own.end = slot.end;
    for (int64_t from = slot.decided_end; from < slot.end; from = own.decided_end) {
        own.begin = from;
        decide_stretch(crew, *crew.own_worker, crew.own_marked_serial, own);
        commit_stretch(own, walk);
    }
}

// Waits until the slot's stretch is decided.  A stretch of large candidates
// can take its worker many seconds; meanwhile the waiting hook is called
// every HOOK_WAIT with the watermark reached, so that a stop asked for, a
// checkpoint or a progress line due is dealt with at once.  Not while
// result lines above the watermark are written: a checkpoint saved then
// would count them in the results file's length, and a resume from the
// watermark would store them again.
void await_stretch(scan_crew& crew, const stretch_slot& slot, const segment_walk& walk)
{
    std::unique_lock<std::mutex> hold(crew.lock);
    const auto decided = [&] { return slot.decided; };
    while (!crew.stretch_decided.wait_for(hold, HOOK_WAIT, decided)) {
        if (scan_waiting_hook == nullptr || walk.lines_past_m)
            continue;
        hold.unlock();
        scan_waiting_hook(walk.m);
        hold.lock();
    }
}

// Stretches of whole blocks for long passes, shorter ones for short passes,
// but never so short that marking the block a stretch starts (one block,
// whatever its length) outweighs its tests: a test of a w-word candidate
// costs about w^3 times one of two words, which is worth about an eighth
// of a block's marking per candidate, so a stretch keeps at least
// SCAN_BLOCK / w^3 positions.  Where one test outweighs many markings
// (w^3 > SCAN_BLOCK) the pass is cut finer still, down to one position per
// stretch, so that its few tests spread over the workers one by one.  The
// workers take runs of consecutive stretches, so that short stretches cost
// few placements.  A stretch shorter than a block is a power-of-two share
// of one, so that the stretches tile the blocks and a run can end where a
// block ends.
int64_t stretch_length_for(int64_t positions, int32_t workers, int32_t words)
{
    const int64_t cube = static_cast<int64_t>(words) * words * words;
    const int64_t weight = cube > SCAN_BLOCK ? cube / SCAN_BLOCK : 1;
    const int64_t wanted = STRETCHES_PER_WORKER * workers * weight;
    int64_t length = (positions + wanted - 1) / wanted;
    const int64_t shortest = SCAN_BLOCK / cube > 1 ? SCAN_BLOCK / cube : 1;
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

// A worker's state, default-initialised: the engines' arenas are left
// untouched.  Null when the memory cannot be had.
std::unique_ptr<scan_worker> new_worker()
{
    return std::unique_ptr<scan_worker>(new (std::nothrow) scan_worker);
}

// Everything but the threads; false when some memory cannot be had.
bool allocate_crew(scan_crew& crew, int32_t count, int32_t hit_capacity, int32_t pool_slots_per_worker)
{
    crew.worker_count = count;
    crew.hit_capacity = hit_capacity;
    crew.short_stretches = false;
    crew.pool_slots_per_worker = pool_slots_per_worker;
    crew.slots_allocated = RING_PER_WORKER * count;
    crew.pool_size = static_cast<size_t>(pool_slots_per_worker) * static_cast<size_t>(count) *
                     static_cast<size_t>(hit_capacity);
    crew.workers.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; i++) {
        crew.workers.push_back(new_worker());
        if (crew.workers.back() == nullptr)
            return false;
    }
    crew.own_worker = new_worker();
    const size_t hits = crew.pool_size + static_cast<size_t>(hit_capacity);
    crew.slots.reset(new (std::nothrow) stretch_slot[static_cast<size_t>(crew.slots_allocated)]);
    crew.hit_multipliers.reset(new (std::nothrow) int64_t[hits]);
    crew.hit_verdicts.reset(new (std::nothrow) uint8_t[hits]);
    if (crew.own_worker == nullptr || crew.slots == nullptr || crew.hit_multipliers == nullptr ||
        crew.hit_verdicts == nullptr)
        return false;
    attach_hits(crew, crew.own_slot, crew.pool_size, hit_capacity);
    crew.threads.reserve(static_cast<size_t>(count));
    return true;
}

// Starts the threads; false when the system refuses one (those started are
// left for stop_scan_crew).
// The workers block the signals that stop a run, so that those always reach
// the main thread, whose handlers and watermark hook deal with them.
bool start_threads(scan_crew& crew)
{
    sigset_t stops, kept;
    sigemptyset(&stops);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&stops, signal_number);
    pthread_sigmask(SIG_BLOCK, &stops, &kept);  // inherited by the threads
    bool started = true;
    try {
        for (int32_t i = 0; i < crew.worker_count; i++)
            crew.threads.emplace_back(run_worker, std::ref(crew), std::ref(*crew.workers[i]));
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    return started;
}

}  // namespace

void (*stretch_start_hook)(int64_t first, int64_t end) = nullptr;

bool start_scan_crew(int32_t count, int32_t hit_capacity, bool short_stretches, int32_t pool_slots_per_worker)
{
    if (pool_slots_per_worker == 0)
        pool_slots_per_worker = SLOTS_PER_WORKER;
    if (active_crew != nullptr && active_crew->worker_count == count &&
        active_crew->hit_capacity == hit_capacity && active_crew->short_stretches == short_stretches &&
        active_crew->pool_slots_per_worker == pool_slots_per_worker)
        return true;
    stop_scan_crew();
    static const bool stopped_at_exit = std::atexit(stop_scan_crew) == 0;
    (void)stopped_at_exit;

    active_crew = new (std::nothrow) scan_crew;
    if (active_crew == nullptr)
        return false;
    if (!allocate_crew(*active_crew, count, hit_capacity, pool_slots_per_worker) || !start_threads(*active_crew)) {
        stop_scan_crew();
        return false;
    }
    active_crew->short_stretches = short_stretches;
    return true;
}

bool scan_crew_running() { return active_crew != nullptr; }

void stop_scan_crew()
{
    scan_crew* crew = active_crew;
    if (crew == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(crew->lock);
        crew->stopping = true;
        crew->abandon.store(true, std::memory_order_relaxed);
    }
    crew->work_ready.notify_all();
    for (std::thread& thread : crew->threads)
        thread.join();
    active_crew = nullptr;
    delete crew;
}

namespace {

// Readies every worker of the crew, the committer's too, for the pass.
bool ready_crew(scan_crew& crew)
{
    for (const std::unique_ptr<scan_worker>& worker : crew.workers)
        if (!ready_worker(crew_pass, *worker))
            return false;
    return ready_worker(crew_pass, *crew.own_worker);
}

}  // namespace

fast_scan_result threaded_scan_pass(int64_t report_interval)
{
    scan_crew& crew = *active_crew;
    // The stretches depend on the pass's words only, the deeper sieve's
    // bound on the placements they cost.
    load_pass_words(crew_pass.words);
    const int64_t first = crew_pass.words.first_half_multiplier;
    const int64_t end = crew_pass.words.last_half_multiplier + 1;
    const int64_t wanted = STRETCHES_PER_WORKER * crew.worker_count;
    const int64_t length =
        crew.short_stretches ? (end - first + wanted - 1) / wanted
                             : stretch_length_for(end - first, crew.worker_count,
                                                  largest_candidate_words(crew_pass.words));
    const int64_t count = (end - first + length - 1) / length;
    const int64_t placements =
        runs_of_pass(count, ring_length(crew, length), crew.worker_count, length);
    if (!begin_fast_pass(crew_pass, CHOSEN_SHARED_DEEP_SIEVE_BOUND, placements))
        return FAST_SCAN_NOT_TAKEN;
    if (!ready_crew(crew))
        return FAST_SCAN_NO_MEMORY;
    const int64_t blocks_worth_a_placement =
        crew.short_stretches ? 4 : crew_pass.stride_count / PRIMES_PER_BLOCK_MARKING;
    segment_walk walk = start_walk(first, end, report_interval);
    {
        std::lock_guard<std::mutex> hold(crew.lock);
        lay_out_ring(crew, length);
        crew.pass_serial++;
        crew.blocks_worth_a_placement = blocks_worth_a_placement;
        crew.pass_first = first;
        crew.pass_end = end;
        crew.stretch_length = length;
        crew.stretch_count = count;
        crew.next_stretch = 0;
        crew.committed = 0;
    }
    crew.work_ready.notify_all();

    for (int64_t index = 0; index < count; index++) {
        stretch_slot& slot = crew.slots[index % crew.slot_count];
        await_stretch(crew, slot, walk);
        commit_stretch(slot, walk);
        commit_rest(crew, slot, walk);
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
