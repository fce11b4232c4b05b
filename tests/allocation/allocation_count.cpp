// Counts heap allocations during passes of the search.  malloc and its
// relatives are replaced in this executable (operator new goes through
// malloc), so every allocation the program makes is seen.  A pass may
// allocate nothing once it has opened the results file, apart from the
// stream's buffer, which the C library sets up on the first line written:
// the count must be the same for a short pass and for one four times as long,
// with more blocks, candidates, status lines and results.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "cli/exponent_driver.h"
#include "search/candidate_search.h"
#include "fast/pass_scan.h"
#include "state/search_state.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {
std::atomic<long> allocations{0};
}

extern "C" {
void* malloc(size_t size)
{
    allocations++;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    allocations++;
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size)
{
    allocations++;
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size)
{
    allocations++;
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    allocations++;
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, size_t alignment, size_t size)
{
    allocations++;
    *result = __libc_memalign(alignment, size);
    return *result != nullptr ? 0 : 12;  // ENOMEM
}
void free(void* block) { __libc_free(block); }
}

namespace {

struct pass_count {
    long allocations;
    int result_lines;
};

// One pass of exponent e over the multipliers 0 to last, as the driver runs
// it; allocations are counted from the moment the results file is open.
pass_count count_pass(int32_t e, long long last)
{
    std::string e_option = "-e:" + std::to_string(e);
    std::string max_option = "-max:" + std::to_string(last);
    char program[] = "tolvane";
    char* argv[] = {program, e_option.data(), max_option.data(), nullptr};
    if (settle_settings(3, argv) != 0 || std::fflush(stdout) != 0)
        std::exit(2);

    half_multiplier = min_half_multiplier;
    pass_limb_count = limbs_for_next_pass();
    if (!open_results_file())
        std::exit(2);
    const long before = allocations;
    limb_count = pass_limb_count;
    build_step_and_candidate();
    setup_sieve();
    scan_pass(report_interval_for(exponent));
    const long during = allocations - before;

    std::fflush(results_file);
    int lines = 0;
    if (std::FILE* stored = std::fopen("tolvane.dat", "r")) {
        for (int c; (c = std::fgetc(stored)) != EOF;)
            lines += c == '\n';
        std::fclose(stored);
    }
    std::remove("tolvane.dat");
    return {during, lines};
}

}  // namespace

int main()
{
    std::string pattern = std::string(P_tmpdir) + "/tolvane-allocation-XXXXXX";
    char* directory = pattern.data();
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0)
        return 2;
    // Standard output gets its buffer here, before any count.
    std::printf("allocation count of the search\n");
    std::fflush(stdout);

    // Each row: a short pass and one four times as long.  e = 21: 64-bit
    // candidates, a status line every 10^6 multipliers and a divisor at the
    // multiplier 8, 3 blocks against 10.  e = 120: 3 and 4 words, a divisor
    // at 354.  e = 1000: 25 words on GMP's low-level layer, a divisor at 34.
    // e = 3040: 76 words, mpz_powm, no divisor.
    struct pass_pair {
        int32_t e;
        long long short_last, long_last;
        bool has_result;
    };
    static const pass_pair pairs[] = {
        {21, 999998, 3999998, true},
        {120, 99998, 399998, true},
        {1000, 98, 398, true},
        {3040, 38, 158, false},
    };
    for (const pass_pair& pair : pairs) {
        const pass_count short_pass = count_pass(pair.e, pair.short_last);
        const pass_count long_pass = count_pass(pair.e, pair.long_last);
        std::printf("\ne = %d, short pass: %ld allocations, %d result lines\n", pair.e,
                    short_pass.allocations, short_pass.result_lines);
        std::printf("e = %d, long pass: %ld allocations, %d result lines\n", pair.e,
                    long_pass.allocations, long_pass.result_lines);
        if (pair.has_result &&
            (short_pass.result_lines < 1 || long_pass.result_lines < short_pass.result_lines)) {
            std::printf("FAILED: the passes should write result lines\n");
            return 1;
        }
        // At most the results stream's buffer, and never more for a longer pass.
        if (short_pass.allocations > 1 || long_pass.allocations != short_pass.allocations) {
            std::printf("FAILED: the search allocates\n");
            return 1;
        }
    }
    if (results_file != nullptr)
        std::fclose(results_file);
    rmdir(directory);
    std::printf("passed\n");
    return 0;
}
