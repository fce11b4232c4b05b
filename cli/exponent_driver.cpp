// The exponent driver: sizes each pass, opens the results file, builds the
// step and the first candidate, sets the status-line period and hands the
// pass to the sieve and the scan; then starts the next exponent.
#include "cli/exponent_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "cli/failure_causes.h"
#include "cli/regular_files.h"
#include "cli/run_control.h"
#include "cli/run_options.h"
#include "divisor/results_store.h"
#include "fast/pass_scan.h"
#include "limbs/limb_array.h"
#include "search/candidate_search.h"
#include "state/interface_texts.h"
#include "state/search_state.h"

int32_t limb_count_for(int32_t p, int32_t e)
{
    static const double bits_per_limb_ln = std::log(2.0) * 32;
    double x = std::log(static_cast<double>(p)) * static_cast<double>(e);
    x = x / bits_per_limb_ln + 3;
    // Guard the conversion: anything this large is refused anyway.
    if (!(x < MAX_PASS_LIMBS + 2.0))
        return MAX_PASS_LIMBS + 2;
    return static_cast<int32_t>(x);
}

int32_t limbs_for_pass(int32_t p, int32_t e, int64_t last_half_multiplier)
{
    int32_t limbs = limb_count_for(p, e);
    // The count leaves 64 bits above p^e; 2 m p < 2^63 keeps every candidate
    // below 2^(32 limbs - 1).  m < 2^62 and p < 2^31 make 2 m p < 2^94, so one
    // more limb always restores the clear top bit.
    const uint128 top = static_cast<uint128>(2) * static_cast<uint128>(last_half_multiplier) *
                        static_cast<uint128>(p);
    if (top >> 63 != 0)
        limbs++;
    return limbs;
}

int64_t report_interval_for(int32_t e)
{
    static const double ln_ten = std::log(10.0);
    const double v = std::log(static_cast<double>(e));
    const double x = 9.6 - (v + v) / ln_ten;
    const double y = std::pow(10.0, std::floor(x));
    return static_cast<int64_t>(y) / 2;
}

void build_step_and_candidate()
{
    const int32_t n = pass_limb_count;
    zero_limbs(step, n);
    step[0] = static_cast<uint32_t>(2u * static_cast<uint32_t>(prime));
    for (int32_t j = 0; j < exponent; j++)
        multiply_by_small(step, n, prime);  // the carry into slot n stays 0

    // m step + 1 = step m_lo + step m_hi 2^32 + 1, with unsigned carries.
    const uint64_t m = static_cast<uint64_t>(half_multiplier);
    multiply_by_word(step, n, low_limb(m), accumulator);
    multiply_by_word(step, n, high_limb(m), product + 1);
    product[0] = 0;
    add_limbs(candidate, product, accumulator, n);
    add_one(candidate, n);
}

namespace {

// With -resume the file is read back, so it is opened without blocking and
// must be a regular file; a FIFO put in its place between two passes is
// refused instead of waited on.
std::FILE* open_results_for_resume(regular_open_status& status)
{
    const int fd = open_regular_file(RESULTS_FILE_NAME, O_WRONLY | O_APPEND | O_CREAT, 0644, status, true);
    std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "a");
    if (file == nullptr && fd >= 0) {
        note_file_failure(RESULTS_FILE_NAME, errno);
        close(fd);
    }
    return file;
}

}  // namespace

bool open_results_file()
{
    if (results_file != nullptr) {
        std::fclose(results_file);
        results_file = nullptr;
    }
    regular_open_status status = REGULAR_FAILED;
    if (run_options.resume) {
        results_file = open_results_for_resume(status);
    } else {
        results_file = std::fopen(RESULTS_FILE_NAME, "a");
        if (results_file == nullptr)
            note_file_failure(RESULTS_FILE_NAME, errno);
    }
    if (results_file == nullptr) {
        if (status == REGULAR_NOT_REGULAR)
            std::fputs(MESSAGE_RESULTS_NOT_REGULAR, stdout);
        else
            print_failure(MESSAGE_CANNOT_OPEN_RESULTS);
        return false;
    }
    check_results_file_ending();
    return true;
}

int32_t limbs_for_next_pass()
{
    return limbs_for_pass(prime, exponent, last_half_multiplier_of_pass());
}

int32_t run_exponents()
{
    if (!prepare_pass_scans(worker_count)) {
        std::fputs(MESSAGE_CANNOT_START_WORKERS, stdout);
        return EXIT_USAGE;
    }
    for (;;) {
        half_multiplier = first_half_multiplier_of_pass();
        pass_limb_count = limbs_for_next_pass();
        if (pass_limb_count > MAX_PASS_LIMBS) {
            std::fputs(MESSAGE_EXPONENT_TOO_LARGE, stdout);
            return EXIT_EXPONENT_LIMIT;
        }
        if (!open_results_file())
            return EXIT_RESULTS_FILE;
        limb_count = pass_limb_count;
        build_step_and_candidate();
        const int64_t report_interval = report_interval_for(exponent);
        setup_sieve();
        pass_begins();
        if (!scan_pass(report_interval)) {
            std::printf(CANNOT_ALLOCATE_FORMAT, exponent);
            return EXIT_MEMORY;
        }
        pass_ends();
    }
}
