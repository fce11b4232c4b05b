// The crew of the threaded scan: its worker threads, each with a
// scan_worker of its own, and the ring of slots they decide stretches
// into, from the crew's start to its stop; and the work of one worker,
// taking runs of stretches and walking them.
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
// A slot holds a bounded number of hits.  A stretch whose hits would
// overflow it stops at a segment, and the committer decides the rest itself
// with a worker of its own; so no hit is ever dropped, however many
// divisors a stretch holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fast/block_sieve.h"
#include "fast/block_walk.h"

// Hits a stretch holds before the rest of it is decided by the committing
// thread itself.
constexpr int32_t STRETCH_HIT_CAPACITY = 4096;

// Starts count >= 2 worker threads and allocates everything the threaded
// scan needs; a crew already running with another count or capacity is
// stopped first.  Returns false, with no crew, when the memory or the
// threads cannot be had.  Tests lower hit_capacity (>= 1), and ask for
// short_stretches: every pass cut into the stretches of a pass of expensive
// tests, however cheap its own, and workers marking their way forward over
// up to four blocks between them rather than placing themselves again.
// Tests also shrink the ring: pool_slots_per_worker full slots of hits per
// worker (0 for the run's own), so that a pass has many more stretches than
// slots.
bool start_scan_crew(int32_t count, int32_t hit_capacity = STRETCH_HIT_CAPACITY,
                     bool short_stretches = false, int32_t pool_slots_per_worker = 0);

// Called, when set (by tests), by a worker with the half-multipliers
// [first, end) of each stretch it is about to decide, outside every lock;
// it may hold the worker back.
extern void (*stretch_start_hook)(int64_t first, int64_t end);

// Whether a crew is running.
bool scan_crew_running();

// Stops and joins the workers and frees the crew (also run at exit).
void stop_scan_crew();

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

// A worker as it walks its runs: its sieve state, the pass of its marked
// block, and the survivors of that block it has decided ahead.
struct crew_member {
    std::unique_ptr<scan_worker> worker;
    int64_t marked_serial = 0;
    decided_batch batch;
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
    std::vector<crew_member> members;
    crew_member own_member;  // the committer's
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
    int32_t group = 1;                    // the survivors the pass's engine decides side by side
    bool stopping = false;
    std::atomic<bool> abandon{false};  // read between segments
};

// The pass constants of the crew: written by the committer before a pass
// is handed out, read-only while any stretch of it is out.
extern fast_pass crew_pass;
// The running crew, or null.
extern scan_crew* active_crew;

// The ring of a pass of stretches of the given length: the slots it has,
// and their hits laid out in the pool.
int32_t ring_length(const scan_crew& crew, int64_t length);
void lay_out_ring(scan_crew& crew, int64_t length);

// Decides [slot.begin, slot.end) into the slot, deciding ahead up to
// reach_end (the end of the member's run), up to where the next segment's
// hits would not fit, or until the crew is stopped.
void decide_stretch(const scan_crew& crew, crew_member& member, stretch_slot& slot, int64_t reach_end);

// Readies every worker of the crew, the committer's too, for crew_pass.
bool ready_crew(scan_crew& crew);
