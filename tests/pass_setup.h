// Helpers for whole passes, shared by the tests and the benchmarks: the
// driver's set-up of one pass in this process; and, in pass_setup.cpp for
// the tests, the verdict of one candidate by GMP and by the reference test
// and a runner of one whole pass through a scan.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/command_line.h"
#include "cli/exponent_driver.h"
#include "divisor/divisor_verdict.h"
#include "state/search_state.h"
#include "state_reset.h"

// Resets the search state and sets the settings and limb counts as the
// driver does for the pass of p and e over the half-multipliers lo to hi (lo
// alone when lo > hi), with half_multiplier at lo; step and candidate are
// left to the caller.  The results file is closed.
inline void set_up_pass_settings(int32_t p, int32_t e, int64_t lo, int64_t hi)
{
    reset_search_state();
    prime = p;
    prime_bit_mask = compute_prime_bit_mask(p);
    exponent = e;
    min_half_multiplier = lo;
    max_half_multiplier = hi;
    half_multiplier = lo;
    pass_limb_count = limbs_for_next_pass();  // the driver's own sizing
    limb_count = pass_limb_count;
}

// set_up_pass_settings, then step and first candidate as the driver builds
// them; the sieve tables are left to setup_sieve.
inline void set_up_pass(int32_t p, int32_t e, int64_t lo, int64_t hi)
{
    set_up_pass_settings(p, e, lo, hi);
    build_step_and_candidate();
}

// The verdict for 2m p^(e+1) + 1, computed with mpz_powm.
divisor_verdict gmp_verdict(int32_t p, int32_t e, int64_t m);

// The verdict of the reference decide_candidate for 2m p^(e+1) + 1.
// Changes the search state.
divisor_verdict reference_verdict(int32_t p, int32_t e, int64_t m);

// The same for the candidate already in modulus[0..limb_count-1], with
// half_multiplier its m; the rest of the search state is left as it is.
divisor_verdict reference_verdict_of_modulus();

// Runs body with standard output sent into a file; returns what it wrote.
std::string capture_standard_output(const std::function<void()>& body);

// What one pass left: its standard output and results file, the state the
// next pass starts from, and whether the scan took the pass.
struct pass_outcome {
    std::string output, results;
    int32_t exponent, limb_count;
    int64_t half_multiplier;
    bool taken;
};

// A scan of the pass set up, with status lines every report_interval
// positions; returns whether it took the pass.
using pass_scan = std::function<bool(int64_t report_interval)>;

// Sets up the pass of p and e over the half-multipliers lo to hi with its
// sieve, and runs scan on it with the results file in a scratch directory
// and standard output captured.
pass_outcome run_pass(int32_t p, int32_t e, int64_t lo, int64_t hi, int64_t report_interval,
                      const pass_scan& scan);
