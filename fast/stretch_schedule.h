// The scheduling of a threaded pass's stretches, as plain arithmetic: how
// long its stretches are, how many a worker takes at once, and how many
// placements the pass costs.
//
// Every pass is cut into about STRETCHES_PER_WORKER stretches per worker,
// whole blocks (up to STRETCH_MAX_BLOCKS) in long passes, down to a single
// position for the largest candidates, so that their few survivors still
// spread over every worker.  A worker takes a run of consecutive stretches
// at once, a share of those left (guided self-scheduling): it places itself
// (every sieve prime's first mark, and the deeper sieve's buckets) once per
// run and marks its way through it, and the runs shrink to single stretches
// towards the end of the pass, so the workers finish close together.
#pragma once

#include <cstdint>

constexpr int64_t STRETCH_MAX_BLOCKS = 8;
constexpr int64_t STRETCHES_PER_WORKER = 16;
// A placement costs about as much as marking one block per this many stride
// primes.
constexpr int64_t PRIMES_PER_BLOCK_MARKING = 75000;

// The length of the stretches of a pass of `positions` candidates of at most
// `words` words for `workers` workers, whose engine decides `group`
// survivors side by side.
int64_t stretch_length_for(int64_t positions, int32_t workers, int32_t words, int32_t group = 1);

// The stretches a worker takes at once from stretch `first`, with `left`
// stretches left in the pass and `room` free in a ring of slot_count slots.
int64_t run_length(int64_t first, int64_t left, int64_t room, int32_t slot_count, int32_t workers,
                   int64_t stretch_length);

// The placements of a pass of `count` stretches, about one per run, as the
// workers would take them with the ring free.
int64_t runs_of_pass(int64_t count, int32_t slot_count, int32_t workers, int64_t stretch_length);
