// End-to-end tests of the search: the built program runs in a scratch
// directory and is stopped once the output a test needs has appeared (it
// never ends by itself before the exponent grows too large).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cli/exponent_driver.h"
#include "search_oracle.h"

namespace {

using namespace search_oracle;

// Sanitizer builds run several times slower: their ranges are smaller.
#ifdef TOLVANE_SANITIZE_BUILD
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// The stop condition of a run: a piece of text in the output.  run_program
// takes a plain function, so the text is kept here.
std::string stop_text;
size_t stop_count = 1;

size_t occurrences(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        count++;
    return count;
}

bool stop_text_seen(const std::string& output) { return occurrences(output, stop_text) >= stop_count; }

// The lines up to the first one that does not contain piece.
std::vector<std::string> lines_of_pass(const std::vector<std::string>& lines, const std::string& piece)
{
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (line.find(piece) == std::string::npos)
            break;
        kept.push_back(line);
    }
    return kept;
}

std::string with_line_feeds(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The first two passes of p = 3 from e = 5 over the multipliers up to
// 100000 find three divisors; the divisors 80191, 97687, 17497 and 39367
// lie below 100000 and are struck out by the sieve.  The run is stopped at
// the first line of the third pass.  The lines are appended to what the
// results file held before.
TEST(SearchEndToEnd, FirstTwoPassesFromExponent5)
{
    const std::vector<std::string> expected = {
        "(2^3^6 - 1)/(2^3^5 - 1) has a divisor 520 * 3^6 + 1",
        "(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2478 * 3^7 + 1",
        "(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2766 * 3^7 + 1",
    };
    scratch_directory directory;
    const std::string earlier = "a line of an earlier run\n";
    std::FILE* file = std::fopen(directory.file("tolvane.dat").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(earlier.c_str(), file);
    std::fclose(file);
    stop_text = "/(2^3^7 ";  // a line of the pass e = 7
    stop_count = 1;
    const program_run run = run_program({"-e:5", "-max:100000"}, directory.path, stop_text_seen, 30);
    ASSERT_TRUE(run.stopped);
    const std::vector<std::string> lines = result_lines(run.output);
    ASSERT_GT(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expected);
    EXPECT_NE(lines[3].find("/(2^3^7 "), std::string::npos) << lines[3];

    // Nothing else but status lines before the third pass.
    const size_t third_pass = run.output.find("(2^3^8 ");
    std::string before = run.output.substr(0, third_pass);
    std::string without_status;
    for (size_t at = 0; at < before.size();) {
        const size_t end = before.find_first_of("\r\n", at);
        if (end == std::string::npos) {
            without_status += before.substr(at);
            break;
        }
        if (before[end] == '\n')
            without_status += before.substr(at, end - at + 1);
        else
            EXPECT_EQ(before.compare(at, 11, "Exponent = "), 0) << before.substr(at, end - at);
        at = end + 1;
    }
    EXPECT_EQ(without_status, with_line_feeds(expected));

    const std::string appended = earlier + with_line_feeds(expected);
    EXPECT_EQ(directory.read("tolvane.dat").substr(0, appended.size()), appended);
}

// The period of the status line is 5 for e = 6310 (p = 3): the first pass
// shows the multipliers 10 and 20, then the pass of e = 6311 begins.  The
// sanitizer build starts at the multiplier 8, which prints the same lines
// with fewer tests.  The lines reach the pipe as they are printed only
// because standard output is flushed after each.
TEST(SearchEndToEnd, StatusLinesAtTheirPeriodThenTheNextExponent)
{
    scratch_directory directory;
    std::vector<std::string> arguments = {"-e:6310", "-max:20"};
    if (SANITIZED)
        arguments.push_back("-min:8");
    stop_text = "\r";
    stop_count = 3;
    const program_run run = run_program(arguments, directory.path, stop_text_seen, 120);
    ASSERT_TRUE(run.stopped);
    const std::vector<std::string> lines = status_lines(run.output);
    ASSERT_GE(lines.size(), 3u);
    const std::string pad(15, ' ');
    EXPECT_EQ(lines[0], "Exponent = 6310, Multiplier = 10              " + pad);
    EXPECT_EQ(lines[1], "Exponent = 6310, Multiplier = 20              " + pad);
    EXPECT_EQ(lines[2], "Exponent = 6311, Multiplier = 10              " + pad);
    EXPECT_TRUE(directory.exists("tolvane.dat"));
}

// With the minimum above the maximum each pass handles its first candidate
// alone.  Starting at m = 499999999, the new half-multiplier 500000000 is a
// multiple of every period up to e = 19, so every pass prints one line.
TEST(SearchEndToEnd, MinimumAboveMaximumStepsThroughTheExponents)
{
    scratch_directory directory;
    stop_text = "\r";
    stop_count = 6;
    const program_run run =
        run_program({"-p:1073741827", "-e:1", "-min:999999998", "-max:0"}, directory.path, stop_text_seen, 30);
    ASSERT_TRUE(run.stopped);
    const std::vector<std::string> lines = status_lines(run.output);
    ASSERT_GE(lines.size(), 6u);
    for (int32_t e = 1; e <= 6; e++)
        EXPECT_EQ(lines[static_cast<size_t>(e - 1)],
                  "Exponent = " + std::to_string(e) + ", Multiplier = 1000000000      " + std::string(15, ' '));
}

// At the top of the exponent range: passes of up to 9995 limbs, each of one
// candidate that the sieve strikes out, then the exponent is too large.
// With p = 2^31 - 1 the step takes few multiplications; the half-multiplier
// is chosen so that a prime below 100 divides the candidate of each of the
// last exponents, and so that the period 5 of these exponents divides m + 1.
TEST(SearchEndToEnd, MinimumAboveMaximumRunsToTheExponentLimit)
{
    const int32_t p = 2147483647;
    int32_t last_e = 10000;
    while (limb_count_for(p, last_e + 1) <= MAX_PASS_LIMBS)
        last_e++;
    ASSERT_EQ(limb_count_for(p, last_e), MAX_PASS_LIMBS);
    const int32_t first_e = last_e - (SANITIZED ? 0 : 1);
    int64_t m = 4;
    mpz_t q;
    mpz_init(q);
    for (;; m += 5) {
        bool all_struck = true;
        for (int32_t e = first_e; e <= last_e && all_struck; e++) {
            oracle::candidate_value(q, p, e, m);
            bool struck = false;
            for (int32_t k : oracle_sieve_primes())
                if (k < 100 && mpz_divisible_ui_p(q, static_cast<unsigned long>(k)))
                    struck = true;
            all_struck = struck;
        }
        if (all_struck)
            break;
    }
    mpz_clear(q);

    scratch_directory directory;
    const program_run run = run_program({"-p:" + std::to_string(p), "-e:" + std::to_string(first_e),
                                         "-min:" + std::to_string(2 * m), "-max:0"},
                                        directory.path, nullptr, 30);
    ASSERT_FALSE(run.stopped);
    EXPECT_EQ(run.exit_status, 2);
    std::string expected;
    for (int32_t e = first_e; e <= last_e; e++)
        expected += oracle_status_line(e, 2 * (m + 1)) + "\r";
    expected += "Exponent too large.\n";
    EXPECT_EQ(run.output, expected);
}

// A result line of a pass other than the one whose lines contain this_pass.
std::string this_pass;

bool other_pass_line_seen(const std::string& output)
{
    for (const std::string& line : result_lines(output))
        if (line.find(this_pass) == std::string::npos)
            return true;
    return false;
}

// The program against an independent search: the candidates of the pass
// with no prime factor from 5 to 99991 (by GMP residues), decided by
// mpz_powm.  The run is stopped at the first line of a later pass; each
// row's next passes have a divisor among their first candidates.
TEST(SearchEndToEnd, AgreesWithAnIndependentSearch)
{
    struct row {
        int32_t p, e;
        int64_t max_multiplier;
    };
    static const row rows[] = {
        {3, 4, SANITIZED ? 400000 : 2000000},
        {7, 2, SANITIZED ? 200000 : 1000000},  // p is a sieve prime here
        {3, 46, 100000},                       // candidates of three limbs
    };
    for (const row& r : rows) {
        SCOPED_TRACE("p = " + std::to_string(r.p) + ", e = " + std::to_string(r.e));
        const std::vector<std::string> expected = oracle_pass_lines(r.p, r.e, 0, r.max_multiplier / 2);
        ASSERT_FALSE(expected.empty());
        scratch_directory directory;
        // Every line of the pass names 2^p^e in its denominator.
        this_pass = "/(2^" + std::to_string(r.p) + "^" + std::to_string(r.e) + " ";
        const program_run run = run_program({"-p:" + std::to_string(r.p), "-e:" + std::to_string(r.e),
                                             "-max:" + std::to_string(r.max_multiplier)},
                                            directory.path, other_pass_line_seen, 30);
        ASSERT_TRUE(run.stopped);
        EXPECT_EQ(lines_of_pass(result_lines(run.output), this_pass), expected);
        EXPECT_EQ(lines_of_pass(result_lines(directory.read("tolvane.dat")), this_pass), expected);
    }
}


// Two workers without -max: against one: a pass that never ends, cut into
// stretches of many blocks, whose ring of stretches wraps again and again
// before the status line that ends the comparison (a few hundred million
// candidates; the sanitizer and debug builds compare the first ones alone).  Each
// run must reach that line soon, and the lines before it must be the same.
TEST(SearchEndToEnd, WorkersWithoutAMaximumAsOneWorker)
{
#ifdef NDEBUG
    const bool slow_build = SANITIZED;
#else
    const bool slow_build = true;  // unoptimised
#endif
    const char* last_status = slow_build ? "Exponent = 5, Multiplier = 200000000 " : "Exponent = 5, Multiplier = 600000000 ";
    stop_text = last_status;
    stop_count = 1;
    struct hunt {
        std::vector<std::string> arguments;
        scratch_directory directory;
        program_run run;
    };
    hunt hunts[] = {{{"-e:5"}, {}, {}}, {{"-e:5", "-t:2"}, {}, {}}};
    std::vector<std::thread> threads;
    for (hunt& h : hunts)
        threads.emplace_back([&h] { h.run = run_program(h.arguments, h.directory.path, stop_text_seen, 60); });
    for (std::thread& t : threads)
        t.join();
    std::string shown[2];
    for (size_t i = 0; i < 2; i++) {
        const std::string& output = hunts[i].run.output;
        const size_t end = output.find(last_status);
        ASSERT_NE(end, std::string::npos) << "no status line " << last_status << " within a minute";
        shown[i] = output.substr(0, output.find('\r', end) + 1);
        // The results file holds the lines shown, and perhaps some after them.
        const std::string shown_lines = with_line_feeds(result_lines(shown[i]));
        EXPECT_EQ(hunts[i].directory.read("tolvane.dat").substr(0, shown_lines.size()), shown_lines);
    }
    EXPECT_GE(result_lines(shown[0]).size(), 2u);
    EXPECT_EQ(shown[1], shown[0]);
}

}  // namespace
