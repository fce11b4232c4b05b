// Test helpers for whole passes; see pass_setup.h.
#include "pass_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli/command_line.h"
#include "cli/exponent_driver.h"
#include "divisor/divisor_test.h"
#include "search/candidate_search.h"
#include "state/search_state.h"
#include "modular_oracle.h"
#include "test_support.h"

void set_up_pass_settings(int32_t p, int32_t e, int64_t lo, int64_t hi)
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

void set_up_pass(int32_t p, int32_t e, int64_t lo, int64_t hi)
{
    set_up_pass_settings(p, e, lo, hi);
    build_step_and_candidate();
}

divisor_verdict gmp_verdict(int32_t p, int32_t e, int64_t m)
{
    oracle::big n, x, y;
    oracle::candidate_value(n, p, e, m);
    oracle::plain_powers(x, y, p, e, n);
    return oracle::verdict_of_powers(x, y, n);
}

divisor_verdict reference_verdict(int32_t p, int32_t e, int64_t m)
{
    set_up_pass(p, e, m, m);
    copy_limbs(modulus, candidate, pass_limb_count);
    limb_count = trim_limb_count(modulus, pass_limb_count);
    return reference_verdict_of_modulus();
}

divisor_verdict reference_verdict_of_modulus()
{
    results_file = std::tmpfile();
    capture_standard_output(test_candidate);
    char line[200] = "";
    std::rewind(results_file);
    if (std::fgets(line, sizeof line, results_file) == nullptr)
        line[0] = 0;
    std::fclose(results_file);
    results_file = nullptr;
    if (std::strstr(line, " + 1)/(") != nullptr)
        return VERDICT_PLUS;
    if (std::strstr(line, " - 1)/(") != nullptr)
        return VERDICT_MINUS;
    return VERDICT_NONE;
}

std::string capture_standard_output(void (*body)())
{
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    const int saved = dup(1);
    dup2(fileno(sink), 1);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    std::rewind(sink);
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, sink)) > 0)
        text.append(buffer, got);
    std::fclose(sink);
    return text;
}
