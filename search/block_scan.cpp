// The block scan: the inner loop of a pass.  Each block of BLOCK_SIZE
// candidates is marked from the sieve offsets, every unmarked candidate is
// tested, and after each position the half-multiplier, the status line, the
// end of the pass and the next candidate are dealt with.
#include <cstdio>
#include <cstring>

#include "divisor/candidate_check.h"
#include "limbs/limb_array.h"
#include "search/candidate_search.h"
#include "search/status_points.h"
#include "state/interface_texts.h"
#include "state/run_hooks.h"
#include "state/search_state.h"

namespace {

// Strikes out the multiples of every sieve prime in the block and moves each
// offset on to the next block.
void mark_block()
{
    std::memset(sieve_block, 0, sizeof sieve_block);
    for (int32_t i = 0; i < sieve_prime_count; i++) {
        const int32_t k = sieve_primes[i];
        int32_t position = sieve_offsets[i];
        for (; position < BLOCK_SIZE; position += k)
            sieve_block[position] = 1;
        sieve_offsets[i] = (sieve_offsets[i] + sieve_advance[i]) % k;
    }
}

void test_current_candidate()
{
    copy_limbs(modulus, candidate, pass_limb_count);
    limb_count = trim_limb_count(modulus, pass_limb_count);
    test_candidate();
    limb_count = pass_limb_count;
}

}  // namespace

void print_status_line()
{
    if (status_line_mode != STATUS_LINE_DEFAULT)
        return;
    const unsigned long long multiplier = 2 * static_cast<unsigned long long>(half_multiplier);
    std::printf(STATUS_LINE_FORMAT, exponent, multiplier);
    std::fflush(stdout);
}

void scan_candidates(int64_t report_interval)
{
    for (;;) {
        mark_block();
        for (int32_t position = 0; position < BLOCK_SIZE; position++) {
            const bool tested = sieve_block[position] == 0;
            if (tested)
                test_current_candidate();
            if (status_line_due_after(half_multiplier++, report_interval))
                print_status_line();
            // After each test, which costs far more than the call.
            if (tested && scan_watermark_hook != nullptr)
                scan_watermark_hook(half_multiplier);
            if (half_multiplier > max_half_multiplier) {
                exponent++;
                return;
            }
            add_limbs(candidate, candidate, step, pass_limb_count);
        }
    }
}
