// Tests of the divisor test of one candidate and of its result line: worked
// candidates, decisions against GMP's powers, hits found with GMP, and the
// writing of the line to the results file and to standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "divisor/candidate_check.h"
#include "limbs/montgomery.h"
#include "state/interface_texts.h"
#include "modular_oracle.h"

namespace {

using namespace oracle;

const char CANNOT_WRITE[] = "Cannot write results file tolvane.dat.\n";

// The result line, built from its parts rather than from the program's format.
std::string expected_line(char sign, int32_t p, int32_t e, int64_t m)
{
    const std::string P = std::to_string(p);
    const std::string E = std::to_string(e);
    const std::string E1 = std::to_string(e + 1);
    const std::string S(1, sign);
    return "(2^" + P + "^" + E1 + " " + S + " 1)/(2^" + P + "^" + E + " " + S +
           " 1) has a divisor " + std::to_string(2 * m) + " * " + P + "^" + E1 + " + 1\n";
}

// The line the test must write for N, decided from GMP's x and y.
std::string decided_line(int32_t p, int32_t e, int64_t m, mpz_srcptr N)
{
    big x, y;
    plain_powers(x, y, p, e, N);
    switch (verdict_of_powers(x, y, N)) {
    case VERDICT_PLUS:
        return expected_line('+', p, e, m);
    case VERDICT_MINUS:
        return expected_line('-', p, e, m);
    case VERDICT_NONE:
        break;
    }
    return "";
}

void set_search(int32_t p, int32_t e, int64_t m)
{
    prime = p;
    prime_bit_mask = compute_prime_bit_mask(p);
    exponent = e;
    half_multiplier = m;
}

// Loads N as the scan does: a candidate of one limb more than its bits need
// (so the top limb has bit 31 clear), trimmed.
void load_candidate(mpz_srcptr N)
{
    load_modulus(N, static_cast<int32_t>(mpz_sizeinbase(N, 2) / 32 + 1));
}

struct written {
    std::string out;   // standard output
    std::string file;  // the results file
};

// Runs test_candidate with the results file in a temporary file.
written run_test_candidate()
{
    results_file = std::tmpfile();
    if (results_file == nullptr)
        std::abort();
    testing::internal::CaptureStdout();
    test_candidate();
    written w;
    w.out = testing::internal::GetCapturedStdout();
    std::rewind(results_file);
    char buffer[512];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, results_file)) > 0)
        w.file.append(buffer, got);
    std::fclose(results_file);
    results_file = nullptr;
    return w;
}

class DivisorTest : public testing::Test {
protected:
    void SetUp() override { reset_search_state(); }
    void TearDown() override { reset_search_state(); }
};

// ---------------------------------------------------------------------------
// Worked candidates.  x and y are plain residues; every row is checked against
// GMP too (N = 2m p^(e+1) + 1, x = 2^(p^e), y = x^p mod N).

struct worked_row {
    const char* name;
    int32_t p, e;
    int64_t m;
    std::vector<uint64_t> limbs;  // N, limb 0 first
    uint64_t x, y;
    const char* line;  // without its line feed; "" for none
    bool of_its_pass = true;  // N = 2m p^(e+1) + 1
};

const worked_row WORKED[] = {
    {"19", 3, 1, 1, {19}, 8, 18, "(2^3^2 + 1)/(2^3^1 + 1) has a divisor 2 * 3^2 + 1"},
    {"73", 3, 1, 4, {73}, 8, 1, "(2^3^2 - 1)/(2^3^1 - 1) has a divisor 8 * 3^2 + 1"},
    {"37", 3, 1, 2, {37}, 8, 31, ""},
    {"55", 3, 1, 3, {55}, 8, 17, ""},
    {"87211", 3, 2, 1615, {87211}, 512, 87210,
     "(2^3^3 + 1)/(2^3^2 + 1) has a divisor 3230 * 3^3 + 1"},
    {"262657", 3, 2, 4864, {262657}, 512, 1,
     "(2^3^3 - 1)/(2^3^2 - 1) has a divisor 9728 * 3^3 + 1"},
    // Zero top limb, kept because limb 0 has bit 31 set.
    {"3635056441", 3, 13, 380, {3635056441u, 0}, 561536982, 3635056440u,
     "(2^3^14 + 1)/(2^3^13 + 1) has a divisor 760 * 3^14 + 1"},
    {"7606246033", 3, 6, 1738968, {3311278737u, 1}, 4444179654u, 1,
     "(2^3^7 - 1)/(2^3^6 - 1) has a divisor 3477936 * 3^7 + 1"},
    // 2593 * 71119: no primality test, so the composite is reported.
    {"composite 184411567", 3, 3, 1138343, {184411567}, 1u << 27, 1,
     "(2^3^4 - 1)/(2^3^3 - 1) has a divisor 2276686 * 3^4 + 1"},
    // x = -1 already: no plus line; y = 1 gives the minus line.
    {"p = 2: 17", 2, 2, 1, {17}, 16, 1, "(2^2^3 - 1)/(2^2^2 - 1) has a divisor 2 * 2^3 + 1"},
    // e = 0: no raising before the checks, x = 2.
    {"e = 0: 7", 3, 0, 1, {7}, 2, 1, "(2^3^1 - 1)/(2^3^0 - 1) has a divisor 2 * 3^1 + 1"},
    // Every residue modulo 1 is 0, both -1 and 1: no line.
    {"candidate 1", 3, 1, 0, {1}, 0, 0, ""},
    {"candidate 1, p = 2", 2, 4, 0, {1}, 0, 0, ""},
    // The candidates 19 and 73 of e = 1 tested with e = 2: x = 2^9 is already
    // -1 (mod 19), then y = -1 too, and 1 (mod 73), then y = 1: no line.
    {"x = -1, odd p", 3, 2, 1, {19}, 18, 18, "", false},
    {"x = 1", 3, 2, 4, {73}, 1, 1, "", false},
};

TEST_F(DivisorTest, WorkedCandidates)
{
    for (const worked_row& row : WORKED) {
        SCOPED_TRACE(row.name);
        reset_search_state();
        set_search(row.p, row.e, row.m);
        const int32_t n = static_cast<int32_t>(row.limbs.size());
        for (int32_t i = 0; i < n; i++)
            modulus[i] = row.limbs[i];
        limb_count = trim_limb_count(modulus, n);
        ASSERT_EQ(limb_count, n);

        big N, x, y, form;
        limbs_to_mpz(N, modulus, n);
        if (row.of_its_pass) {
            big from_parts;
            candidate_value(from_parts, row.p, row.e, row.m);
            ASSERT_EQ(mpz_cmp(N, from_parts), 0) << "N = 2m p^(e+1) + 1";
        }
        plain_powers(x, y, row.p, row.e, N);
        ASSERT_EQ(mpz_get_ui(x), row.x) << "GMP's x";
        ASSERT_EQ(mpz_get_ui(y), row.y) << "GMP's y";

        // x and y from the pieces the test is built of.
        prepare_modulus();
        to_montgomery();
        for (int32_t j = 0; j < row.e; j++)
            power_by_prime();
        montgomery_form(form, x, N, n);
        EXPECT_TRUE(holds(mont_power, n, form)) << "x";
        power_by_prime();
        montgomery_form(form, y, N, n);
        EXPECT_TRUE(holds(mont_power, n, form)) << "y";

        // The whole test, which must leave the candidate and the pass alone.
        candidate[0] = 0x1234;
        step[0] = 0x5678;
        pass_limb_count = 7;
        const written w = run_test_candidate();
        const std::string expected = row.line[0] ? std::string(row.line) + "\n" : "";
        EXPECT_EQ(w.out, expected);
        EXPECT_EQ(w.file, expected);
        EXPECT_TRUE(holds(mont_power, n, form)) << "mont_power ends as y";
        EXPECT_TRUE(holds(modulus, n, N));
        EXPECT_EQ(limb_count, n);
        EXPECT_EQ(exponent, row.e);
        EXPECT_EQ(half_multiplier, row.m);
        EXPECT_EQ(candidate[0], 0x1234u);
        EXPECT_EQ(step[0], 0x5678u);
        EXPECT_EQ(pass_limb_count, 7);
    }
}

// is_minus_one answers whether mont_power is the form of -1 and leaves the
// form of x + 1, (mont_power + mont_one) mod N, in accumulator: both when the
// sum reaches N and when it stays below and N must be added back.
TEST_F(DivisorTest, MinusOneCheck)
{
    random_source random(22);
    big N, X, sum;
    static const int32_t sizes[] = {1, 2, 3, 9};
    for (int32_t n : sizes) {
        random_prepared_modulus(N, random, n, modulus_shape::top_limb_low);
        big one_form;
        limbs_to_mpz(one_form, mont_one, n);
        for (int pick = 0; pick < 8; pick++) {
            switch (pick) {
            case 0: mpz_set_ui(X, 0); break;
            case 1: mpz_set(X, one_form); break;
            case 2: mpz_sub(X, N, one_form); break;  // -1
            case 3: mpz_sub_ui(X, N, 1); break;
            default: random.residue(X, N); break;
            }
            SCOPED_TRACE("N = " + hex_text(N) + ", mont_power = " + hex_text(X));
            mpz_to_limbs(mont_power, n, X);
            mpz_add(sum, X, one_form);
            mpz_mod(sum, sum, N);
            EXPECT_EQ(is_minus_one(), mpz_sgn(sum.v) == 0);
            EXPECT_TRUE(holds(accumulator, n, sum));
        }
    }
    // Modulo 1 every form is 0, which is -1 too.
    reset_search_state();
    modulus[0] = 1;
    limb_count = 1;
    prepare_modulus();
    EXPECT_TRUE(is_minus_one());
}

// ---------------------------------------------------------------------------
// Decisions against GMP.

const int32_t SOME_PRIMES[] = {2, 3, 5, 7, 11, 13, 31, 257, 65537, 2147483647};

// Random (p, e, m) with p^(e+1) up to about 1100 bits, so that candidates run
// from one limb to about forty.  Nearly all are no divisor, so y is checked
// too.
TEST_F(DivisorTest, DecisionAgainstGmp)
{
    random_source random(21);
    big N, m_value;
    for (int i = 0; i < 48; i++) {
        const int32_t p = SOME_PRIMES[random.below(std::size(SOME_PRIMES))];
        const double bits_per_power = std::log2(static_cast<double>(p));
        const int32_t largest_e = static_cast<int32_t>(1100 / bits_per_power) - 1;
        // Small exponents as often as large ones: a random bit length of e.
        const unsigned long e_limit = static_cast<unsigned long>(largest_e) >> random.below(11);
        const int32_t e = static_cast<int32_t>(random.below(e_limit + 1));
        random.exact_bits(m_value, 1 + random.below(61));
        const int64_t m = static_cast<int64_t>(mpz_get_ui(m_value));
        candidate_value(N, p, e, m);
        SCOPED_TRACE("p = " + std::to_string(p) + ", e = " + std::to_string(e) +
                     ", m = " + std::to_string(m));
        reset_search_state();
        set_search(p, e, m);
        load_candidate(N);
        const written w = run_test_candidate();
        const std::string expected = decided_line(p, e, m, N);
        ASSERT_EQ(w.out, expected);
        ASSERT_EQ(w.file, expected);
        // A wrong power is almost never +-1, so compare y itself as well.
        big x, y, form;
        plain_powers(x, y, p, e, N);
        montgomery_form(form, y, N, limb_count);
        ASSERT_TRUE(holds(mont_power, limb_count, form)) << "y";
    }
}

// For a prime q = 2m p^(e+1) + 1 the powers x and y decide whether q divides
// one of the two numbers.  GMP searches the first multipliers for such hits;
// where the numbers are small enough, GMP also confirms the division itself.
TEST_F(DivisorTest, HitsFoundWithGmp)
{
    struct search_row {
        int32_t p, e;
        int64_t largest_m;
    };
    static const search_row searches[] = {
        {3, 1, 2000},  {3, 2, 6000},  {3, 3, 4000},  {5, 1, 2000},   {2, 2, 2000},
        {2, 3, 2000},  {13, 2, 4000}, {3, 13, 2000}, {3, 50, 100},   {13, 20, 100},
        {2, 70, 2000},
    };
    int plus_hits = 0, minus_hits = 0;
    int32_t widest = 0;
    big q, number, below;
    for (const search_row& s : searches) {
        int hits = 0;
        for (int64_t m = 1; m <= s.largest_m && hits < 3; m++) {
            candidate_value(q, s.p, s.e, m);
            if (mpz_probab_prime_p(q, 30) == 0)
                continue;
            const std::string line = decided_line(s.p, s.e, m, q);
            if (line.empty())
                continue;
            hits++;
            const char sign = line.find(" + 1)/") != std::string::npos ? '+' : '-';
            (sign == '+' ? plus_hits : minus_hits)++;
            SCOPED_TRACE(line);
            mpz_ui_pow_ui(number, static_cast<unsigned long>(s.p), static_cast<unsigned long>(s.e + 1));
            if (mpz_cmp_ui(number.v, 100000) <= 0) {
                const unsigned long small_exponent = mpz_get_ui(number);
                // The prime q divides 2^(p^(e+1)) -+ 1 but not 2^(p^e) -+ 1,
                // so it divides their quotient (an integer for odd p).
                mpz_ui_pow_ui(number, 2, small_exponent);
                mpz_ui_pow_ui(below, 2, small_exponent / static_cast<unsigned long>(s.p));
                if (sign == '+') {
                    mpz_add_ui(number, number, 1);
                    mpz_add_ui(below, below, 1);
                } else {
                    mpz_sub_ui(number, number, 1);
                    mpz_sub_ui(below, below, 1);
                }
                ASSERT_TRUE(mpz_divisible_p(number, q));
                ASSERT_FALSE(mpz_divisible_p(below, q));
            }
            reset_search_state();
            set_search(s.p, s.e, m);
            load_candidate(q);
            widest = std::max(widest, limb_count);
            const written w = run_test_candidate();
            ASSERT_EQ(w.out, line);
            ASSERT_EQ(w.file, line);
        }
    }
    // The searches above contain both kinds (19 and 73 among the first).
    EXPECT_GE(plus_hits, 3);
    EXPECT_GE(minus_hits, 3);
    EXPECT_GE(widest, 3) << "hits of three limbs (e = 50 and e = 70)";
}

// ---------------------------------------------------------------------------
// report_divisor.

// A results file that records what reaches it and where standard output
// stood at that moment.
struct recording_file {
    std::string text;
    std::vector<off_t> stdout_offsets;
};

ssize_t record_write(void* cookie, const char* data, size_t size)
{
    auto* file = static_cast<recording_file*>(cookie);
    file->text.append(data, size);
    file->stdout_offsets.push_back(lseek(STDOUT_FILENO, 0, SEEK_CUR));
    return static_cast<ssize_t>(size);
}

int record_close(void*) { return 0; }

struct line_row {
    const char* name;
    const char* format;
    char sign;
    int32_t p, e;
    int64_t m;
};

const line_row LINES[] = {
    {"plus", PLUS_DIVISOR_FORMAT, '+', 3, 1, 1},
    {"minus", MINUS_DIVISOR_FORMAT, '-', 65537, 9, 123456789},
    // m = 5 10^17: the multiplier 10^18 in full.
    {"multiplier 10^18", PLUS_DIVISOR_FORMAT, '+', 2147483647, 2, 500000000000000000},
    // Every field at its widest: 11 characters for the 32-bit fields, 20 for
    // the 64-bit multiplier; 129 characters with the line feed.
    {"widest fields", MINUS_DIVISOR_FORMAT, '-', std::numeric_limits<int32_t>::min(),
     std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::min() / 2},
};

// The same line reaches both streams, the results file first (a line on the
// screen is always in the file) and both are flushed before the call returns.
TEST_F(DivisorTest, ReportWritesTheFileFirstThenStandardOutput)
{
    for (const line_row& row : LINES) {
        SCOPED_TRACE(row.name);
        reset_search_state();
        prime = row.p;
        exponent = row.e;
        half_multiplier = row.m;
        const std::string line = expected_line(row.sign, row.p, row.e, row.m);
        if (std::string(row.name) == "widest fields") {
            ASSERT_EQ(line.size(), 129u);
        }
        recording_file file;
        results_file =
            fopencookie(&file, "w", cookie_io_functions_t{nullptr, record_write, nullptr, record_close});
        ASSERT_NE(results_file, nullptr);
        testing::internal::CaptureStdout();
        std::fflush(stdout);
        const off_t before = lseek(STDOUT_FILENO, 0, SEEK_CUR);
        report_divisor(row.format);
        const off_t after = lseek(STDOUT_FILENO, 0, SEEK_CUR);  // no flush of ours
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(file.text, line) << "the results file is flushed";
        for (off_t offset : file.stdout_offsets)
            EXPECT_EQ(offset, before) << "the file is written before standard output";
        EXPECT_EQ(after - before, static_cast<off_t>(line.size())) << "standard output is flushed";
        EXPECT_EQ(out, line);
        std::fclose(results_file);
        results_file = nullptr;
    }
}

// A results file that cannot take the line: the line still reaches standard
// output, then the message, and the program ends with status 3.  The write
// fails at the flush when the stream is buffered, at once when it is not.
TEST_F(DivisorTest, ReportOnAFullDiskEndsWithStatus3)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    for (bool buffered : {true, false}) {
        SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
        scratch_directory dir;
        const std::string captured = dir.file("stdout");
        prime = 5;
        exponent = 2;
        half_multiplier = 21;
        EXPECT_EXIT(
            {
                std::fflush(stdout);
                const int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(fd, STDOUT_FILENO);
                close(fd);
                results_file = std::fopen("/dev/full", "a");
                if (results_file == nullptr)
                    std::_Exit(100);
                if (!buffered)
                    std::setvbuf(results_file, nullptr, _IONBF, 0);
                report_divisor(PLUS_DIVISOR_FORMAT);
                std::_Exit(0);
            },
            testing::ExitedWithCode(3), "");
        EXPECT_EQ(dir.read("stdout"), expected_line('+', 5, 2, 21) + CANNOT_WRITE);
    }
}

}  // namespace
