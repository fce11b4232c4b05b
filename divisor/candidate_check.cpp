// The reference candidate check: the divisor test of one candidate
// N = 2m p^(e+1) + 1 and its result line.
//
// With x = 2^(p^e) and y = x^p = 2^(p^(e+1)) mod N: y = -1 with x != -1
// means N divides (2^(p^(e+1)) + 1)/(2^(p^e) + 1) when N is prime, and y = 1
// with x != 1 that N divides (2^(p^(e+1)) - 1)/(2^(p^e) - 1).  No primality
// test is made, so a composite N meeting a condition is reported too.  Both
// at once would need N | 2, so a candidate gets at most one line.
#include "divisor/candidate_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "divisor/results_store.h"
#include "limbs/montgomery.h"
#include "state/interface_texts.h"
#include "state/run_hooks.h"
#include "state/search_state.h"

namespace {

bool is_mont_one() { return limbs_equal(mont_power, mont_one, limb_count); }

}  // namespace

bool is_minus_one()
{
    const int32_t n = limb_count;
    // accumulator <- mont_one + mont_power - N, in [-N, N); s in {-1, 0, 1}.
    int64_t s = 0;
    for (int32_t i = 0; i < n; i++) {
        s += static_cast<int64_t>(mont_one[i]) - static_cast<int64_t>(modulus[i]) +
             static_cast<int64_t>(mont_power[i]);
        accumulator[i] = static_cast<uint64_t>(s) & LIMB_MASK;
        s >>= 32;  // arithmetic: a borrow enters the next limb as -1
    }
    if (s < 0) {
        // Add N back; the carry out of the top limb cancels the -1.
        int64_t t = 0;
        for (int32_t i = 0; i < n; i++) {
            t += static_cast<int64_t>(modulus[i]) + static_cast<int64_t>(accumulator[i]);
            accumulator[i] = static_cast<uint64_t>(t) & LIMB_MASK;
            t >>= 32;
        }
    }
    // accumulator = (x + 1) R mod N, zero exactly when x = -1.
    return limbs_zero(accumulator, n);
}

void report_divisor(const char* format)
{
    const int32_t e = exponent;
    char line[RESULT_LINE_CAPACITY];
    const int length = std::snprintf(line, sizeof line, format, prime, e + 1, prime, e,
                                     static_cast<long long>(2 * half_multiplier), prime, e + 1);
    // A resumed run shows a line it finds again without storing it twice;
    // the self-test collects its lines.
    const result_line_route route = result_line_hook != nullptr ? result_line_hook(line) : ROUTE_FILE_AND_SCREEN;
    if (route == ROUTE_NOWHERE)
        return;
    // The file first: a line seen on the screen is always on disk.
    const bool stored = route == ROUTE_SCREEN_ONLY || append_result_line(line, static_cast<size_t>(length));
    const int cause = errno;
    std::fputs(line, stdout);
    std::fflush(stdout);
    if (!stored) {
        std::fputs(MESSAGE_CANNOT_WRITE_RESULTS, stdout);
        if (results_failure_hook != nullptr)
            results_failure_hook(cause);
        std::fflush(stdout);
        std::exit(EXIT_RESULTS_FILE);
    }
}

divisor_verdict decide_candidate()
{
    const int32_t e = exponent;
    prepare_modulus();
    to_montgomery();
    for (int32_t j = 0; j < e; j++)
        power_by_prime();
    const bool x_minus_one = is_minus_one();
    const bool x_one = is_mont_one();
    power_by_prime();
    const bool y_minus_one = is_minus_one();
    return verdict_from_powers(x_one, x_minus_one, is_mont_one(), y_minus_one);
}

void report_verdict(divisor_verdict verdict)
{
    if (verdict == VERDICT_PLUS)
        report_divisor(PLUS_DIVISOR_FORMAT);
    else if (verdict == VERDICT_MINUS)
        report_divisor(MINUS_DIVISOR_FORMAT);
}

void test_candidate() { report_verdict(decide_candidate()); }
