// Tests of the command line: the settings parse_options and main's checks
// leave in the search state, the primality check against GMP, and the built
// program run end to end in a scratch directory.
#include <gmp.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <iterator>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/command_line.h"
#if defined(TOLVANE_FAST_ENGINES)
#include "fast/engine_table.h"
#endif
#include "tolvane_version.h"
#include "state/search_state.h"
#include "test_support.h"

namespace {

const std::string USAGE =
    "TOLVANE computes factors of (2^p^(e+1)-1)/(2^p^e-1) and (2^p^(e+1)+1)/(2^p^e+1).\n"
    "A sieve and Montgomery-arithmetic search for their divisors of the form 2k p^(e+1) + 1.\n"
    "\n"
    "Command line: tolvane [-p:prime] -e:exponent\n"
    "                      [-min:first_multiplier] [-max:maximum_multiplier]\n"
    "\n"
    "Defaults: prime = 3, min = 0, max = 10^18\n";
const std::string BAD_PRIME = "-p parameter must be prime.\n";
const std::string NEGATIVE_EXPONENT = "-e parameter must be positive.\n";
const std::string NEGATIVE_MINIMUM = "-min parameter must not be negative.\n";
const std::string TOO_LARGE = "Exponent too large.\n";
const std::string BAD_WORKER_COUNT = "-t parameter must be from 0 to 1024.\n";

constexpr int64_t TEN_TO_18 = 1000000000000000000;

// argv for the arguments, with the program name in front.
struct argument_vector {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    explicit argument_vector(const std::vector<std::string>& arguments) : texts{"tolvane"}
    {
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        for (std::string& t : texts)
            pointers.push_back(t.data());
        pointers.push_back(nullptr);
    }
    int count() const { return static_cast<int>(texts.size()); }
    char** vector() { return pointers.data(); }
};

class Settings : public ::testing::Test {
protected:
    void SetUp() override { reset_search_state(); }
    void TearDown() override { reset_search_state(); }

    // settle_settings on the arguments; returns its status, output in `printed`.
    int settle(const std::vector<std::string>& arguments)
    {
        argument_vector argv(arguments);
        testing::internal::CaptureStdout();
        const int status = settle_settings(argv.count(), argv.vector());
        printed = testing::internal::GetCapturedStdout();
        return status;
    }
    std::string printed;
};

TEST_F(Settings, OptionsThatStartASearch)
{
    struct row {
        const char* why;
        std::vector<std::string> arguments;
        int32_t p, e;
        int64_t min, max;
    };
    static const row rows[] = {
        {"defaults: max is 10^18 itself, not halved", {"-e:5"}, 3, 5, 0, TEN_TO_18},
        {"2 10^18 written out gives the default limit", {"-e:1", "-max:2000000000000000000"}, 3, 1, 0, TEN_TO_18},
        {"10^18 written out halves", {"-e:1", "-max:1000000000000000000"}, 3, 1, 0, TEN_TO_18 / 2},
        {"a later option overrides", {"-e:5", "-e:7"}, 3, 7, 0, TEN_TO_18},
        {"the last prime counts", {"-e:3", "-p:5", "-p:7"}, 7, 3, 0, TEN_TO_18},
        {"halving truncates", {"-e:1", "-min:7", "-max:1"}, 3, 1, 3, 0},
        {"-min:-1 halves to 0 and is accepted", {"-e:1", "-min:-1"}, 3, 1, 0, TEN_TO_18},
        {"a maximum below the minimum is kept", {"-e:1", "-min:10", "-max:-7"}, 3, 1, 5, -3},
        {"digits up to the first other character; none give 0", {"-p:7x", "-e:12x", "-min:9y", "-max:z"}, 7, 12, 4, 0},
        {"leading blanks and a plus sign", {"-p: +5", "-e:\t+2"}, 5, 2, 0, TEN_TO_18},
        {"a lone prefix is ignored", {"-p:", "-e:2", "-e:", "-min:", "-max:"}, 3, 2, 0, TEN_TO_18},
        {"other case, separator or word ignored", {"-P:5", "-e=9", "-E:9", "-min=4", "word", "-e:2"}, 3, 2, 0,
         TEN_TO_18},
        {"-e: saturates at the top", {"-e:99999999999"}, 3, INT32_MAX, 0, TEN_TO_18},
        {"-min:/-max: saturate, then halve", {"-e:1", "-min:99999999999999999999", "-max:-99999999999999999999"},
         3, 1, INT64_MAX / 2, INT64_MIN / 2},
        {"largest prime", {"-p:2147483647", "-e:1"}, 2147483647, 1, 0, TEN_TO_18},
        {"prime 2", {"-p:2", "-e:1"}, 2, 1, 0, TEN_TO_18},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        // No reset between rows: every setting a row leaves out must come
        // back to its default, whatever the row before it set.
        EXPECT_EQ(settle(r.arguments), 0);
        EXPECT_EQ(printed, "");
        EXPECT_EQ(prime, r.p);
        EXPECT_EQ(exponent, r.e);
        EXPECT_EQ(min_half_multiplier, r.min);
        EXPECT_EQ(max_half_multiplier, r.max);
    }
}

TEST_F(Settings, WorkerCount)
{
    // -t:0: the processors this process may run on, as nproc counts them.
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    const int32_t usable = CPU_COUNT(&mask);
    struct row {
        const char* why;
        std::vector<std::string> arguments;
        int32_t workers;
    };
    const row rows[] = {
        {"one worker without -t:", {"-e:5"}, 1},
        {"-t:4", {"-e:5", "-t:4"}, 4},
        {"a later -t: overrides", {"-t:3", "-e:5", "-t:7"}, 7},
        {"digits up to the first other character", {"-e:5", "-t:12x"}, 12},
        {"the largest accepted", {"-e:5", "-t:1024"}, 1024},
        {"-t:0 is every processor of the affinity mask", {"-e:5", "-t:0"}, usable},
        {"no digits is 0 too", {"-e:5", "-t:x"}, usable},
        {"a lone prefix is ignored", {"-e:5", "-t:6", "-t:"}, 6},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        // No reset between rows: every setting a row leaves out must come
        // back to its default, whatever the row before it set.
        EXPECT_EQ(settle(r.arguments), 0);
        EXPECT_EQ(printed, "");
        EXPECT_EQ(worker_count, r.workers);
    }
}

TEST_F(Settings, ARejectedPrimeStopsParsingAtOnce)
{
    // Nothing after the rejected value is read: the exponent stays 3.
    argument_vector argv({"-e:3", "-p:4", "-e:9", "-p:5"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_options(argv.count(), argv.vector()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), BAD_PRIME);
    EXPECT_EQ(exponent, 3);
    EXPECT_EQ(prime, 3);
}

TEST_F(Settings, NegativeValuesAreHalvedByTheParser)
{
    // The parser halves toward zero; main rejects the negative minimum later.
    argument_vector argv({"-min:-7", "-max:-7", "-e:-4"});
    EXPECT_EQ(parse_options(argv.count(), argv.vector()), 0);
    EXPECT_EQ(min_half_multiplier, -3);
    EXPECT_EQ(max_half_multiplier, -3);
    EXPECT_EQ(exponent, -4);
}

TEST_F(Settings, PrimeBitMaskIsHalfTheTopBit)
{
    struct row {
        int32_t p, mask;
    };
    // Worked by hand: bit h of p highest, mask 2^(h-1).
    static const row rows[] = {{2, 1},          {3, 1},          {5, 2},          {7, 2},
                               {11, 4},         {65537, 32768},  {1073741827, 1 << 29},
                               {2147483647, 1 << 29}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "p = " << r.p);
        reset_search_state();
        EXPECT_EQ(settle({"-p:" + std::to_string(r.p), "-e:1"}), 0);
        EXPECT_EQ(prime_bit_mask, r.mask);
    }
}

TEST(PrimalityCheck, AgreesWithGmp)
{
    // Accepted exactly when 2 <= v < 2^31 and v is prime.  The list holds
    // the small cases, squares of primes (the d^2 <= v bound) and the ends
    // of the 32-bit range; random values follow.
    std::vector<int64_t> values = {INT64_MIN, -3, -2, 0, 1, 2, 3, 4, 5, 7, 9, 15, 25, 49, 121, 169,
                                   2147395600, 2147117569, 2147483645, 2147483647, 2147483648,
                                   2147483659, 4294967311, INT64_MAX};
    std::mt19937_64 pick(test_seed());
    for (int t = 0; t < 1000; t++)
        values.push_back(static_cast<int64_t>(pick() % 0x80000000));
    mpz_t v;
    mpz_init(v);
    for (int t = 0; t < 100; t++) {
        mpz_set_ui(v, 3 + pick() % 46337);
        mpz_nextprime(v, v);
        values.push_back(static_cast<int64_t>(mpz_get_ui(v) * mpz_get_ui(v)));
    }
    for (int64_t value : values) {
        SCOPED_TRACE(testing::Message() << "value " << value);
        mpz_set_si(v, static_cast<long>(value));
        const bool expected = value >= 2 && value <= INT32_MAX && mpz_probab_prime_p(v, 30) > 0;
        EXPECT_EQ(is_accepted_prime(value), expected);
    }
    mpz_clear(v);
}

// --- the built program, end to end ----------------------------------------

constexpr int STOPPED = -1;  // still searching when the runner stopped it

// Stops a run once this many lines (status or result) have arrived.
int lines_wanted = 0;

// The length of the first `lines` lines of output, or npos when fewer came.
size_t end_of_lines(const std::string& output, int lines)
{
    for (size_t i = 0; i < output.size(); i++)
        if ((output[i] == '\r' || output[i] == '\n') && --lines == 0)
            return i + 1;
    return std::string::npos;
}

bool enough_lines(const std::string& output) { return end_of_lines(output, lines_wanted) != std::string::npos; }

// The status line exactly as printed: the multiplier left-aligned in 16
// columns, then 15 blanks and a carriage return.
std::string status_line(int32_t e, const std::string& multiplier)
{
    std::string line = "Exponent = " + std::to_string(e) + ", Multiplier = " + multiplier;
    if (multiplier.size() < 16)
        line += std::string(16 - multiplier.size(), ' ');
    return line + std::string(15, ' ') + "\r";
}

struct program_case {
    const char* why;
    std::vector<std::string> arguments;
    std::string output;  // everything printed, or the first wait_lines lines of a search
    int status;          // exit status, or STOPPED
    int wait_lines;      // lines to wait for before stopping a search; 0: it ends by itself
    bool creates_file;   // whether tolvane.dat exists afterwards
};

void run_cases(const program_case* cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const program_case& c = cases[i];
        std::string shown = "tolvane";
        for (const std::string& a : c.arguments)
            shown += " " + a;
        SCOPED_TRACE(shown + "  (" + c.why + ")");
        scratch_directory dir;
        lines_wanted = c.wait_lines;
        const program_run run = run_program(c.arguments, dir.path, c.wait_lines > 0 ? enough_lines : nullptr, 30);
        // A search may print more before it is stopped: compare what was waited for.
        const std::string output = c.wait_lines > 0 ? run.output.substr(0, end_of_lines(run.output, c.wait_lines))
                                                    : run.output;
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(run.stopped ? STOPPED : run.exit_status, c.status);
        EXPECT_EQ(dir.exists("tolvane.dat"), c.creates_file);
    }
}

TEST(ProgramRun, UsageText)
{
    static const program_case cases[] = {
        {"no arguments at all", {}, USAGE, 1, 0, false},
        {"a prime but no exponent", {"-p:5"}, USAGE, 1, 0, false},
        {"exponent 0", {"-e:0"}, USAGE, 1, 0, false},
        {"an exponent without digits converts to 0", {"-e:abc"}, USAGE, 1, 0, false},
        {"unrecognised arguments only", {"-x", "word", "-E:5", "-e=5", "-P:5"}, USAGE, 1, 0, false},
        {"a lone prefix is no exponent", {"-e:", "-p:"}, USAGE, 1, 0, false},
        {"a later -e:0 overrides", {"-e:5", "-e:0"}, USAGE, 1, 0, false},
    };
    run_cases(cases, std::size(cases));
}

// --version wherever it stands, before any setting is looked at: the
// version of the build and the engines built in, status 0, no file.
std::string version_text()
{
    std::string text = std::string("tolvane ") + TOLVANE_VERSION_TEXT + "\nengines:";
#if defined(TOLVANE_FAST_ENGINES)
    for (int32_t i = 0; i < PASS_ENGINE_COUNT; i++)
        text += std::string(" ") + PASS_ENGINES[i]->name;
#endif
    return text + " reference\n";
}

TEST(ProgramRun, Version)
{
    const program_case cases[] = {
        {"alone", {"--version"}, version_text(), 0, 0, false},
        {"among search settings", {"-e:5", "--version", "-max:100"}, version_text(), 0, 0, false},
        {"before a rejected prime", {"--version", "-p:4"}, version_text(), 0, 0, false},
        {"a single dash is no version option", {"-version"}, USAGE, 1, 0, false},
    };
    run_cases(cases, std::size(cases));
}

TEST(ProgramRun, RejectedSettings)
{
    static const program_case cases[] = {
        {"1 is no prime", {"-p:1", "-e:3"}, BAD_PRIME, 1, 0, false},
        {"0 is no prime", {"-p:0", "-e:3"}, BAD_PRIME, 1, 0, false},
        {"negative prime", {"-p:-3", "-e:3"}, BAD_PRIME, 1, 0, false},
        {"even", {"-p:4", "-e:3"}, BAD_PRIME, 1, 0, false},
        {"odd square", {"-p:9", "-e:3"}, BAD_PRIME, 1, 0, false},
        {"no digits", {"-p:abc", "-e:3"}, BAD_PRIME, 1, 0, false},
        {"2^31 - 3, a multiple of 5", {"-p:2147483645", "-e:3"}, BAD_PRIME, 1, 0, false},
        {"prime above 2^31: clamping would give the prime 2^31 - 1", {"-p:2147483659", "-e:3"}, BAD_PRIME, 1, 0,
         false},
        {"beyond 64 bits", {"-p:99999999999999999999999", "-e:3"}, BAD_PRIME, 1, 0, false},
        {"rejected at the first -p:", {"-p:4", "-p:5", "-e:3"}, BAD_PRIME, 1, 0, false},
        {"rejected at the second -p:", {"-p:5", "-p:4", "-e:3"}, BAD_PRIME, 1, 0, false},
        {"the bad prime wins over a missing exponent", {"-p:4"}, BAD_PRIME, 1, 0, false},
        {"parsing stops before the negative exponent", {"-p:4", "-e:-1"}, BAD_PRIME, 1, 0, false},
        {"negative exponent", {"-e:-1"}, NEGATIVE_EXPONENT, 1, 0, false},
        {"exponent saturated below", {"-e:-99999999999"}, NEGATIVE_EXPONENT, 1, 0, false},
        {"negative exponent before a valid prime", {"-e:-3", "-p:5"}, NEGATIVE_EXPONENT, 1, 0, false},
        {"-min:-2 halves to -1", {"-e:1", "-min:-2"}, NEGATIVE_MINIMUM, 1, 0, false},
        {"minimum saturated below", {"-e:1", "-min:-99999999999999999999"}, NEGATIVE_MINIMUM, 1, 0, false},
        {"more than 1024 workers", {"-e:5", "-t:1025"}, BAD_WORKER_COUNT, 1, 0, false},
        {"worker count saturated above", {"-e:5", "-t:99999999999999999999"}, BAD_WORKER_COUNT, 1, 0, false},
        {"negative worker count", {"-e:5", "-t:-2"}, BAD_WORKER_COUNT, 1, 0, false},
        {"the last -t: counts", {"-e:5", "-t:4", "-t:2000"}, BAD_WORKER_COUNT, 1, 0, false},
        {"the usage text comes first", {"-t:2000"}, USAGE, 1, 0, false},
    };
    run_cases(cases, std::size(cases));
}

TEST(ProgramRun, ExponentTooLarge)
{
    static const program_case cases[] = {
        {"p = 3: the first exponent of 9996 limbs", {"-e:201757"}, TOO_LARGE, 2, 0, false},
        {"9995 limbs still run: candidate 1, its status line, then the limit (about 2 s)",
         {"-e:201756", "-max:0"},
         status_line(201756, "2") + TOO_LARGE,
         2,
         0,
         true},
        {"exponent saturated above", {"-e:99999999999"}, TOO_LARGE, 2, 0, false},
        {"the last -p: decides the size: 3 would run", {"-p:3", "-p:7", "-e:150000"}, TOO_LARGE, 2, 0, false},
        {"largest prime", {"-p:2147483647", "-e:20000"}, TOO_LARGE, 2, 0, false},
        {"the extra limb counts against the limit", {"-e:201756", "-max:9223372036854775807"}, TOO_LARGE, 2, 0,
         false},
        {"a minimum above the maximum sizes the pass too", {"-e:201756", "-min:99999999999999999999", "-max:0"},
         TOO_LARGE, 2, 0, false},
    };
    run_cases(cases, std::size(cases));
}

TEST(ProgramRun, SearchesThatStart)
{
    // From e = 19953 on the status line follows every half-multiplier; with
    // the minimum 0 the first candidate is 1, which is tested at once.
    static const program_case cases[] = {
        {"the status line of the first candidate", {"-e:20000"}, status_line(20000, "2"), STOPPED, 1, true},
        {"-min:-1 halves to 0 and runs", {"-e:7", "-e:20000", "-min:-1"}, status_line(20000, "2"), STOPPED, 1,
         true},
        {"-max:1: one candidate, then the next exponent from the minimum again",
         {"-e:20000", "-max:1"},
         status_line(20000, "2") + status_line(20001, "2") + status_line(20002, "2"),
         STOPPED,
         3,
         true},
        {"a maximum below the minimum: one candidate per pass",
         {"-e:20000", "-max:-10"},
         status_line(20000, "2") + status_line(20001, "2"),
         STOPPED,
         2,
         true},
        {"the first two passes of a search with hits",
         {"-e:5", "-max:100000"},
         "(2^3^6 - 1)/(2^3^5 - 1) has a divisor 520 * 3^6 + 1\n"
         "(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2478 * 3^7 + 1\n"
         "(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2766 * 3^7 + 1\n",
         STOPPED,
         3,
         true},
        {"the largest worker count: far more workers than candidates",
         {"-e:5", "-max:100000", "-t:1024"},
         "(2^3^6 - 1)/(2^3^5 - 1) has a divisor 520 * 3^6 + 1\n"
         "(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2478 * 3^7 + 1\n"
         "(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2766 * 3^7 + 1\n",
         STOPPED,
         3,
         true},
        {"the same with four workers",
         {"-e:5", "-max:100000", "-t:4"},
         "(2^3^6 - 1)/(2^3^5 - 1) has a divisor 520 * 3^6 + 1\n"
         "(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2478 * 3^7 + 1\n"
         "(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2766 * 3^7 + 1\n",
         STOPPED,
         3,
         true},
    };
    run_cases(cases, std::size(cases));
}

TEST(ProgramRun, ResultLinesAreAppendedToTheFile)
{
    scratch_directory dir;
    {
        FILE* earlier = std::fopen(dir.file("tolvane.dat").c_str(), "w");
        ASSERT_NE(earlier, nullptr);
        std::fputs("a line of an earlier run\n", earlier);
        std::fclose(earlier);
    }
    lines_wanted = 3;
    const program_run run = run_program({"-e:5", "-max:100000"}, dir.path, enough_lines, 30);
    ASSERT_TRUE(run.stopped);
    const std::string expected = "a line of an earlier run\n" + run.output.substr(0, end_of_lines(run.output, 3));
    EXPECT_EQ(dir.read("tolvane.dat").substr(0, expected.size()), expected);
}

TEST(ProgramRun, ResultsFileThatCannotBeOpened)
{
    scratch_directory dir;
    std::filesystem::create_directory(dir.file("tolvane.dat"));
    const program_run run = run_program({"-e:1"}, dir.path, nullptr, 30);
    EXPECT_EQ(run.output, "Cannot open results file tolvane.dat.\n");
    EXPECT_EQ(run.exit_status, 3);
}

TEST(ProgramRun, ResultsFileThatCannotBeWritten)
{
    // Every write to /dev/full fails: the divisor is still shown, then the
    // program stops with status 3 rather than lose later lines.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // With workers, nothing follows either: they are stopped at the exit.
    for (const char* workers : {"-t:1", "-t:4", "-t:16"}) {
        SCOPED_TRACE(workers);
        scratch_directory dir;
        std::filesystem::create_symlink("/dev/full", dir.file("tolvane.dat"));
        const program_run run = run_program({"-e:5", "-max:100000", workers}, dir.path, nullptr, 30);
        EXPECT_EQ(run.output,
                  "(2^3^6 - 1)/(2^3^5 - 1) has a divisor 520 * 3^6 + 1\n"
                  "Cannot write results file tolvane.dat.\n");
        EXPECT_EQ(run.exit_status, 3);
    }
}

TEST(ProgramRun, LargestMultiplierIsShownUnsigned)
{
    // -min: and -max: saturated give m = 2^62 - 1 for both, so the status
    // line after the first candidate shows 2(m + 1) = 2^63.  Pick an exponent
    // where that candidate has a factor the sieve strikes out, so that the
    // status line follows at once: 2 m 3^(e+1) + 1 = 0 mod k.
    const uint64_t m = INT64_MAX / 2;
    int32_t e = 19953;
    mpz_t residue, modulus;
    mpz_inits(residue, modulus, nullptr);
    for (;; e++) {
        bool struck = false;
        for (unsigned long k : {5ul, 7ul, 11ul, 13ul}) {
            mpz_set_ui(modulus, k);
            mpz_set_ui(residue, 3);
            mpz_powm_ui(residue, residue, static_cast<unsigned long>(e) + 1, modulus);
            struck = struck || (2 * (m % k) * mpz_get_ui(residue) + 1) % k == 0;
        }
        if (struck)
            break;
    }
    mpz_clears(residue, modulus, nullptr);
    SCOPED_TRACE(testing::Message() << "e = " << e);

    static const program_case cases[] = {
        {"2(m + 1) = 2^63 does not fit a signed 64-bit number",
         {"-e:" + std::to_string(e), "-min:99999999999999999999", "-max:99999999999999999999"},
         status_line(e, "9223372036854775808"),
         STOPPED,
         1,
         true},
    };
    run_cases(cases, std::size(cases));
}

}  // namespace
