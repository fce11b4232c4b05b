// The crew of the threaded scan: its allocation, its threads' life from
// start to stop, and each worker's loop of taking runs of stretches and
// walking them; see scan_crew.h.
#include "fast/scan_crew.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

#include "fast/stretch_schedule.h"

namespace {

constexpr int32_t SLOTS_PER_WORKER = 32;
constexpr int32_t RING_PER_WORKER = 64;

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

// Makes the worker's marked block the one over m, one of the one-worker
// scan's blocks, so that the runs tile them.  A placement computes every
// sieve prime's first mark and fills the deeper sieve's buckets, which
// costs as much as marking many blocks when the deeper sieve is deep; so a
// worker whose block of this pass lies at or a few blocks before m marks its
// way forward instead, and in a short pass places itself only once.  The
// survivors decided ahead stay with the block they were decided in.
void reach(const scan_crew& crew, crew_member& member, int64_t m)
{
    scan_worker& worker = *member.worker;
    const bool marked_in_pass = member.marked_serial == crew.pass_serial;
    member.marked_serial = crew.pass_serial;
    const int64_t forward_blocks =
        crew.blocks_worth_a_placement > 1 ? crew.blocks_worth_a_placement : 1;
    if (marked_in_pass && m >= worker.block_multiplier &&
        (m - worker.block_multiplier) / SCAN_BLOCK <= forward_blocks) {
        while (m - worker.block_multiplier >= SCAN_BLOCK)
            mark_next_block(crew_pass, worker);
        return;
    }
    member.batch = decided_batch();
    place_worker(crew_pass, worker,
                 crew.pass_first + (m - crew.pass_first) / SCAN_BLOCK * SCAN_BLOCK);
}

// Keeps the hits of the worker's decided entries [first, end) in the slot;
// false, keeping none, when they do not fit or the crew is stopped.
bool keep_hits(const scan_crew& crew, const scan_worker& worker, int32_t first, int32_t end,
               stretch_slot& slot)
{
    if (crew.abandon.load(std::memory_order_relaxed))
        return false;
    int32_t hits = 0;
    for (int32_t i = first; i < end; i++)
        hits += worker.batch_verdicts[i] != VERDICT_NONE;
    if (slot.hit_count + hits > slot.hit_capacity)
        return false;
    for (int32_t i = first; i < end; i++) {
        if (worker.batch_verdicts[i] == VERDICT_NONE)
            continue;
        slot.hit_multipliers[slot.hit_count] = worker.batch_multipliers[i];
        slot.hit_verdicts[slot.hit_count] = worker.batch_verdicts[i];
        slot.hit_count++;
    }
    return true;
}

bool stretch_to_take(const scan_crew& crew)
{
    return crew.next_stretch < crew.stretch_count &&
           crew.next_stretch < crew.committed + crew.slot_count;
}

int64_t run_to_take(const scan_crew& crew)
{
    return run_length(crew.next_stretch, crew.stretch_count - crew.next_stretch,
                      crew.committed + crew.slot_count - crew.next_stretch, crew.slot_count,
                      crew.worker_count, crew.stretch_length);
}

// The end of stretch `index` of the pass.
int64_t stretch_end(const scan_crew& crew, int64_t index)
{
    const int64_t begin = crew.pass_first + index * crew.stretch_length;
    return crew.pass_end - begin > crew.stretch_length ? begin + crew.stretch_length : crew.pass_end;
}

void run_worker(scan_crew& crew, crew_member& member)
{
    std::unique_lock<std::mutex> hold(crew.lock);
    for (;;) {
        crew.work_ready.wait(hold, [&] { return crew.stopping || stretch_to_take(crew); });
        if (crew.stopping)
            return;
        const int64_t first = crew.next_stretch;
        const int64_t run_end = first + run_to_take(crew);
        crew.next_stretch = run_end;
        const int64_t reach_end = stretch_end(crew, run_end - 1);
        for (int64_t index = first; index < run_end && !crew.stopping; index++) {
            stretch_slot& slot = crew.slots[index % crew.slot_count];
            slot.begin = crew.pass_first + index * crew.stretch_length;
            slot.end = stretch_end(crew, index);
            hold.unlock();
            if (stretch_start_hook != nullptr)
                stretch_start_hook(slot.begin, slot.end);
            decide_stretch(crew, member, slot, reach_end);
            hold.lock();
            slot.decided = true;
            if (index == crew.committed)
                crew.stretch_decided.notify_one();
        }
    }
}

// A worker's state, default-initialised: the engines' arenas are left
// untouched.  Null when the memory cannot be had.
std::unique_ptr<scan_worker> new_worker()
{
    return std::unique_ptr<scan_worker>(new (std::nothrow) scan_worker);
}

// The program's address space now, in bytes (0 when it cannot be read).
size_t address_space_in_use()
{
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Whether `count` workers fit the limit on the address space (ulimit -v):
// their states, what their constructors ask of the heap, and their threads'
// stacks.  Checked before any is made because GMP ends the program when it
// cannot allocate, and a worker's constructor has GMP allocate its results:
// near the limit that, and not the worker, could be what fails.
bool crew_fits_address_space(int32_t count)
{
    constexpr size_t HEAP_PER_WORKER = size_t{1} << 20;
    rlimit space, stack;
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY)
        return true;
    const size_t stack_bytes = getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
                                   ? static_cast<size_t>(stack.rlim_cur)
                                   : size_t{8} << 20;
    const size_t workers = static_cast<size_t>(count);
    const size_t needed = (workers + 1) * (sizeof(scan_worker) + HEAP_PER_WORKER) + workers * stack_bytes;
    return address_space_in_use() + needed <= static_cast<size_t>(space.rlim_cur);
}

// Everything but the threads; false when some memory cannot be had.
bool allocate_crew(scan_crew& crew, int32_t count, int32_t hit_capacity, int32_t pool_slots_per_worker)
{
    crew.worker_count = count;
    if (!crew_fits_address_space(count))
        return false;
    crew.hit_capacity = hit_capacity;
    crew.short_stretches = false;
    crew.pool_slots_per_worker = pool_slots_per_worker;
    crew.slots_allocated = RING_PER_WORKER * count;
    crew.pool_size = static_cast<size_t>(pool_slots_per_worker) * static_cast<size_t>(count) *
                     static_cast<size_t>(hit_capacity);
    crew.members.resize(static_cast<size_t>(count));
    for (crew_member& member : crew.members) {
        member.worker = new_worker();
        if (member.worker == nullptr)
            return false;
    }
    crew.own_member.worker = new_worker();
    const size_t hits = crew.pool_size + static_cast<size_t>(hit_capacity);
    crew.slots.reset(new (std::nothrow) stretch_slot[static_cast<size_t>(crew.slots_allocated)]);
    crew.hit_multipliers.reset(new (std::nothrow) int64_t[hits]);
    crew.hit_verdicts.reset(new (std::nothrow) uint8_t[hits]);
    if (crew.own_member.worker == nullptr || crew.slots == nullptr || crew.hit_multipliers == nullptr ||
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
        for (crew_member& member : crew.members)
            crew.threads.emplace_back(run_worker, std::ref(crew), std::ref(member));
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    return started;
}

}  // namespace

fast_pass crew_pass;
scan_crew* active_crew;
void (*stretch_start_hook)(int64_t first, int64_t end) = nullptr;

int32_t ring_length(const scan_crew& crew, int64_t length)
{
    const size_t fit = crew.pool_size / static_cast<size_t>(slot_hit_capacity(crew, length));
    return fit < static_cast<size_t>(crew.slots_allocated) ? static_cast<int32_t>(fit)
                                                           : crew.slots_allocated;
}

void lay_out_ring(scan_crew& crew, int64_t length)
{
    const int32_t capacity = slot_hit_capacity(crew, length);
    crew.slot_count = ring_length(crew, length);
    for (int32_t i = 0; i < crew.slot_count; i++)
        attach_hits(crew, crew.slots[i], static_cast<size_t>(i) * static_cast<size_t>(capacity), capacity);
}

void decide_stretch(const scan_crew& crew, crew_member& member, stretch_slot& slot, int64_t reach_end)
{
    scan_worker& worker = *member.worker;
    slot.hit_count = 0;
    reach(crew, member, slot.begin);
    const int32_t segment_most = slot.hit_capacity < BATCH_CAPACITY ? slot.hit_capacity : BATCH_CAPACITY;
    block_walk walk = start_block_walk(crew.pass_first, slot.begin, slot.end, NO_STATUS_LINES, segment_most);
    slot.decided_end = walk_blocks(
        crew_pass, worker, walk, member.batch, crew.group, reach_end,
        [&](int32_t first, int32_t end) { return keep_hits(crew, worker, first, end, slot); },
        [](int64_t, bool) {});
}

bool ready_crew(scan_crew& crew)
{
    for (crew_member& member : crew.members)
        if (!ready_worker(crew_pass, *member.worker))
            return false;
    return ready_worker(crew_pass, *crew.own_member.worker);
}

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
