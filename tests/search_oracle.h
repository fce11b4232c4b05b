// An independent model of the candidate search for the tests: the primes
// from 5 to 99991 by a sieve of Eratosthenes, the candidates 2m p^(e+1) + 1
// (from the modular oracle) and their residues by GMP, the positions a
// correct sieve strikes out, and the result lines a correct test prints
// (decided by mpz_powm).  Nothing here uses the program's limb arithmetic
// or its sieve tables.  It also sets up one pass in process the way the
// driver does, with step and candidate built by GMP.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "modular_oracle.h"
#include "pass_setup.h"
#include "search/candidate_search.h"
#include "state/search_state.h"
#include "test_support.h"

// A namespace of its own, so that other test files may use the same names.
namespace search_oracle {

// The primes 5 <= k < 100000, increasing.
inline const std::vector<int32_t>& oracle_sieve_primes()
{
    static const std::vector<int32_t> primes = [] {
        std::vector<bool> composite(100000, false);
        std::vector<int32_t> list;
        for (int32_t k = 2; k < 100000; k++) {
            if (composite[static_cast<size_t>(k)])
                continue;
            if (k >= 5)
                list.push_back(k);
            for (int64_t j = int64_t{k} * k; j < 100000; j += k)
                composite[static_cast<size_t>(j)] = true;
        }
        return list;
    }();
    return primes;
}

// step <- 2 p^(e+1).
inline void oracle_step(mpz_t step_value, int32_t p, int32_t e)
{
    mpz_ui_pow_ui(step_value, static_cast<unsigned long>(p), static_cast<unsigned long>(e) + 1);
    mpz_mul_2exp(step_value, step_value, 1);
}

// For the count candidates from half-multiplier first_m on: 1 where the
// candidate has a prime factor from 5 to 99991, else 0.  For every prime k
// the multiples among c + i s are the i = -c s^-1 (mod k), one every k.
inline std::vector<uint8_t> oracle_struck_out(int32_t p, int32_t e, int64_t first_m, int64_t count)
{
    std::vector<uint8_t> struck(static_cast<size_t>(count), 0);
    mpz_t c, s, k_value, inverse;
    mpz_inits(c, s, k_value, inverse, nullptr);
    oracle::candidate_value(c, p, e, first_m);
    oracle_step(s, p, e);
    for (int32_t k : oracle_sieve_primes()) {
        mpz_set_ui(k_value, static_cast<unsigned long>(k));
        const uint64_t c_k = mpz_fdiv_ui(c, static_cast<unsigned long>(k));
        int64_t first;
        if (mpz_invert(inverse, s, k_value) == 0) {
            first = c_k == 0 ? 0 : count;  // k | s: all candidates alike mod k
            for (int64_t i = first; i < count; i++)
                struck[static_cast<size_t>(i)] = 1;
            continue;
        }
        const uint64_t inverse_k = mpz_get_ui(inverse);
        first = static_cast<int64_t>(((k - c_k) % k) * inverse_k % k);
        for (int64_t i = first; i < count; i += k)
            struck[static_cast<size_t>(i)] = 1;
    }
    mpz_clears(c, s, k_value, inverse, nullptr);
    return struck;
}

// Whether q has a prime factor from 5 to 99991, by plain trial division.
inline bool oracle_has_sieve_factor(const mpz_t q)
{
    for (int32_t k : oracle_sieve_primes())
        if (mpz_divisible_ui_p(q, static_cast<unsigned long>(k)))
            return true;
    return false;
}

// The result lines for the candidate of half-multiplier m: x = 2^(p^e),
// y = x^p mod q; y = -1 with x != -1 names the number with plus signs,
// y = 1 with x != 1 the one with minus signs.
inline std::vector<std::string> oracle_result_lines(int32_t p, int32_t e, int64_t m)
{
    oracle::big q, x, y;
    oracle::candidate_value(q, p, e, m);
    oracle::plain_powers(x, y, p, e, q);
    const divisor_verdict verdict = oracle::verdict_of_powers(x, y, q);
    if (verdict == VERDICT_NONE)
        return {};
    const std::string ps = std::to_string(p), e0 = std::to_string(e), e1 = std::to_string(e + 1);
    const std::string sign = verdict == VERDICT_PLUS ? " + 1" : " - 1";
    return {"(2^" + ps + "^" + e1 + sign + ")/(2^" + ps + "^" + e0 + sign + ") has a divisor " +
            std::to_string(2 * m) + " * " + ps + "^" + e1 + " + 1"};
}

// The status line for exponent e and multiplier 2m, without its carriage
// return: the multiplier left-justified in 16 columns, then 15 spaces.
inline std::string oracle_status_line(int32_t e, int64_t multiplier)
{
    std::string number = std::to_string(multiplier);
    if (number.size() < 16)
        number.append(16 - number.size(), ' ');
    return "Exponent = " + std::to_string(e) + ", Multiplier = " + number + std::string(15, ' ');
}

// The lines a pass over the half-multipliers first_m to last_m prints: the
// hits among the candidates the sieve keeps, or among all when !sieved.
inline std::vector<std::string> oracle_pass_lines(int32_t p, int32_t e, int64_t first_m, int64_t last_m,
                                                  bool sieved = true)
{
    const int64_t count = last_m - first_m + 1;
    const std::vector<uint8_t> struck =
        sieved ? oracle_struck_out(p, e, first_m, count) : std::vector<uint8_t>(static_cast<size_t>(count), 0);
    std::vector<std::string> lines;
    for (int64_t i = 0; i < count; i++) {
        if (struck[static_cast<size_t>(i)])
            continue;
        for (std::string& line : oracle_result_lines(p, e, first_m + i))
            lines.push_back(line);
    }
    return lines;
}

// One pass set up in process as the driver does: settings, limb count,
// step and first candidate (from GMP), then the sieve tables.
inline void start_pass(int32_t p, int32_t e, int64_t first_m, int64_t last_m)
{
    set_up_pass_settings(p, e, first_m, last_m);
    mpz_t value;
    mpz_init(value);
    oracle_step(value, p, e);
    mpz_to_limbs(step, pass_limb_count, value);
    oracle::candidate_value(value, p, e, first_m);
    mpz_to_limbs(candidate, pass_limb_count, value);
    mpz_clear(value);
    setup_sieve();
}

// A status-line period that no half-multiplier of a test pass reaches.
constexpr int64_t NO_STATUS_LINES = INT64_MAX;

// The scan of the pass set up by start_pass, with its standard output
// captured and its results file in directory; returns what it printed.
inline std::string scan_in(const scratch_directory& directory, int64_t report_interval)
{
    results_file = std::fopen(directory.file("tolvane.dat").c_str(), "a");
    testing::internal::CaptureStdout();
    scan_candidates(report_interval);
    std::fflush(stdout);
    std::string output = testing::internal::GetCapturedStdout();
    std::fclose(results_file);
    results_file = nullptr;
    return output;
}

// Whether the first count slots of a equal value.
inline bool limbs_hold(const limb_slot* a, int32_t count, const mpz_t value)
{
    mpz_t held;
    mpz_init(held);
    limbs_to_mpz(held, a, count);
    const bool same = mpz_cmp(held, value) == 0;
    mpz_clear(held);
    return same;
}

}  // namespace search_oracle
