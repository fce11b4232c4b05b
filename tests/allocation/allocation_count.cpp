// Counts heap allocations during passes of the search.  malloc and its
// relatives are replaced in this executable (operator new goes through
// malloc), so every allocation the program makes is seen.  A pass may
// allocate nothing once it has opened the results file: not for its sieve,
// its candidates, its status lines or its result lines (written with
// write(2), so the stream never sets up a buffer), and not for GMP's
// scratch, which comes from an arena reserved at start-up.
//
// Run without arguments: passes of every engine, a short one and one four
// times as long, and single candidates large enough that GMP takes its
// scratch from the heap.  With --largest: a single candidate of each of the
// largest passes, 9995 limbs (minutes each; .ci/reliability-long.sh).
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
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

// The least multiplier 2m whose candidate 2m (2^31 - 1)^10316 + 1 has no
// prime factor from 5 to 99991 and m != 2 (mod 4) (found with Python's pow
// modulo each sieve prime).
constexpr long long LARGEST_P31_MULTIPLIER = 26;

struct pass_count {
    long allocations;
    int result_lines;
};

// Whether the sieve leaves the first candidate of the pass just set up:
// no sieve prime marks position 0 of the first block.
bool first_candidate_survives()
{
    for (int32_t i = 0; i < sieve_prime_count; i++)
        if (sieve_offsets[i] == 0)
            return false;
    return true;
}

// One pass of prime p and exponent e over the multipliers first to last, as
// the driver runs it; allocations are counted from the moment the results
// file is open.  With first_tested, the first candidate must survive the
// sieve (so that a test of it is counted).
pass_count count_pass(int32_t p, int32_t e, long long first, long long last,
                      bool first_tested = false)
{
    std::string p_option = "-p:" + std::to_string(p);
    std::string e_option = "-e:" + std::to_string(e);
    std::string min_option = "-min:" + std::to_string(first);
    std::string max_option = "-max:" + std::to_string(last);
    char program[] = "tolvane";
    char* argv[] = {program, p_option.data(), e_option.data(), min_option.data(),
                    max_option.data(), nullptr};
    if (settle_settings(5, argv) != 0 || std::fflush(stdout) != 0)
        std::exit(2);

    half_multiplier = min_half_multiplier;
    pass_limb_count = limbs_for_next_pass();
    if (!open_results_file())
        std::exit(2);
    const long before = allocations;
    limb_count = pass_limb_count;
    build_step_and_candidate();
    setup_sieve();
    if (first_tested && !first_candidate_survives()) {
        std::printf("FAILED: the sieve strikes the candidate of p = %d, e = %d, multiplier %lld\n",
                    p, e, first);
        std::exit(1);
    }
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

// Passes of every engine, each short and four times as long.
int count_pass_pairs()
{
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
        const pass_count short_pass = count_pass(3, pair.e, 0, pair.short_last);
        const pass_count long_pass = count_pass(3, pair.e, 0, pair.long_last);
        std::printf("\ne = %d, short pass: %ld allocations, %d result lines\n", pair.e,
                    short_pass.allocations, short_pass.result_lines);
        std::printf("e = %d, long pass: %ld allocations, %d result lines\n", pair.e,
                    long_pass.allocations, long_pass.result_lines);
        if (pair.has_result &&
            (short_pass.result_lines < 1 || long_pass.result_lines < short_pass.result_lines)) {
            std::printf("FAILED: the passes should write result lines\n");
            return 1;
        }
        if (short_pass.allocations != 0 || long_pass.allocations != 0) {
            std::printf("FAILED: the search allocates\n");
            return 1;
        }
    }
    return 0;
}

// A single candidate that the sieve leaves, so that one whole test of it
// is counted.
struct single_pass {
    const char* what;
    int32_t p, e;
    long long multiplier;
};

// Counts every pass, so that all figures are shown, then fails if any
// allocated.
[[maybe_unused]] int count_single_passes(const single_pass* passes, size_t count)
{
    int failed = 0;
    for (size_t i = 0; i < count; i++) {
        const single_pass& pass = passes[i];
        const pass_count counted =
            count_pass(pass.p, pass.e, pass.multiplier, pass.multiplier, true);
        std::printf("\np = %d, e = %d, multiplier %lld (%s): %ld allocations\n", pass.p, pass.e,
                    pass.multiplier, pass.what, counted.allocations);
        if (counted.allocations != 0) {
            std::printf("FAILED: the pass allocates\n");
            failed = 1;
        }
    }
    return failed;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool largest = argc > 1 && std::strcmp(argv[1], "--largest") == 0;
    std::string pattern = std::string(P_tmpdir) + "/tolvane-allocation-XXXXXX";
    char* directory = pattern.data();
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0)
        return 2;
    // Standard output gets its buffer here, before any count.
    std::printf("allocation count of the search\n");
    std::fflush(stdout);

    // Candidates whose GMP scratch is too large for the stack: mpz_powm at
    // about 1100 words (77,031 allocations with the old fixed arena) and the p = 2
    // ladder at about 2200 words, where mpn_sqr takes 2n words of scratch.  The
    // multipliers are the least whose candidate the sieve leaves, with
    // m != 2 (mod 4) for odd p (found with Python's pow modulo each sieve
    // prime).
    static const single_pass heap_scratch[] = {
        {"mpz_powm, about 1100 words", 3, 45000, 32},
        {"ladder by digits, about 2200 words", 2, 140000, 4},
    };
    // The largest passes: mpz_powm (p = 3), the ladder with the reduction by
    // digits (p = 2) and mpz_powm with a long y = x^p (p = 2^31 - 1).
    static const single_pass largest_passes[] = {
        {"mpz_powm, 9995 limbs", 3, 201756, 22},
        {"ladder by digits, 9995 limbs", 2, 319775, 18},
        {"mpz_powm, 9995 limbs", 2147483647, 10315, LARGEST_P31_MULTIPLIER},
    };
#if defined(TOLVANE_HAVE_GMP)
    const int failed = largest ? count_single_passes(largest_passes, std::size(largest_passes))
                               : count_pass_pairs() ||
                                     count_single_passes(heap_scratch, std::size(heap_scratch));
#else
    // Without GMP these candidates go to the reference engine, which has no
    // heap scratch to count and would take hours over them.
    (void)heap_scratch;
    (void)largest_passes;
    const int failed = largest ? 0 : count_pass_pairs();
#endif
    if (failed)
        return 1;
    if (results_file != nullptr)
        std::fclose(results_file);
    rmdir(directory);
    std::printf("passed\n");
    return 0;
}
