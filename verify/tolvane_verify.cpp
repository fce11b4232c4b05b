// tolvane-verify: re-checks result lines of tolvane with GMP, independently of
// the search's own arithmetic, so that a factor can be checked before it is
// published.
//
// A line "(2^p^a S 1)/(2^p^e S 1) has a divisor k * p^a + 1", with a = e + 1
// and S the sign + or -, claims that q = k p^a + 1 divides the quotient.  With
// X = 2^(p^e) the quotient is (X^p S 1)/(X S 1).  Two checks decide it:
//
//   divides:    q | 2^(p^a) S 1, the numerator;
//   primitive:  gcd(q, 2^(p^e) S 1) = 1, no factor in common with the
//               denominator.
//
// For a prime q, primitive means that q divides no number of the same kind
// with a smaller exponent: the order of 2 modulo q is exactly p^a for the
// minus sign and exactly 2 p^a for the plus sign.  For a composite q it means
// this of every prime factor of q.  For odd p both checks together say
// exactly that q divides the quotient: gcd(quotient, denominator) divides p,
// and q = 1 (mod p) shares no factor with p.  (For p = 2 and the plus sign the
// quotient is no integer; the checks then say that q divides the numerator
// and shares nothing with the denominator.)
//
// Finally q is classified with mpz_probab_prime_p as prime, probable prime or
// composite; for a composite q a short trial division over the same form
// k' p^a + 1 looks for its smallest factor.
#include <gmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "tolvane_version.h"

namespace {

constexpr int PRIMALITY_ROUNDS = 25;                      // of mpz_probab_prime_p
constexpr unsigned long TRIAL_MULTIPLIER_LIMIT = 2000000;  // k' tried for a factor
constexpr unsigned long MAX_EXPONENT = 1000000;            // beyond every pass of the search
// The search holds its candidates k p^(e+1) + 1 in at most 9995 limbs of 32
// bits, so p^(e+1) stays below 2^319840; a larger line cannot come from it,
// and checking it would cost a lot.
constexpr double MAX_POWER_BITS = 32 * 9995;

constexpr int EXIT_ALL_CHECKED = 0;
constexpr int EXIT_SOME_FAILED = 1;
constexpr int EXIT_USAGE_OR_INPUT = 2;

constexpr const char USAGE[] =
    "Usage: tolvane-verify [--fail-on-duplicates] [FILE...]\n"
    "Re-checks the result lines of tolvane in each FILE (a tolvane.dat; standard input\n"
    "when no FILE or '-' is given) with GMP.  For each line \"(2^p^a S 1)/(2^p^e S 1) has a divisor\n"
    "k * p^a + 1\" (a = e + 1, S the sign) it checks that q = k p^a + 1 divides\n"
    "2^(p^a) S 1, that q is primitive (shares no factor with 2^(p^e) S 1, so that the\n"
    "order of 2 modulo each prime factor of q is p^a for S = -, 2 p^a for S = +), and\n"
    "whether q is prime, a probable prime or composite.  One verdict per line, then a\n"
    "summary.  A line that stands earlier in the input (in any FILE) is reported as a\n"
    "duplicate and not checked again.  Lines may end in CR LF.  Exit status: 0 when\n"
    "every line checked out, 1 when any did not, when no line was checked or, with\n"
    "--fail-on-duplicates, when any line was a duplicate; 2 on a usage error or an\n"
    "unreadable file.  --version prints the version.  Reads standard input only when\n"
    "it is not a terminal or '-' is given.\n";

constexpr const char NOTHING_CHECKED[] = "tolvane-verify: no result line was checked\n";

// One parsed result line.
struct result_line {
    char sign;               // '+' or '-'
    unsigned long prime;     // p
    unsigned long exponent;  // e; the line names a = e + 1 as well
    mpz_t multiplier;        // k
};

struct tally {
    long lines = 0;
    long primes = 0;
    long probable_primes = 0;
    long composites = 0;
    long failed = 0;
    long duplicates = 0;
    bool input_error = false;
    // Every result line read so far, with where it was first seen.
    std::unordered_map<std::string, std::string> first_seen;
};

// Reads an unsigned decimal at text[at], no sign and no leading zero, into
// digits; advances at.  False when there is none.
bool read_digits(const std::string& text, size_t& at, std::string& digits)
{
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        end++;
    if (end == at || (text[at] == '0' && end - at > 1))
        return false;
    digits.assign(text, at, end - at);
    at = end;
    return true;
}

bool read_number(const std::string& text, size_t& at, unsigned long limit, unsigned long& value)
{
    std::string digits;
    if (!read_digits(text, at, digits) || digits.size() > 19)
        return false;
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
    if (v > limit)
        return false;
    value = static_cast<unsigned long>(v);
    return true;
}

bool expect(const std::string& text, size_t& at, const char* literal)
{
    const size_t length = std::strlen(literal);
    if (text.compare(at, length, literal) != 0)
        return false;
    at += length;
    return true;
}

bool read_sign(const std::string& text, size_t& at, char& sign)
{
    if (at >= text.size() || (text[at] != '+' && text[at] != '-'))
        return false;
    sign = text[at++];
    return true;
}

// Parses "(2^p^a S 1)/(2^p^e S 1) has a divisor k * p^a + 1" exactly as the
// search writes it: the same p three times, the same a twice, a = e + 1, the
// same sign twice, single spaces, nothing after.
bool parse_result_line(const std::string& text, result_line& line)
{
    size_t at = 0;
    unsigned long p[3], a[2], e;
    char second_sign;
    std::string k;
    const bool read = expect(text, at, "(2^") && read_number(text, at, UINT32_MAX, p[0]) &&
                      expect(text, at, "^") && read_number(text, at, MAX_EXPONENT + 1, a[0]) &&
                      expect(text, at, " ") && read_sign(text, at, line.sign) &&
                      expect(text, at, " 1)/(2^") && read_number(text, at, UINT32_MAX, p[1]) &&
                      expect(text, at, "^") && read_number(text, at, MAX_EXPONENT, e) &&
                      expect(text, at, " ") && read_sign(text, at, second_sign) &&
                      expect(text, at, " 1) has a divisor ") && read_digits(text, at, k) &&
                      expect(text, at, " * ") && read_number(text, at, UINT32_MAX, p[2]) &&
                      expect(text, at, "^") && read_number(text, at, MAX_EXPONENT + 1, a[1]) &&
                      expect(text, at, " + 1") && at == text.size();
    if (!read || line.sign != second_sign || p[0] != p[1] || p[0] != p[2] || p[0] < 2 ||
        a[0] != a[1] || a[0] != e + 1)
        return false;
    line.prime = p[0];
    line.exponent = e;
    mpz_set_str(line.multiplier, k.c_str(), 10);
    return true;
}

// "k * p^a + 1" and "2^p^a S 1", as the verdicts name them.
std::string candidate_text(const std::string& k, unsigned long p, unsigned long a)
{
    return k + " * " + std::to_string(p) + "^" + std::to_string(a) + " + 1";
}

std::string power_text(unsigned long p, unsigned long j, char sign)
{
    return "2^" + std::to_string(p) + "^" + std::to_string(j) + " " + sign + " 1";
}

std::string mpz_decimal(const mpz_t value)
{
    std::string text(mpz_sizeinbase(value, 10) + 2, '\0');
    mpz_get_str(text.data(), 10, value);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// The smallest factor r = k' p^a + 1 of q with k' even and at most the
// limit, r^2 <= q; "" when there is none.  Every prime factor of a q that
// passed both checks has this form: its order of 2 divides r - 1.
std::string smallest_factor(const mpz_t q, const mpz_t power, unsigned long p, unsigned long a)
{
    std::string found;
    mpz_t r, square;
    mpz_inits(r, square, nullptr);
    for (unsigned long k = 2; k <= TRIAL_MULTIPLIER_LIMIT; k += 2) {
        mpz_mul_ui(r, power, k);
        mpz_add_ui(r, r, 1);
        mpz_mul(square, r, r);
        if (mpz_cmp(square, q) > 0)
            break;
        if (mpz_divisible_p(q, r)) {
            found = candidate_text(std::to_string(k), p, a);
            break;
        }
    }
    mpz_clears(r, square, nullptr);
    return found;
}

// "prime", "probable prime" or "composite" with its smallest factor, then
// the size of q; counts it into the tally.
std::string classify(const mpz_t q, const mpz_t power, unsigned long p, unsigned long a,
                     tally& counts)
{
    const std::string size = " (" + std::to_string(mpz_decimal(q).size()) + " digits)";
    switch (mpz_probab_prime_p(q, PRIMALITY_ROUNDS)) {
    case 2:
        counts.primes++;
        return "prime" + size;
    case 1:
        counts.probable_primes++;
        return "probable prime" + size;
    default:
        break;
    }
    counts.composites++;
    const std::string factor = smallest_factor(q, power, p, a);
    if (!factor.empty())
        return "composite" + size + ", smallest factor " + factor;
    return "composite" + size + ", no factor k * " + std::to_string(p) + "^" +
           std::to_string(a) + " + 1 with k up to " + std::to_string(TRIAL_MULTIPLIER_LIMIT);
}

// The verdict on one parsed line, without its "source:line: " prefix; counts
// it into the tally.
std::string check_line(const result_line& line, tally& counts)
{
    const unsigned long p = line.prime, e = line.exponent, a = e + 1;
    const std::string name = candidate_text(mpz_decimal(line.multiplier), p, a);
    if (static_cast<double>(a) * std::log2(static_cast<double>(p)) > MAX_POWER_BITS) {
        counts.failed++;
        return "FAILED: " + std::to_string(p) + "^" + std::to_string(a) +
               " is beyond any exponent the search reaches";
    }
    std::string verdict;
    mpz_t power, q, x, y, shared;
    mpz_inits(power, q, x, y, shared, nullptr);

    mpz_ui_pow_ui(power, p, a);  // p^a
    mpz_mul(q, line.multiplier, power);
    mpz_add_ui(q, q, 1);  // q = k p^a + 1

    // x = 2^(p^e) mod q by e raisings to the p-th power, y = x^p = 2^(p^a).
    mpz_set_ui(x, 2);
    mpz_mod(x, x, q);
    for (unsigned long j = 0; j < e; j++)
        mpz_powm_ui(x, x, p, q);
    mpz_powm_ui(y, x, p, q);

    // 2^(p^j) S 1 modulo q: y S 1 and x S 1, zero when q divides the number.
    if (line.sign == '+') {
        mpz_add_ui(y, y, 1);
        mpz_add_ui(x, x, 1);
    } else {
        mpz_sub_ui(y, y, 1);
        mpz_sub_ui(x, x, 1);
    }
    mpz_mod(y, y, q);
    mpz_gcd(shared, q, x);  // gcd(q, 2^(p^e) S 1); gcd(q, 0) = q

    if (mpz_cmp_ui(q, 1) == 0)
        verdict = "FAILED: the candidate " + name + " is 1";
    else if (mpz_sgn(y) != 0)
        verdict = "FAILED: " + name + " does not divide " + power_text(p, a, line.sign);
    else if (mpz_cmp_ui(shared, 1) != 0)
        verdict = "FAILED: " + name + " divides " + power_text(p, a, line.sign) +
                  " but is not primitive: it shares a factor with " + power_text(p, e, line.sign);
    else
        verdict = "ok: " + name + " divides " + power_text(p, a, line.sign) + ", primitive, " +
                  classify(q, power, p, a, counts);
    if (verdict[0] == 'F')
        counts.failed++;
    mpz_clears(power, q, x, y, shared, nullptr);
    return verdict;
}

// A line as a terminal shows it: what follows its last carriage return, so
// that the search's standard output, status lines and all, can be piped in.
// A carriage return right before the line feed is the line end of a CR LF
// file and is dropped first; one at the very end of the input, with no line
// feed after it, ends a status line, which shows nothing once overwritten.
std::string shown_text(std::string text, bool ended_by_line_feed)
{
    if (ended_by_line_feed && !text.empty() && text.back() == '\r')
        text.pop_back();
    const size_t cr = text.rfind('\r');
    return cr == std::string::npos ? text : text.substr(cr + 1);
}

// The next line without its line feed; false at the end of the input.
bool read_line(std::FILE* in, std::string& line, bool& ended_by_line_feed)
{
    line.clear();
    int c;
    while ((c = std::getc(in)) != EOF && c != '\n')
        line += static_cast<char>(c);
    ended_by_line_feed = c == '\n';
    return c != EOF || !line.empty();
}

void check_stream(std::FILE* in, const char* source, tally& counts)
{
    std::string raw;
    result_line line;
    mpz_init(line.multiplier);
    bool ended_by_line_feed = false;
    for (long number = 1; read_line(in, raw, ended_by_line_feed); number++) {
        const std::string text = shown_text(raw, ended_by_line_feed);
        if (text.empty())
            continue;  // blank lines, or a status line at the very end
        counts.lines++;
        std::string verdict;
        const std::string here = std::string(source) + ":" + std::to_string(number);
        const auto seen = counts.first_seen.find(text);
        if (seen != counts.first_seen.end()) {
            // The same divisor twice: a results file appended to twice over
            // one range, or two workers' files over overlapping ones.
            verdict = "duplicate: the same line as " + seen->second;
            counts.duplicates++;
        } else if (parse_result_line(text, line)) {
            counts.first_seen.emplace(text, here);
            verdict = check_line(line, counts);
        } else {
            verdict = "FAILED: not a result line";
            counts.failed++;
        }
        std::printf("%s:%ld: %s\n", source, number, verdict.c_str());
        std::fflush(stdout);
    }
    if (std::ferror(in)) {
        std::fprintf(stderr, "tolvane-verify: %s: read error: %s\n", source, std::strerror(errno));
        counts.input_error = true;
    }
    mpz_clear(line.multiplier);
}

void check_file(const char* path, tally& counts)
{
    if (std::strcmp(path, "-") == 0) {
        check_stream(stdin, "(standard input)", counts);
        return;
    }
    std::FILE* in = std::fopen(path, "r");
    if (in == nullptr) {
        std::fprintf(stderr, "tolvane-verify: cannot open %s: %s\n", path, std::strerror(errno));
        counts.input_error = true;
        return;
    }
    struct stat info;
    if (fstat(fileno(in), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "tolvane-verify: %s is a directory, not a results file\n", path);
        counts.input_error = true;
        std::fclose(in);
        return;
    }
    check_stream(in, path, counts);
    std::fclose(in);
}

}  // namespace

int main(int argc, char** argv)
{
    bool fail_on_duplicates = false;
    int files = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--fail-on-duplicates") == 0) {
            fail_on_duplicates = true;
            continue;
        }
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(USAGE, stdout);
            return EXIT_ALL_CHECKED;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tolvane-verify %s\n", TOLVANE_VERSION_TEXT);
            return EXIT_ALL_CHECKED;
        }
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "tolvane-verify: unknown option %s\n%s", argv[i], USAGE);
            return EXIT_USAGE_OR_INPUT;
        }
        files++;
    }
    // Called bare at a terminal, it would wait there for lines typed in.
    if (files == 0 && isatty(STDIN_FILENO)) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE_OR_INPUT;
    }
    tally counts;
    if (files == 0)
        check_file("-", counts);
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--fail-on-duplicates") != 0)
            check_file(argv[i], counts);
    const long ok = counts.primes + counts.probable_primes + counts.composites;
    std::printf("%ld lines: %ld ok (%ld prime, %ld probable prime, %ld composite), %ld failed",
                counts.lines, ok, counts.primes, counts.probable_primes, counts.composites,
                counts.failed);
    if (counts.duplicates > 0)
        std::printf(", %ld duplicate%s", counts.duplicates, counts.duplicates == 1 ? "" : "s");
    std::printf("\n");
    if (counts.input_error)
        return EXIT_USAGE_OR_INPUT;
    // "0 lines ... 0 failed" must not read as success to a script that
    // publishes on status 0: nothing was checked.
    if (counts.lines == 0) {
        std::fputs(NOTHING_CHECKED, stderr);
        return EXIT_SOME_FAILED;
    }
    if (counts.failed > 0 || (fail_on_duplicates && counts.duplicates > 0))
        return EXIT_SOME_FAILED;
    return EXIT_ALL_CHECKED;
}
