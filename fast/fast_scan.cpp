// The fast scan of a pass.  It strikes exactly the candidates the reference
// sieve strikes (those with a prime factor from 5 to 99991 other than p; the
// number 1 never), decides the survivors in batches through an engine, and
// writes the result lines and status lines in the reference order: the hits
// of every candidate before a status line are written before it, in
// increasing m, through the reference report_divisor.
//
// The sieve works on blocks of SCAN_BLOCK bytes.  The primes 5 to 13 (those
// of them that are sieve primes) strike a pattern whose period is their
// product, copied into each block instead of marked; every other sieve prime
// marks its positions by a stride, and its offset for the next block is
// where its stride left the block, so no division is made per prime.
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
//
// No 64-bit division is made per position: the positions left before the
// next status line and before the end of the pass are counted down.
#include "fast/fast_scan.h"

#include <cstring>

#include "divisor/divisor_test.h"
#include "cli/interface_texts.h"
#include "fast/engine_table.h"
#include "search/candidate_search.h"
#include "state/search_state.h"

namespace {

constexpr int32_t SCAN_BLOCK = 1 << 17;   // positions per sieve block
constexpr int32_t BATCH_CAPACITY = 4096;  // survivors decided per call
constexpr int32_t PATTERN_PRIME_LIMIT = 17;
constexpr int32_t PATTERN_CAPACITY = 4 * 5 * 7 * 11 * 13;

uint8_t scan_block[SCAN_BLOCK];         // 0 = to decide, 1 = struck
uint8_t pattern[PATTERN_CAPACITY];      // the small primes' marks, one period
int32_t pattern_period;
int32_t pattern_phase;                  // pattern index of the block's position 0
int32_t first_stride_prime;             // first sieve entry not in the pattern
int32_t stride_offsets[SIEVE_TABLE_CAPACITY];
int64_t batch_multipliers[BATCH_CAPACITY];
uint8_t batch_verdicts[BATCH_CAPACITY];

const pass_engine* engine_for_pass()
{
    for (int32_t i = 0; i < PASS_ENGINE_COUNT; i++)
        if (PASS_ENGINES[i]->accepts_pass())
            return PASS_ENGINES[i];
    return nullptr;
}

// The pattern of the pass, from the offsets of the first block (position 0
// has half-multiplier m0 = half_multiplier).
void build_pattern()
{
    const bool skip_five_mod_eight = prime % 2 != 0;
    pattern_period = skip_five_mod_eight ? 4 : 1;
    first_stride_prime = 0;
    while (first_stride_prime < sieve_prime_count &&
           sieve_primes[first_stride_prime] < PATTERN_PRIME_LIMIT)
        pattern_period *= sieve_primes[first_stride_prime++];
    std::memset(pattern, 0, static_cast<size_t>(pattern_period));
    for (int32_t i = 0; i < first_stride_prime; i++) {
        const int32_t k = sieve_primes[i];
        for (int32_t position = sieve_offsets[i]; position < pattern_period; position += k)
            pattern[position] = 1;
    }
    if (skip_five_mod_eight) {
        // The first position whose m0 + position is 2 (mod 4).
        const int32_t first = static_cast<int32_t>((6 - half_multiplier % 4) % 4);
        for (int32_t position = first; position < pattern_period; position += 4)
            pattern[position] = 1;
    }
    pattern_phase = 0;
    for (int32_t i = first_stride_prime; i < sieve_prime_count; i++)
        stride_offsets[i] = sieve_offsets[i];
}

void mark_block()
{
    // The pattern from its phase, period after period.
    int32_t filled = 0;
    int32_t from = pattern_phase;
    while (filled < SCAN_BLOCK) {
        int32_t length = pattern_period - from;
        if (length > SCAN_BLOCK - filled)
            length = SCAN_BLOCK - filled;
        std::memcpy(scan_block + filled, pattern + from, static_cast<size_t>(length));
        filled += length;
        from = 0;
    }
    pattern_phase = static_cast<int32_t>((pattern_phase + SCAN_BLOCK) % pattern_period);
    for (int32_t i = first_stride_prime; i < sieve_prime_count; i++) {
        const int32_t k = sieve_primes[i];
        int32_t position = stride_offsets[i];
        for (; position < SCAN_BLOCK; position += k)
            scan_block[position] = 1;
        stride_offsets[i] = position - SCAN_BLOCK;
    }
}

// Gathers the unstruck positions [from, from + length) of the block, whose
// position 0 has half-multiplier block_multiplier, without a branch per
// position; returns their count.
int32_t gather_survivors(int64_t block_multiplier, int32_t from, int32_t length)
{
    int32_t count = 0;
    for (int32_t position = from; position < from + length; position++) {
        batch_multipliers[count] = block_multiplier + position;
        count += scan_block[position] ^ 1;
    }
    return count;
}

void decide_and_report(const pass_engine* engine, int32_t count)
{
    if (count == 0)
        return;
    engine->decide(batch_multipliers, count, batch_verdicts);
    for (int32_t i = 0; i < count; i++) {
        if (batch_verdicts[i] == VERDICT_NONE)
            continue;
        half_multiplier = batch_multipliers[i];
        const bool plus = batch_verdicts[i] == VERDICT_PLUS;
        report_divisor(plus ? PLUS_DIVISOR_FORMAT : MINUS_DIVISOR_FORMAT);
    }
}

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

bool fast_scan_pass(int64_t report_interval)
{
    const pass_engine* engine = engine_for_pass();
    if (engine == nullptr)
        return false;
    engine->begin_pass();
    build_pattern();

    const int64_t first = half_multiplier;
    int64_t positions_left = last_half_multiplier_of_pass() - first + 1;
    int64_t status_countdown = positions_to_status(first, report_interval);
    const int64_t status_period = report_interval == 0 ? 1 : report_interval;
    int64_t block_multiplier = first;
    for (;;) {
        mark_block();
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
            decide_and_report(engine, gather_survivors(block_multiplier, position, segment));
            position += segment;
            positions_left -= segment;
            status_countdown -= segment;
            half_multiplier = block_multiplier + position;
            if (status_countdown == 0) {
                print_status_line();
                status_countdown = status_period;
            }
            if (positions_left == 0) {
                exponent++;
                limb_count = pass_limb_count;
                return true;
            }
        }
        block_multiplier += SCAN_BLOCK;
    }
}
