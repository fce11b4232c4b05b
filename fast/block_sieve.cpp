// The block sieve of the fast scans: the pass constants and the workers'
// sieve pattern, the placement of a worker anywhere in the pass, the marking
// of its blocks and the gathering, deciding and reporting of its survivors.
//
// The sieve strikes exactly the candidates the reference sieve strikes (those
// with a prime factor from 5 to 99991 other than p; the number 1 never) on
// blocks of SCAN_BLOCK positions, a bit each.  The sieve primes below 61, in
// four groups, strike four patterns, each with the product of its group's
// primes as period, ORed into each block by words instead of marked; every
// other sieve prime marks its positions by a stride, and its offset for the
// next block is where its stride left the block, so no division is made per
// prime and block.  The deeper
// sieve's primes (fast/deep_sieve.h) follow them in the same list; those of
// at least a block each wait in the bucket of the block they mark next and
// move on to a later bucket when it is marked.
//
// For odd p the half-multipliers m = 2 (mod 4) are struck too, because such
// a candidate can never meet either condition.  Their candidates are
// q = 2m p^(e+1) + 1 = 4 + 1 = 5 (mod 8), as 2m = 4 (mod 8) and p^(e+1) is
// odd.  Write P = p^(e+1) = 2k + 1.  If 2^P = 1 or -1 modulo a prime
// r | q, then 2 = 2 2^P = (2^(k+1))^2 or -2 = 2 2^P = (2^(k+1))^2 mod r: 2
// is a square mod r, so r = 1 or 7 (mod 8), or -2 is, so r = 1 or 3 (mod
// 8).  Each of {1, 7} and {1, 3} is a subgroup of the units mod 8, so q,
// prime or composite, a product of such r, lies in it too and is never 5
// (mod 8).  Hence y = 2^P is neither 1 nor -1 modulo q, whatever x is, and
// the reference test writes no line for q.
#include "fast/block_sieve.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "fast/engine_table.h"
#include "state/debug_assert.h"

namespace {

inline void strike(uint64_t* bits, int32_t position)
{
    const uint32_t at = static_cast<uint32_t>(position);
    bits[at / 64] |= uint64_t{1} << (at % 64);
}

// The patterns of the pass, from the offsets of the first block (position 0
// has half-multiplier m0 = half_multiplier), each over one period and the
// 128 positions after it.  No group is empty (each has three primes or
// more, and p is at most one of them), so no period is below 64.
void build_patterns(fast_pass& pass)
{
    const bool skip_five_mod_eight = prime % 2 != 0;
    std::memset(pass.pattern_bits, 0, sizeof pass.pattern_bits);
    int32_t entry = 0, first_word = 0;
    for (int32_t g = 0; g < PATTERN_COUNT; g++) {
        uint64_t* bits = pass.pattern_bits + first_word;
        const int32_t group_first = entry;
        int32_t period = g == 0 && skip_five_mod_eight ? 4 : 1;
        while (entry < sieve_prime_count && sieve_primes[entry] < PATTERN_PRIME_FLOORS[g + 1])
            period *= sieve_primes[entry++];
        const int32_t end = period + 128;
        for (int32_t i = group_first; i < entry; i++) {
            const int32_t k = sieve_primes[i];
            for (int32_t position = sieve_offsets[i]; position < end; position += k)
                strike(bits, position);
        }
        if (g == 0 && skip_five_mod_eight) {
            // The first position whose m0 + position is 2 (mod 4).
            const int32_t first = static_cast<int32_t>((6 - half_multiplier % 4) % 4);
            for (int32_t position = first; position < end; position += 4)
                strike(bits, position);
        }
        pass.pattern_periods[g] = period;
        pass.pattern_first_word[g] = first_word;
        first_word += pattern_words(PATTERN_CAPACITIES[g]);
    }
    pass.first_stride_prime = entry;
}

// The 64 pattern bits from position `from` (below the period) on.
inline uint64_t pattern_bits(const uint64_t* pattern, int32_t from)
{
    const int32_t word = from / 64, shift = from % 64;
    // Shifting the next word by 64 - shift in two steps keeps a shift of 0
    // defined.
    return pattern[word] >> shift | (pattern[word + 1] << 1) << (63 - shift);
}

// The next index of a pattern after 64 more positions.
inline int32_t pattern_index_after_word(int32_t from, int32_t period)
{
    from += 64;
    return from >= period ? from - period : from;
}

// The block's small-prime marks: its words from the patterns at their
// phases.
void copy_patterns(const fast_pass& pass, scan_worker& worker)
{
    static_assert(PATTERN_COUNT == 4, "the patterns taken word by word below");
    uint64_t* __restrict block = worker.block;
    const uint64_t* __restrict bits0 = pass.pattern_bits + pass.pattern_first_word[0];
    const uint64_t* __restrict bits1 = pass.pattern_bits + pass.pattern_first_word[1];
    const uint64_t* __restrict bits2 = pass.pattern_bits + pass.pattern_first_word[2];
    const uint64_t* __restrict bits3 = pass.pattern_bits + pass.pattern_first_word[3];
    const int32_t period0 = pass.pattern_periods[0], period1 = pass.pattern_periods[1];
    const int32_t period2 = pass.pattern_periods[2], period3 = pass.pattern_periods[3];
    int32_t from0 = worker.pattern_phases[0], from1 = worker.pattern_phases[1];
    int32_t from2 = worker.pattern_phases[2], from3 = worker.pattern_phases[3];
    for (int32_t word = 0; word < SCAN_BLOCK_WORDS; word++) {
        block[word] = pattern_bits(bits0, from0) | pattern_bits(bits1, from1) |
                      pattern_bits(bits2, from2) | pattern_bits(bits3, from3);
        from0 = pattern_index_after_word(from0, period0);
        from1 = pattern_index_after_word(from1, period1);
        from2 = pattern_index_after_word(from2, period2);
        from3 = pattern_index_after_word(from3, period3);
    }
    worker.pattern_phases[0] = from0, worker.pattern_phases[1] = from1;
    worker.pattern_phases[2] = from2, worker.pattern_phases[3] = from3;
}

// The stride primes: the reference's above the pattern's, then the deeper
// sieve's to bound, those of a block or more only when the pass lists them.
void collect_stride_primes(fast_pass& pass, int64_t bound, int64_t placements)
{
    int32_t count = 0;
    for (int32_t i = pass.first_stride_prime; i < sieve_prime_count; i++) {
        pass.stride_primes[count] = sieve_primes[i];
        pass.first_offsets[count] = sieve_offsets[i];
        count++;
    }
    pass.deep_bound = bound;
    pass.buckets_listed = placements > 1 && bound <= SHARED_DEEP_SIEVE_CEILING;
    const int64_t listed_bound = pass.buckets_listed || bound < SCAN_BLOCK ? bound : SCAN_BLOCK - 1;
    if (listed_bound > DEEP_SIEVE_FLOOR)
        count += collect_deep_primes(pass.words, listed_bound, pass.stride_primes + count,
                                     pass.first_offsets + count);
    pass.stride_count = count;
    pass.bucket_first = count;
    while (pass.bucket_first > 0 && pass.stride_primes[pass.bucket_first - 1] >= SCAN_BLOCK)
        pass.bucket_first--;
    pass.bucket_primes_most =
        pass.buckets_listed || bound < SCAN_BLOCK
            ? pass.stride_count - pass.bucket_first
            : most_primes_up_to(bound) - primes_below(SCAN_BLOCK);
    // A prime r < 2^26 jumps from a mark at most (SCAN_BLOCK + r) / SCAN_BLOCK
    // blocks ahead.
    pass.bucket_ring = 2;
    while (pass.bucket_ring < bound / SCAN_BLOCK + 2)
        pass.bucket_ring *= 2;
}

// The share of the positions that the reference sieve and the m = 2 (mod 4)
// skip leave: each sieve prime k strikes one position in k.
[[maybe_unused]] double reference_survival(const fast_pass& pass)
{
    double survival = pass.words.prime % 2 != 0 ? 0.75 : 1.0;
    for (int32_t i = 0; i < sieve_prime_count; i++)
        survival *= 1.0 - 1.0 / sieve_primes[i];
    return survival;
}

#ifdef TOLVANE_FIXED_DEEP_SIEVE_BOUND
// A build for the differential runs: every pass sieves to this bound.
int64_t pass_deep_sieve_bound(const fast_pass&, bool, int64_t) { return TOLVANE_FIXED_DEEP_SIEVE_BOUND; }
#else
// The bound lowered, where need be, until the worker's buckets (a prime
// each, if all of them struck) and its engines' scratch for the pass fit
// WORKER_STORAGE_BYTES, so that one worker stays within about 32 MB of
// resident memory in every pass: GMP's scratch of the largest passes and the
// buckets of a deep sieve each take a large part of that.
int64_t bound_within_storage(const fast_pass& pass, int64_t bound)
{
    const size_t scratch = engine_scratch_bytes(pass.words);
    const auto bucket_bytes = [](int64_t b) {
        return static_cast<size_t>(most_primes_up_to(b)) * sizeof(bucket_chunk) / BUCKET_CHUNK_ENTRIES;
    };
    while (bound > DEEP_SIEVE_FLOOR && scratch + bucket_bytes(bound) > WORKER_STORAGE_BYTES)
        bound -= bound / 16;
    return bound > DEEP_SIEVE_FLOOR ? bound : NO_DEEP_SIEVE;
}

int64_t pass_deep_sieve_bound(const fast_pass& pass, bool shared, int64_t placements)
{
    if (!shared)
        return bound_within_storage(pass, chosen_deep_sieve_bound(pass.words, reference_survival(pass)));
    const int64_t bound =
        chosen_shared_deep_sieve_bound(pass.words, reference_survival(pass), placements);
    return bound > SHARED_DEEP_SIEVE_CEILING ? SHARED_DEEP_SIEVE_CEILING : bound;
}
#endif

// Adds the prime's mark at `position` of the block `bucket` blocks after the
// worker's first to that bucket's list.
inline void add_to_bucket(scan_worker& worker, int32_t bucket, uint32_t prime, uint32_t position)
{
    int32_t chunk = worker.bucket_heads[bucket];
    if (chunk < 0 || worker.chunks[chunk].count == BUCKET_CHUNK_ENTRIES) {
        int32_t fresh = worker.free_chunk;
        if (fresh >= 0)
            worker.free_chunk = worker.chunks[fresh].next;
        else
            fresh = worker.chunks_used++;
        TOLVANE_ASSERT(fresh < worker.chunk_capacity);
        worker.chunks[fresh].next = chunk;
        worker.chunks[fresh].count = 0;
        worker.bucket_heads[bucket] = fresh;
        chunk = fresh;
    }
    bucket_chunk& target = worker.chunks[chunk];
    const int32_t j = target.count++;
    target.prime_and_high[j] = prime | (position >> 16) << BUCKET_PRIME_BITS;
    target.position_low[j] = static_cast<uint16_t>(position);
}

// Files a prime by the position, counted from the worker's first block, of
// its next mark.
inline void file_in_bucket(scan_worker& worker, int64_t prime, int64_t position)
{
    add_to_bucket(worker, static_cast<int32_t>(position / SCAN_BLOCK), static_cast<uint32_t>(prime),
                  static_cast<uint32_t>(position % SCAN_BLOCK));
}

void file_generated_prime(void* worker, int32_t prime, int32_t position)
{
    file_in_bucket(*static_cast<scan_worker*>(worker), prime, position);
}

// The buckets of the worker's first blocks (the first at the half-multiplier
// block_multiplier, `shift` positions after the pass's first) from each
// large prime's first mark: the listed primes' by their offsets, or every
// prime of a block or more generated again.
void fill_buckets(const fast_pass& pass, scan_worker& worker, int64_t block_multiplier, int64_t shift)
{
    worker.free_chunk = -1;  // the chunks are taken in order, then reused
    worker.chunks_used = 0;
    for (int32_t b = 0; b < pass.bucket_ring; b++)
        worker.bucket_heads[b] = -1;
    worker.blocks_marked = 0;
    for (int32_t i = pass.bucket_first; i < pass.stride_count; i++) {
        const int64_t k = pass.stride_primes[i];
        file_in_bucket(worker, k, ((pass.first_offsets[i] - shift) % k + k) % k);
    }
    if (!pass.buckets_listed && pass.deep_bound >= SCAN_BLOCK)
        for_each_deep_prime(pass.words, SCAN_BLOCK + 1, pass.deep_bound, block_multiplier,
                            file_generated_prime, &worker);
}

// Marks the block's bucket, each prime then waiting in the bucket of the
// block it marks next, and returns the bucket's chunks to the unused ones.
void mark_bucket(const fast_pass& pass, scan_worker& worker)
{
    constexpr uint32_t prime_mask = (uint32_t{1} << BUCKET_PRIME_BITS) - 1;
    const int32_t ring_mask = pass.bucket_ring - 1;
    const int32_t current = static_cast<int32_t>(worker.blocks_marked & ring_mask);
    uint64_t* __restrict block = worker.block;
    int32_t chunk = worker.bucket_heads[current];
    worker.bucket_heads[current] = -1;
    while (chunk >= 0) {
        bucket_chunk& marks = worker.chunks[chunk];
        for (int32_t j = 0; j < marks.count; j++) {
            const uint32_t word = marks.prime_and_high[j];
            const uint32_t prime = word & prime_mask;
            const uint32_t position = (word >> BUCKET_PRIME_BITS) << 16 | marks.position_low[j];
            strike(block, static_cast<int32_t>(position));
            const uint32_t next = position + prime;
            add_to_bucket(worker, static_cast<int32_t>((current + next / SCAN_BLOCK) & ring_mask),
                          prime, next % SCAN_BLOCK);
        }
        const int32_t after = marks.next;
        marks.next = worker.free_chunk;
        worker.free_chunk = chunk;
        chunk = after;
    }
    worker.blocks_marked++;
}

#if defined(__x86_64__)
bool processor_has_avx512()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi2");
}

// A word of the block at a time: its clear bits select their positions in
// the word from the bytes 0 to 63, compressed to the front of a register;
// the first sixteen of them, widened to words and added to the word's m, are
// stored whole at the batch's end, and any more (rare) one by one.  The
// stores write sixteen words, at most fifteen past the last survivor of the
// segment (BATCH_SLACK).
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi2"))) int32_t
gather_by_avx512(scan_worker& worker, int32_t from, int32_t length, int32_t first)
{
    if (length == 0)
        return 0;
    alignas(64) static constexpr uint8_t byte_indices[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    const __m512i indices = _mm512_load_si512(byte_indices);
    const uint64_t* block = worker.block;
    int64_t* multipliers = worker.batch_multipliers + first;
    const uint32_t first_word = static_cast<uint32_t>(from) / 64;
    const uint32_t last_word = static_cast<uint32_t>(from + length - 1) / 64;
    int64_t word_multiplier = worker.block_multiplier + int64_t{first_word} * 64;
    alignas(64) uint8_t packed_bytes[64];
    int32_t count = 0;
    for (uint32_t word = first_word; word <= last_word; word++, word_multiplier += 64) {
        uint64_t open = ~block[word];
        if (word == first_word)
            open &= ~uint64_t{0} << (static_cast<uint32_t>(from) % 64);
        if (word == last_word)
            open &= ~uint64_t{0} >> (63 - static_cast<uint32_t>(from + length - 1) % 64);
        const __m512i packed = _mm512_maskz_compress_epi8(open, indices);
        const __m512i base = _mm512_set1_epi64(word_multiplier);
        // (Zero-masked forms: the plain ones leave lanes undefined, which
        // the compiler takes for uninitialised.)
        const __m128i first16 = _mm512_maskz_extracti32x4_epi32(0xf, packed, 0);
        const __m512i low8 = _mm512_maskz_cvtepu8_epi64(0xff, first16);
        const __m512i high8 = _mm512_maskz_cvtepu8_epi64(0xff, _mm_srli_si128(first16, 8));
        _mm512_storeu_si512(multipliers + count, _mm512_add_epi64(base, low8));
        _mm512_storeu_si512(multipliers + count + 8, _mm512_add_epi64(base, high8));
        const int32_t survivors = __builtin_popcountll(open);
        if (survivors > 16) {
            _mm512_store_si512(packed_bytes, packed);
            for (int32_t i = 16; i < survivors; i++)
                multipliers[count + i] = word_multiplier + packed_bytes[i];
        }
        count += survivors;
    }
    return count;
}
#else
bool processor_has_avx512() { return false; }
#endif

}  // namespace

int32_t gather_survivors_by_vectors(scan_worker& worker, int32_t from, int32_t length, int32_t first)
{
#if defined(__x86_64__)
    return gather_by_avx512(worker, from, length, first);
#else
    (void)worker, (void)from, (void)length, (void)first;
    return 0;  // never called: gather_by_vectors stays false
#endif
}

bool begin_fast_pass(fast_pass& pass, const pass_words& words, int64_t deep_bound, int64_t placements)
{
    if (&pass.words != &words)
        pass.words = words;
    pass.engine = engine_for_pass(pass.words);
    if (pass.engine == nullptr)
        return false;
    build_patterns(pass);
    pass.gather_by_vectors = processor_has_avx512();
    const bool chosen =
        deep_bound == CHOSEN_DEEP_SIEVE_BOUND || deep_bound == CHOSEN_SHARED_DEEP_SIEVE_BOUND;
    collect_stride_primes(
        pass,
        chosen ? pass_deep_sieve_bound(pass, deep_bound == CHOSEN_SHARED_DEEP_SIEVE_BOUND, placements)
               : deep_bound,
        placements);
    return true;
}

scan_worker::~scan_worker() { release_mapped_storage(chunk_storage); }

bool ready_worker(const fast_pass& pass, scan_worker& worker)
{
    // Each bucket holds at most one chunk that is not full, and the chunk
    // being marked is given back only after its entries have moved on.
    const int64_t chunks =
        pass.bucket_primes_most / BUCKET_CHUNK_ENTRIES + pass.bucket_ring + 1;
    if (!reserve_mapped_storage(worker.chunk_storage, static_cast<size_t>(chunks) * sizeof(bucket_chunk))) {
        worker.chunks = nullptr;
        worker.chunk_capacity = 0;
        return false;
    }
    worker.chunks = static_cast<bucket_chunk*>(worker.chunk_storage.base);
    worker.chunk_capacity = static_cast<int32_t>(worker.chunk_storage.bytes / sizeof(bucket_chunk));
    return ready_engine_scratch(worker.scratch, pass.words);
}

void place_worker(const fast_pass& pass, scan_worker& worker, int64_t block_multiplier)
{
    // The positions from the pass's first m: each first mark moves back by
    // that many, modulo its prime.
    TOLVANE_ASSERT(worker.chunks != nullptr);
    const int64_t shift = block_multiplier - pass.words.first_half_multiplier;
    worker.block_multiplier = block_multiplier - SCAN_BLOCK;
    for (int32_t g = 0; g < PATTERN_COUNT; g++)
        worker.pattern_phases[g] = static_cast<int32_t>(shift % pass.pattern_periods[g]);
    worker.gather_by_vectors = pass.gather_by_vectors;
    for (int32_t i = 0; i < pass.bucket_first; i++) {
        const int64_t k = pass.stride_primes[i];
        worker.stride_offsets[i] =
            static_cast<int32_t>(((pass.first_offsets[i] - shift) % k + k) % k);
    }
    fill_buckets(pass, worker, block_multiplier, shift);
}

void mark_next_block(const fast_pass& pass, scan_worker& worker)
{
    worker.block_multiplier += SCAN_BLOCK;
    copy_patterns(pass, worker);
    uint64_t* __restrict block = worker.block;
    int32_t* __restrict offsets = worker.stride_offsets;
    const int32_t* __restrict primes = pass.stride_primes;
    const int32_t count = pass.bucket_first;
    for (int32_t i = 0; i < count; i++) {
        const int32_t k = primes[i];
        int32_t position = offsets[i];
        for (; position < SCAN_BLOCK; position += k)
            strike(block, position);
        offsets[i] = position - SCAN_BLOCK;
    }
    mark_bucket(pass, worker);
}
