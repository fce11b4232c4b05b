// The result checker tolvane-verify: real lines of the search, tampered
// lines, a composite line, whole ranges of candidates against the exact
// quotients computed by GMP, duplicates, inputs that are no file, and its
// exit statuses.
#include <fcntl.h>
#include <gmp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "state/interface_texts.h"
#include "tolvane_version.h"
#include "command_runner.h"
#include "test_support.h"

namespace {

// A result line exactly as the search formats it, without its line feed.
std::string format_line(char sign, long p, long e, const std::string& multiplier)
{
    std::string format = sign == '+' ? PLUS_DIVISOR_FORMAT : MINUS_DIVISOR_FORMAT;
    const size_t k = format.find("%lld");
    format.replace(k, 4, multiplier);  // any size of multiplier
    char line[4096];
    std::snprintf(line, sizeof line, format.c_str(), static_cast<int>(p), static_cast<int>(e + 1),
                  static_cast<int>(p), static_cast<int>(e), static_cast<int>(p),
                  static_cast<int>(e + 1));
    std::string text(line);
    text.pop_back();
    return text;
}

void write_file(const scratch_directory& dir, const std::string& name, const std::string& text)
{
    std::ofstream(dir.file(name), std::ios::binary) << text;
}

command_result verify(const std::vector<std::string>& arguments, const scratch_directory& dir,
                      const std::string& input_file = "")
{
    return run_command(TOLVANE_VERIFY_BINARY, arguments, dir, input_file);
}

bool three_lines(const std::string& output) { return result_lines(output).size() >= 3; }

// The first lines of a real search: p = 3 from e = 5 over the multipliers up
// to 100000 (two prime divisors of exponent 6 among them, multipliers 2478
// and 2766, both multiples of 3).
struct real_lines : ::testing::Test {
    scratch_directory dir;
    std::vector<std::string> lines;
    void SetUp() override
    {
        const program_run run = run_program({"-e:5", "-max:100000"}, dir.path, three_lines, 30);
        lines = lines_of(dir.read("tolvane.dat"));
        ASSERT_GE(lines.size(), 3u) << run.output;
    }
};

TEST_F(real_lines, EveryLineOfTheResultsFileChecksOut)
{
    const command_result result = verify({"tolvane.dat"}, dir);
    const std::vector<std::string> verdicts = lines_of(result.output);
    ASSERT_EQ(verdicts.size(), lines.size() + 1) << result.output;
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(lines[i]);
        const std::string prefix = "tolvane.dat:" + std::to_string(i + 1) + ": ok: ";
        EXPECT_EQ(verdicts[i].rfind(prefix, 0), 0u) << verdicts[i];
        EXPECT_NE(verdicts[i].find(", primitive, prime ("), std::string::npos) << verdicts[i];
    }
    const std::string n = std::to_string(lines.size());
    EXPECT_EQ(verdicts.back(),
              n + " lines: " + n + " ok (" + n + " prime, 0 probable prime, 0 composite), 0 failed");
    EXPECT_EQ(result.exit_status, 0);
}

TEST_F(real_lines, StandardOutputOfTheSearchCanBePipedIn)
{
    // Status lines end in a carriage return; the line a terminal shows is
    // the text after the last one.
    std::string piped = "Exponent = 5, Multiplier = 0                              \r" + lines[0] +
                        "\n\nExponent = 6, Multiplier = 0                              \r" +
                        lines[1] + "\nExponent = 6, Multiplier = 100000                         \r";
    write_file(dir, "piped", piped);
    const command_result result = verify({}, dir, "piped");
    const std::vector<std::string> verdicts = lines_of(result.output);
    ASSERT_EQ(verdicts.size(), 3u) << result.output;
    EXPECT_EQ(verdicts[0].rfind("(standard input):1: ok: ", 0), 0u) << verdicts[0];
    EXPECT_EQ(verdicts[1].rfind("(standard input):3: ok: ", 0), 0u) << verdicts[1];
    EXPECT_EQ(result.exit_status, 0);
}

TEST_F(real_lines, TamperedLinesFail)
{
    // A real line of the plus number whose multiplier is a multiple of p.
    std::string plus;
    long k = 0;
    for (const std::string& line : lines)
        if (line.find(" + 1)/") != std::string::npos &&
            std::sscanf(line.c_str(), "(2^3^7 + 1)/(2^3^6 + 1) has a divisor %ld", &k) == 1 &&
            k % 3 == 0)
            plus = line;
    ASSERT_FALSE(plus.empty());
    const std::string& minus = lines[0];
    long minus_k = 0, minus_e = 0;
    ASSERT_EQ(std::sscanf(minus.c_str(), "(2^3^%*d - 1)/(2^3^%ld - 1) has a divisor %ld", &minus_e,
                          &minus_k),
              2);

    struct row {
        const char* name;
        std::string line;
        std::string verdict;  // expected after "tampered.dat:N: "
    };
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    const std::vector<row> rows = {
        {"the untouched line", minus, "ok: "},
        {"multiplier off by 2", format_line('-', 3, minus_e, std::to_string(minus_k + 2)),
         "FAILED: " + std::to_string(minus_k + 2) + " * 3^" + std::to_string(minus_e + 1) +
             " + 1 does not divide 2^3^" + std::to_string(minus_e + 1) + " - 1"},
        {"sign flipped", format_line('+', 3, minus_e, std::to_string(minus_k)), "FAILED: "},
        // q = k 3^7 + 1 = (k/3) 3^8 + 1 divides 2^3^7 + 1, so it divides
        // 2^3^8 + 1 but is not primitive there.
        {"moved to the next exponent", format_line('+', 3, 7, std::to_string(k / 3)),
         "FAILED: " + std::to_string(k / 3) +
             " * 3^8 + 1 divides 2^3^8 + 1 but is not primitive: it shares a factor with "
             "2^3^7 + 1"},
        {"candidate 1", format_line('-', 3, 5, "0"), "FAILED: the candidate 0 * 3^6 + 1 is 1"},
        // 3^201801 has more bits than 9995 limbs hold.
        {"exponent beyond the search", format_line('-', 3, 201800, "2"),
         "FAILED: 3^201801 is beyond any exponent the search reaches"},
        {"prime differs", replaced(minus, "(2^3^", "(2^5^"), "FAILED: not a result line"},
        {"exponents disagree", replaced(plus, "/(2^3^6", "/(2^3^5"), "FAILED: not a result line"},
        {"signs disagree", replaced(plus, "6 + 1)", "6 - 1)"), "FAILED: not a result line"},
        {"leading zero", replaced(minus, "divisor ", "divisor 0"), "FAILED: not a result line"},
        {"negative multiplier", replaced(minus, "divisor ", "divisor -"),
         "FAILED: not a result line"},
        {"text after the line", minus + " ", "FAILED: not a result line"},
        {"not a result line", "Exponent too large.", "FAILED: not a result line"},
    };
    std::string file;
    for (const row& r : rows)
        file += r.line + "\n";
    write_file(dir, "tampered.dat", file);
    const command_result result = verify({"tampered.dat"}, dir);
    const std::vector<std::string> verdicts = lines_of(result.output);
    ASSERT_EQ(verdicts.size(), rows.size() + 1) << result.output;
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].name);
        const std::string expected = "tampered.dat:" + std::to_string(i + 1) + ": " + rows[i].verdict;
        EXPECT_EQ(verdicts[i].substr(0, expected.size()), expected) << verdicts[i];
    }
    EXPECT_EQ(verdicts.back(), std::to_string(rows.size()) + " lines: 1 ok (1 prime, 0 probable "
                                   "prime, 0 composite), " + std::to_string(rows.size() - 1) +
                                   " failed");
    EXPECT_EQ(result.exit_status, 1);
}

TEST_F(real_lines, ProductOfTwoDivisorsIsACompositeDivisor)
{
    // Two prime divisors of the same quotient (2^3^7 + 1)/(2^3^6 + 1): their
    // product is k 3^7 + 1 again and divides the quotient too.
    std::vector<std::string> multipliers;
    for (const std::string& line : lines) {
        char k[32];
        if (std::sscanf(line.c_str(), "(2^3^7 + 1)/(2^3^6 + 1) has a divisor %31s", k) == 1)
            multipliers.push_back(k);
    }
    ASSERT_GE(multipliers.size(), 2u);
    mpz_t power, q1, q2, k;
    mpz_inits(power, q1, q2, k, nullptr);
    mpz_ui_pow_ui(power, 3, 7);
    mpz_set_str(q1, multipliers[0].c_str(), 10);
    mpz_set_str(q2, multipliers[1].c_str(), 10);
    mpz_mul(q1, q1, power);
    mpz_add_ui(q1, q1, 1);
    mpz_mul(q2, q2, power);
    mpz_add_ui(q2, q2, 1);
    mpz_mul(k, q1, q2);
    mpz_sub_ui(k, k, 1);
    ASSERT_TRUE(mpz_divisible_p(k, power));
    mpz_divexact(k, k, power);
    const std::string line = format_line('+', 3, 6, mpz_text(k));
    mpz_clears(power, q1, q2, k, nullptr);

    write_file(dir, "composite.dat", line + "\n");
    const command_result result = verify({"composite.dat"}, dir);
    const std::vector<std::string> verdicts = lines_of(result.output);
    ASSERT_EQ(verdicts.size(), 2u) << result.output;
    const std::string smaller = std::min(multipliers[0], multipliers[1],
                                         [](const std::string& a, const std::string& b) {
                                             return std::stol(a) < std::stol(b);
                                         });
    EXPECT_NE(verdicts[0].find(": ok: "), std::string::npos) << verdicts[0];
    EXPECT_NE(verdicts[0].find(", primitive, composite ("), std::string::npos) << verdicts[0];
    EXPECT_NE(verdicts[0].find("smallest factor " + smaller + " * 3^7 + 1"), std::string::npos)
        << verdicts[0];
    EXPECT_EQ(verdicts[1], "1 lines: 1 ok (0 prime, 0 probable prime, 1 composite), 0 failed");
    EXPECT_EQ(result.exit_status, 0);
}

// Every even multiplier of a range, for a few small (p, e), against the
// exact quotient built by GMP: a line checks out exactly when q > 1 divides
// (2^(p^(e+1)) S 1)/(2^(p^e) S 1).  For p = 2 and the plus sign that quotient
// is no integer, and a line checks out when q divides the numerator and
// shares no factor with the denominator.  The ranges reach every divisor of
// the form for (3, 2) and (5, 1), among them 1082401 = 601 * 1801, which
// divides (2^5^2 - 1)/(2^5 - 1).
TEST(Verify, WholeRangesAgreeWithTheExactQuotients)
{
    struct row {
        long p, e;
        char sign;
        long last_multiplier;
    };
    static const row rows[] = {
        {3, 2, '-', 20000}, {3, 2, '+', 20000}, {5, 1, '-', 44000},
        {5, 1, '+', 44000}, {2, 3, '-', 4200},  {2, 3, '+', 4200},
    };
    scratch_directory dir;
    std::string file;
    std::vector<bool> expected_ok;
    std::vector<std::string> names;
    mpz_t numerator, denominator, quotient, power, q, shared;
    mpz_inits(numerator, denominator, quotient, power, q, shared, nullptr);
    for (const row& r : rows) {
        mpz_ui_pow_ui(power, static_cast<unsigned long>(r.p), static_cast<unsigned long>(r.e));
        mpz_set_ui(denominator, 0);
        mpz_setbit(denominator, mpz_get_ui(power));  // 2^(p^e)
        mpz_mul_ui(power, power, static_cast<unsigned long>(r.p));
        mpz_set_ui(numerator, 0);
        mpz_setbit(numerator, mpz_get_ui(power));  // 2^(p^(e+1))
        if (r.sign == '+') {
            mpz_add_ui(numerator, numerator, 1);
            mpz_add_ui(denominator, denominator, 1);
        } else {
            mpz_sub_ui(numerator, numerator, 1);
            mpz_sub_ui(denominator, denominator, 1);
        }
        const bool integral = mpz_divisible_p(numerator, denominator);
        mpz_tdiv_q(quotient, numerator, denominator);
        for (long k = 0; k <= r.last_multiplier; k += 2) {
            mpz_mul_ui(q, power, static_cast<unsigned long>(k));
            mpz_add_ui(q, q, 1);
            bool ok;
            if (integral) {
                ok = mpz_cmp_ui(q, 1) > 0 && mpz_divisible_p(quotient, q);
            } else {
                mpz_gcd(shared, q, denominator);
                ok = mpz_cmp_ui(q, 1) > 0 && mpz_divisible_p(numerator, q) &&
                     mpz_cmp_ui(shared, 1) == 0;
            }
            file += format_line(r.sign, r.p, r.e, std::to_string(k)) + "\n";
            expected_ok.push_back(ok);
            names.push_back(std::to_string(r.p) + "," + std::to_string(r.e) + "," + r.sign + ",k=" +
                            std::to_string(k));
        }
    }
    mpz_clears(numerator, denominator, quotient, power, q, shared, nullptr);

    write_file(dir, "range.dat", file);
    const command_result result = verify({"range.dat"}, dir);
    const std::vector<std::string> verdicts = lines_of(result.output);
    ASSERT_EQ(verdicts.size(), expected_ok.size() + 1);
    long ok_count = 0;
    bool composite_seen = false;
    for (size_t i = 0; i < expected_ok.size(); i++) {
        const bool ok = verdicts[i].find(": ok: ") != std::string::npos;
        EXPECT_EQ(ok, expected_ok[i]) << names[i] << ": " << verdicts[i];
        ok_count += ok;
        composite_seen |= verdicts[i].find("43296 * 5^2 + 1 divides 2^5^2 - 1, primitive, "
                                           "composite (7 digits), smallest factor 24 * 5^2 + 1") !=
                          std::string::npos;
    }
    EXPECT_TRUE(composite_seen);
    EXPECT_GE(ok_count, 6);  // at least one divisor in every row
    EXPECT_EQ(result.exit_status, 1);
}

TEST(Verify, ExitStatuses)
{
    struct row {
        const char* name;
        std::vector<std::string> arguments;
        int exit_status;
        const char* output_start;
    };
    static const row rows[] = {
        {"help", {"--help"}, 0, "Usage: tolvane-verify ["},
        {"unknown option", {"-x"}, 2, ""},
        {"missing file, the others still read", {"missing.dat", "good.dat"}, 2, "good.dat:1: ok: "},
        // Nothing checked is no success: a script publishing on status 0
        // must not go ahead.
        {"empty input", {"empty.dat"}, 1, "0 lines: 0 ok"},
        {"blank lines and a status line only", {"blank.dat"}, 1, "0 lines: 0 ok"},
        {"two files", {"good.dat", "bad.dat"}, 1, "good.dat:1: ok: "},
        // A file saved with CR LF line ends reads like its LF original.
        {"CR LF line ends", {"crlf.dat"}, 0, "crlf.dat:1: ok: "},
        {"CR LF, one line bad", {"crlf-bad.dat"}, 1, "crlf-bad.dat:1: ok: "},
        {"an empty file beside a good one", {"empty.dat", "good.dat"}, 0, "good.dat:1: ok: "},
    };
    scratch_directory dir;
    write_file(dir, "good.dat", format_line('-', 3, 2, "9728") + "\n");
    write_file(dir, "bad.dat", format_line('-', 3, 2, "9730") + "\n");
    write_file(dir, "empty.dat", "");
    write_file(dir, "blank.dat", "\n\r\n\nExponent = 6, Multiplier = 100000    \r");
    write_file(dir, "crlf.dat",
               format_line('-', 3, 2, "9728") + "\r\n" + format_line('+', 3, 2, "3230") + "\r\n");
    write_file(dir, "crlf-bad.dat",
               format_line('-', 3, 2, "9728") + "\r\n" + format_line('-', 3, 2, "9730") + "\r\n");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const command_result result = verify(r.arguments, dir);
        EXPECT_EQ(result.exit_status, r.exit_status) << result.output << result.errors;
        EXPECT_EQ(result.output.rfind(r.output_start, 0), 0u) << result.output;
        if (r.exit_status == 2) {
            EXPECT_FALSE(result.errors.empty());
        }
    }
    // The CR LF file: both lines checked, none refused as not a result line.
    const command_result crlf = verify({"crlf.dat"}, dir);
    EXPECT_NE(crlf.output.find("\n2 lines: 2 ok (2 prime"), std::string::npos) << crlf.output;
}

TEST(Verify, DuplicatesAreReportedAndCanBeAnError)
{
    // The same divisor twice in one file (appended again by a second run
    // over the same range) and again in a second file (another worker's,
    // over an overlapping range): each repeat is named with the line it
    // repeats, counted apart from the lines that checked out, and not
    // checked again.
    scratch_directory dir;
    const std::string line = format_line('-', 3, 2, "9728");
    const std::string other = format_line('+', 3, 2, "3230");
    write_file(dir, "a.dat", line + "\n" + other + "\n" + line + "\n");
    write_file(dir, "b.dat", line + "\n");
    static const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exit_status;
        bool duplicates;
    } rows[] = {
        {"reported, not an error", {"a.dat", "b.dat"}, 0, true},
        {"an error on request", {"--fail-on-duplicates", "a.dat", "b.dat"}, 1, true},
        {"no duplicate, no error on request", {"b.dat", "--fail-on-duplicates"}, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const command_result result = verify(row.arguments, dir);
        EXPECT_EQ(result.exit_status, row.exit_status) << result.output << result.errors;
        if (!row.duplicates) {
            EXPECT_EQ(result.output.find("duplicate"), std::string::npos) << result.output;
            continue;
        }
        const std::vector<std::string> lines = lines_of(result.output);
        ASSERT_EQ(lines.size(), 5u) << result.output;
        EXPECT_EQ(lines[2], "a.dat:3: duplicate: the same line as a.dat:1");
        EXPECT_EQ(lines[3], "b.dat:1: duplicate: the same line as a.dat:1");
        EXPECT_EQ(lines[4], "4 lines: 2 ok (2 prime, 0 probable prime, 0 composite), 0 failed, 2 duplicates");
    }
}

TEST(Verify, InputsThatAreNoResultsFile)
{
    scratch_directory dir;
    write_file(dir, "good.dat", format_line('-', 3, 2, "9728") + "\n");
    ASSERT_EQ(mkdir(dir.file("worker-1").c_str(), 0755), 0);
    const command_result directory = verify({"worker-1", "good.dat"}, dir);
    EXPECT_EQ(directory.exit_status, 2);
    EXPECT_EQ(directory.errors, "tolvane-verify: worker-1 is a directory, not a results file\n");
    EXPECT_EQ(directory.output.rfind("good.dat:1: ok: ", 0), 0u) << directory.output;
    const command_result missing = verify({"missing.dat"}, dir);
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.errors, "tolvane-verify: cannot open missing.dat: No such file or directory\n");
    if (geteuid() != 0) {  // root reads a file of mode 000 all the same
        write_file(dir, "locked.dat", "");
        ASSERT_EQ(chmod(dir.file("locked.dat").c_str(), 0), 0);
        const command_result locked = verify({"locked.dat"}, dir);
        EXPECT_EQ(locked.exit_status, 2);
        EXPECT_EQ(locked.errors, "tolvane-verify: cannot open locked.dat: Permission denied\n");
    }
}

TEST(Verify, NoArgumentAtATerminalPrintsTheUsage)
{
    // Standard input a terminal: the usage, not a silent wait for lines.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    char terminal[128];
    ASSERT_EQ(ptsname_r(master, terminal, sizeof terminal), 0);
    scratch_directory dir;
    const std::string errors = dir.file("errors");
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(terminal, O_RDONLY);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || err < 0)
            _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(err, STDERR_FILENO);
        alarm(20);  // a checker that waits on the terminal is ended, not waited for
        execl(TOLVANE_VERIFY_BINARY, TOLVANE_VERIFY_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(dir.read("errors").rfind("Usage: tolvane-verify", 0), 0u) << dir.read("errors");
}

TEST(Verify, VersionNamesTheBuild)
{
    scratch_directory dir;
    const command_result result = verify({"--version"}, dir);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, std::string("tolvane-verify ") + TOLVANE_VERSION_TEXT + "\n");
}

}  // namespace
