// The block sieve of the fast scans, its state split in two: the constants
// of a pass (fast_pass: its engine, its words, its sieve pattern and first
// offsets), set once by begin_fast_pass and only read while the pass runs,
// and one scan_worker per worker (its sieve block and offsets, its batch of
// survivors and verdicts, its engines' scratch), which only that worker
// writes.  A worker placed at
// any half-multiplier of the pass by place_worker marks, gathers and decides
// a stretch of consecutive blocks and batches; nothing in it depends on the
// blocks other workers scan.  Reporting the verdicts writes the search state
// and the output, so it stays with the one thread that owns them.
#pragma once

#include <cstdint>

#include "divisor/candidate_check.h"
#include "fast/deep_sieve.h"
#include "fast/engine.h"
#include "fast/engine_scratch.h"
#include "fast/mapped_storage.h"
#include "fast/pass_words.h"
#include "state/search_state.h"

// A sieve block holds a bit per position, 64 positions to a word: bit
// p % 64 of word p / 64 is set when position p is struck.  2^19 positions,
// 64 KiB: the longer the block, the less each stride prime's start and end
// of its marks per block costs per position, and the more of the deeper
// sieve's primes stride instead of waiting in buckets.
constexpr int32_t SCAN_BLOCK = 1 << 19;   // positions per sieve block
constexpr int32_t SCAN_BLOCK_WORDS = SCAN_BLOCK / 64;
constexpr int32_t BATCH_CAPACITY = 4096;  // survivors decided per call
// gather_survivors by vectors stores sixteen multipliers at a time, up to
// fifteen past the last survivor it may keep; and a batch's last group may
// be padded to a whole one where that ends within the slack.
constexpr int32_t BATCH_SLACK = 16;
// The sieve primes below 61 mark no block by strides: they fall in four
// groups, each of whose marks repeat with the product of its primes, and a
// block takes each group's pattern at its phase, 64 positions per word (the
// first group's with the positions m = 2 (mod 4) too).  Group g holds the
// sieve primes from PATTERN_PRIME_FLOORS[g] to below the next floor.
constexpr int32_t PATTERN_COUNT = 4;
constexpr int32_t PATTERN_PRIME_FLOORS[PATTERN_COUNT + 1] = {5, 19, 37, 47, 61};
constexpr int32_t PATTERN_CAPACITIES[PATTERN_COUNT] = {4 * 5 * 7 * 11 * 13 * 17, 19 * 23 * 29 * 31,
                                                       37 * 41 * 43, 47 * 53 * 59};
// The primes below n, for the block lengths the scan may take (0 for others).
constexpr int32_t primes_below(int32_t n)
{
    return n == 1 << 17   ? 12251
           : n == 1 << 18 ? 23000
           : n == 1 << 19 ? 43390
           : n == 1 << 20 ? 82025
                          : 0;
}
static_assert(primes_below(SCAN_BLOCK) > 0, "a block length of no known prime count");
// Each pattern's bits for the positions 0 to period + 127, so that 64 bits
// from any position below the period and the word after them are in it.
constexpr int32_t pattern_words(int32_t capacity) { return (capacity + 128) / 64 + 1; }
constexpr int32_t PATTERN_WORDS = pattern_words(PATTERN_CAPACITIES[0]) + pattern_words(PATTERN_CAPACITIES[1]) +
                                  pattern_words(PATTERN_CAPACITIES[2]) + pattern_words(PATTERN_CAPACITIES[3]);
// The primes that mark by a stride: the reference's above the patterns',
// then the deeper sieve's; those below SCAN_BLOCK (at most the primes from
// DEEP_SIEVE_FLOOR to SCAN_BLOCK, as 99991 is the 9592nd prime) stride
// through every block, the others wait in buckets.  The pass lists the
// larger ones too when its workers place themselves more than once and its
// bound is at most SHARED_DEEP_SIEVE_CEILING; else each placement generates
// them again, straight into its buckets, so that no pass holds both a list
// and buckets of millions of primes.
static_assert(SCAN_BLOCK <= SHARED_DEEP_SIEVE_CEILING, "the primes below a block are always listed");
constexpr int32_t STRIDE_CAPACITY = SIEVE_TABLE_CAPACITY + primes_below(SHARED_DEEP_SIEVE_CEILING);
constexpr int32_t DEEP_PRIMES_BELOW_BLOCK = primes_below(SCAN_BLOCK) - 9592;
constexpr int32_t BLOCK_STRIDE_CAPACITY = SIEVE_TABLE_CAPACITY + DEEP_PRIMES_BELOW_BLOCK;

// A prime of at least a block marks a block at most once, so it waits in the
// bucket of the block it marks next, one bucket per block ahead in a ring,
// each a list of chunks of entries.  An entry takes six bytes: the prime
// (below 2^26) with the top three bits of its position in the block above
// it, and the low sixteen bits of the position.
constexpr int32_t BUCKET_RING_CAPACITY = 1024;
static_assert(BUCKET_RING_CAPACITY > 2 * (DEEP_SIEVE_CEILING / SCAN_BLOCK + 2),
              "the ring holds every jump of a deeper sieve prime");
constexpr int32_t BUCKET_CHUNK_ENTRIES = 256;
constexpr int32_t BUCKET_PRIME_BITS = 26;
static_assert(DEEP_SIEVE_CEILING <= int64_t{1} << BUCKET_PRIME_BITS && SCAN_BLOCK <= 1 << 19,
              "a prime and its position fit an entry");
struct bucket_chunk {
    int32_t next;   // the chunk after it in its list, or -1
    int32_t count;  // entries used
    uint32_t prime_and_high[BUCKET_CHUNK_ENTRIES];  // prime | position >> 16 << BUCKET_PRIME_BITS
    uint16_t position_low[BUCKET_CHUNK_ENTRIES];    // position & 0xFFFF
};

// What a worker's buckets and engine scratch may take together in a pass
// whose depth the model chooses (fast/block_sieve.cpp).
constexpr size_t WORKER_STORAGE_BYTES = size_t{28} << 20;

// The constants of one pass: written by begin_fast_pass, read-only after.
struct fast_pass {
    const pass_engine* engine;
    pass_words words;
    alignas(64) uint64_t pattern_bits[PATTERN_WORDS];  // the small primes' marks, as bits from the first m
    int32_t pattern_first_word[PATTERN_COUNT];         // of each pattern in pattern_bits
    int32_t pattern_periods[PATTERN_COUNT];
    int32_t first_stride_prime;         // first sieve entry in no pattern
    int64_t deep_bound;                 // the deeper sieve's primes are at most this
    int32_t stride_count;               // entries of stride_primes
    int32_t bucket_first;               // first entry of at least SCAN_BLOCK
    bool buckets_listed;                // the primes of the buckets are entries too
    int32_t bucket_primes_most;         // at most this many primes wait in buckets
    int32_t bucket_ring;                // buckets in use: a power of two above any prime's jump in blocks
    bool gather_by_vectors;             // the processor has AVX-512 (F, BW, DQ, VL, VBMI2)
    int32_t stride_primes[STRIDE_CAPACITY];
    int32_t first_offsets[STRIDE_CAPACITY];  // each stride prime's first mark in block 0
};

// One worker's mutable state.
// The arrays are aligned as the compiler aligns a global array, so that the
// copies and gathers over them run on whole vectors.
struct scan_worker {
    alignas(64) uint64_t block[SCAN_BLOCK_WORDS];  // a bit per position: 0 = to decide, 1 = struck
    alignas(64) int64_t batch_multipliers[BATCH_CAPACITY + BATCH_SLACK];
    alignas(64) uint8_t batch_verdicts[BATCH_CAPACITY + BATCH_SLACK];
    alignas(64) int32_t stride_offsets[BLOCK_STRIDE_CAPACITY];  // first marks in the next block
    int64_t block_multiplier;  // m of position 0 of the block last marked
    int32_t pattern_phases[PATTERN_COUNT];  // each pattern's index of the next block's position 0
    bool gather_by_vectors;    // gather_survivors by AVX-512 (from the pass; tests may clear it)
    int64_t blocks_marked;     // since the placement: the next block's bucket is this mod bucket_ring
    int32_t free_chunk;        // the list of chunks given back, or -1
    int32_t chunks_used;       // chunks[chunks_used..] never taken since the placement
    int32_t bucket_heads[BUCKET_RING_CAPACITY];
    bucket_chunk* chunks = nullptr;  // chunk_capacity chunks, in chunk_storage
    int32_t chunk_capacity = 0;
    mapped_storage chunk_storage;
    engine_scratch scratch;

    scan_worker() = default;
    ~scan_worker();
    scan_worker(const scan_worker&) = delete;
    scan_worker& operator=(const scan_worker&) = delete;
};

// Sets up pass for the current pass of the search state, whose words are
// `words`, after setup_sieve, with the deeper sieve to
// deep_bound (at most DEEP_SIEVE_CEILING; CHOSEN_DEEP_SIEVE_BOUND: the
// pass's own; CHOSEN_SHARED_DEEP_SIEVE_BOUND: the pass's own for several
// workers, who place themselves `placements` times in all); returns false,
// having changed nothing in the search state, when no engine takes the pass.
bool begin_fast_pass(fast_pass& pass, const pass_words& words,
                     int64_t deep_bound = CHOSEN_DEEP_SIEVE_BOUND, int64_t placements = 1);

// Readies the worker for the pass: its bucket chunks and its engines'
// scratch (the GMP arena), mapped or grown to what the pass needs.  Outside
// the search loop, before the worker's first placement in the pass; false,
// the worker left without that storage, when the memory cannot be had.
bool ready_worker(const fast_pass& pass, scan_worker& worker);

// Makes block_multiplier (>= the pass's first m) the m of position 0 of the
// next block worker marks; the worker is ready for the pass.
void place_worker(const fast_pass& pass, scan_worker& worker, int64_t block_multiplier);

// Marks the next block: the one at place_worker's m, then the one after the
// block marked last.
void mark_next_block(const fast_pass& pass, scan_worker& worker);

// gather_survivors by AVX-512, a word of the block at a time.
int32_t gather_survivors_by_vectors(scan_worker& worker, int32_t from, int32_t length, int32_t first);

// Whether the marked block struck the position.
inline bool position_struck(const scan_worker& worker, int32_t position)
{
    return (worker.block[position / 64] >> (position % 64) & 1) != 0;
}

// Gathers the unstruck positions [from, from + length) of the marked block
// into the batch from its entry `first` on, in increasing m; returns their
// count (first + length <= BATCH_CAPACITY).  Word by word, the clear bits of
// each word, its lowest first, by a count of trailing zeros.  Inline: every
// position of the pass passes through it.
inline int32_t gather_survivors(scan_worker& worker, int32_t from, int32_t length, int32_t first = 0)
{
    if (worker.gather_by_vectors)
        return gather_survivors_by_vectors(worker, from, length, first);
    if (length == 0)
        return 0;
    // Locals, so that no store to the batch makes the compiler read the
    // block or its multiplier again.
    const uint64_t* __restrict block = worker.block;
    int64_t* __restrict multipliers = worker.batch_multipliers + first;
    const int32_t last_word = (from + length - 1) / 64;
    const uint64_t last_mask = ~uint64_t{0} >> (63 - (from + length - 1) % 64);
    int32_t word = from / 64;
    int64_t word_multiplier = worker.block_multiplier + int64_t{word} * 64;
    uint64_t open = ~block[word] & ~uint64_t{0} << (from % 64);
    int32_t count = 0;
    for (;;) {
        if (word == last_word)
            open &= last_mask;
        for (; open != 0; open &= open - 1)
            multipliers[count++] = word_multiplier + __builtin_ctzll(open);
        if (word == last_word)
            return count;
        word++;
        word_multiplier += 64;
        open = ~block[word];
    }
}

// batch_verdicts[first..end-1] for the batch's entries, by the pass's engine.
inline void decide_entries(const fast_pass& pass, scan_worker& worker, int32_t first, int32_t end)
{
    if (end > first)
        pass.engine->decide(pass.words, worker.scratch, worker.batch_multipliers + first, end - first,
                            worker.batch_verdicts + first);
}

// batch_verdicts[0..count-1] for the batch.
inline void decide_batch(const fast_pass& pass, scan_worker& worker, int32_t count)
{
    decide_entries(pass, worker, 0, count);
}

// Writes the result lines of the decided batch's entries [first, end) in
// increasing m through the reference report_verdict (sets half_multiplier
// to each hit's m).
inline void report_batch(const scan_worker& worker, int32_t first, int32_t end)
{
    for (int32_t i = first; i < end; i++) {
        const divisor_verdict verdict = static_cast<divisor_verdict>(worker.batch_verdicts[i]);
        if (verdict == VERDICT_NONE)
            continue;
        half_multiplier = worker.batch_multipliers[i];
        report_verdict(verdict);
    }
}
