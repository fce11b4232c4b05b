// The fast scan of a pass with several workers, each on a thread of its own
// with its own scan_worker, and the output of the one-worker scan byte for
// byte: the workers decide contiguous stretches of the pass, and the
// calling thread writes their result lines and the status lines strictly in
// the order of m.
#pragma once

#include <cstdint>

#include "fast/fast_scan.h"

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

// Walks the current pass with the crew, as fast_scan_pass does with one
// worker.
fast_scan_result threaded_scan_pass(int64_t report_interval);
