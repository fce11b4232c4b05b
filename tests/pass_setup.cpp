// Test helpers for whole passes; see pass_setup.h.
#include "pass_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli/command_line.h"
#include "cli/exponent_driver.h"
#include "divisor/candidate_check.h"
#include "search/candidate_search.h"
#include "state/search_state.h"
#include "modular_oracle.h"
#include "test_support.h"

divisor_verdict gmp_verdict(int32_t p, int32_t e, int64_t m)
{
    oracle::big n, x, y;
    oracle::candidate_value(n, p, e, m);
    oracle::plain_powers(x, y, p, e, n);
    return oracle::verdict_of_powers(x, y, n);
}

// Replaces the current pass: the range is narrowed to the single m, and modulus and limb_count are
// then loaded from its candidate.
divisor_verdict reference_verdict(int32_t p, int32_t e, int64_t m)
{
    set_up_pass(p, e, m, m);
    copy_limbs(modulus, candidate, pass_limb_count);
    limb_count = trim_limb_count(modulus, pass_limb_count);
    return reference_verdict_of_modulus();
}

// Reads the modulus and limb_count globals, so the caller must set both first, as
// reference_verdict does.
divisor_verdict reference_verdict_of_modulus() { return decide_candidate(); }

std::string capture_standard_output(const std::function<void()>& body)
{
    // Text buffered before the call must leave through the real descriptor, or it would land in
    // the capture.
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    const int saved = dup(1);
    dup2(fileno(sink), 1);
    body();
    // Flushed while descriptor 1 still points at the sink; otherwise the buffered tail would miss
    // the capture.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    // Descriptor 1 shared the sink's file offset, which now stands after the written text.
    std::rewind(sink);
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, sink)) > 0)
        text.append(buffer, got);
    std::fclose(sink);
    return text;
}

pass_outcome run_pass(int32_t p, int32_t e, int64_t lo, int64_t hi, int64_t report_interval,
                      const pass_scan& scan)
{
    scratch_directory dir;
    set_up_pass(p, e, lo, hi);
    setup_sieve();
    results_file = std::fopen(dir.file("tolvane.dat").c_str(), "a");
    pass_outcome outcome;
    outcome.output = capture_standard_output([&] { outcome.taken = scan(report_interval); });
    // Closing flushes buffered results, so the read below finds them all.
    std::fclose(results_file);
    results_file = nullptr;
    outcome.results = dir.read("tolvane.dat");
    // Copied out because these globals change with the next pass.
    outcome.exponent = exponent;
    outcome.limb_count = limb_count;
    outcome.half_multiplier = half_multiplier;
    return outcome;
}
