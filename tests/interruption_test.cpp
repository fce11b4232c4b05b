// Interrupted and concurrent runs lose nothing.  A run with many divisors is
// stopped by SIGINT, SIGTERM or SIGKILL at random moments (fixed seed) and at
// the moment a result line or a status line appears; what it showed must be
// in tolvane.dat, whole and in order, and resuming from its last status line
// must complete the lines of an uninterrupted run.  Four processes on
// disjoint ranges appending to one file must together store exactly the
// lines of one process over the whole range.  Each is run with one worker
// and with four.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "state/interface_texts.h"
#include "test_support.h"

namespace {

// p = 3 from e = 16 over the multipliers 0 to 3999998.  Passes 16 to 19 show
// no status line (their period is 10^7 multipliers); from e = 20 the period
// is 10^6, so passes 20 and 21 show 1000000, 2000000, 3000000 and, at their
// end, 4000000.  Passes 16 to 19 find several divisors, pass 21 one at a
// multiplier below every status line.
constexpr int FIRST_EXPONENT = 16;
constexpr long long LAST_MULTIPLIER = 3999998;
// Interrupted runs are compared on the passes below this exponent.
constexpr int COMPARED_BELOW_EXPONENT = 22;
constexpr double RUN_TIMEOUT_SECONDS = 120;

std::string option(const char* prefix, long long value) { return prefix + std::to_string(value); }

// Sends the signal, then collects everything written before it took effect.
void stop_program(child_run& run, int signal_number)
{
    kill(run.pid, signal_number);
    while (read_some(run, 1000)) {
    }
    close(run.output_fd);
    int status = 0;
    waitpid(run.pid, &status, 0);
}

using clock_type = std::chrono::steady_clock;

// Runs until stop(output) holds or the time is up, then sends the signal.
template <typename Condition>
std::string run_and_stop(const std::vector<std::string>& arguments, const std::string& directory,
                         Condition stop, int signal_number)
{
    child_run run = start_program(arguments, directory);
    const auto deadline = clock_type::now() + std::chrono::duration<double>(RUN_TIMEOUT_SECONDS);
    while (!stop(run.output) && clock_type::now() < deadline && read_some(run, 10)) {
    }
    stop_program(run, signal_number);
    return run.output;
}

struct status_point {
    int exponent = 0;
    unsigned long long multiplier = 0;
};

bool parse_status(const std::string& line, status_point& point)
{
    return std::sscanf(line.c_str(), "Exponent = %d, Multiplier = %llu", &point.exponent,
                       &point.multiplier) == 2;
}

// The exponent e of a result line "(2^p^(e+1) ...": -1 when it is none.
int line_exponent(const std::string& line)
{
    int p = 0;
    int next = 0;
    if (std::sscanf(line.c_str(), "(2^%d^%d", &p, &next) != 2)
        return -1;
    return next - 1;
}

// Whether a status line of the output shows an exponent of at least e: all
// passes below e are then complete.
bool reached_exponent(const std::string& output, int e)
{
    status_point point;
    for (const std::string& line : status_lines(output))
        if (parse_status(line, point) && point.exponent >= e)
            return true;
    return false;
}

std::set<std::string> lines_below(const std::vector<std::string>& lines, int e)
{
    std::set<std::string> kept;
    for (const std::string& line : lines)
        if (line_exponent(line) >= 0 && line_exponent(line) < e)
            kept.insert(line);
    return kept;
}

std::vector<std::string> search_arguments(int e, long long first, long long last, int workers = 1)
{
    std::vector<std::string> arguments = {option("-e:", e), option("-min:", first), option("-max:", last)};
    if (workers > 1)
        arguments.push_back(option("-t:", workers));
    return arguments;
}

// An uninterrupted run over the passes below COMPARED_BELOW_EXPONENT.
struct reference_run {
    std::vector<std::string> lines;
    size_t status_line_count = 0;  // before the compared passes are complete
    double seconds = 0;
};

const reference_run& uninterrupted()
{
    static const reference_run reference = [] {
        reference_run r;
        scratch_directory dir;
        const auto start = clock_type::now();
        const std::string output = run_and_stop(
            search_arguments(FIRST_EXPONENT, 0, LAST_MULTIPLIER), dir.path,
            [](const std::string& o) { return reached_exponent(o, COMPARED_BELOW_EXPONENT); },
            SIGKILL);
        r.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        r.lines = result_lines(output);
        r.status_line_count = status_lines(output).size() - 1;
        return r;
    }();
    return reference;
}

std::vector<std::string> file_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Whether a stored line is a whole result line: read back its seven numbers
// and print them again with the format of its sign; a cut or mixed line does
// not survive the round trip.
bool is_whole_result_line(const std::string& line)
{
    int p1, e1, p2, e2, p3, e3;
    char sign1, sign2;
    long long multiplier;
    if (std::sscanf(line.c_str(), "(2^%d^%d %c 1)/(2^%d^%d %c 1) has a divisor %lld * %d^%d + 1",
                    &p1, &e1, &sign1, &p2, &e2, &sign2, &multiplier, &p3, &e3) != 9)
        return false;
    if (sign1 != sign2 || (sign1 != '+' && sign1 != '-'))
        return false;
    char again[160];
    std::snprintf(again, sizeof again, sign1 == '+' ? PLUS_DIVISOR_FORMAT : MINUS_DIVISOR_FORMAT, p1,
                  e1, p2, e2, multiplier, p3, e3);
    return again == line + "\n";
}

// How an interrupted run is stopped: a signal, sent after a delay or at once
// when the given number of result lines or status lines has appeared.
enum class trigger { delay, result_line, status_line };

struct kill_point {
    int signal_number;
    trigger when;
    double delay_seconds;
    size_t count;
    int workers;  // of the interrupted run and its resumes
};

std::string describe(const kill_point& k)
{
    std::string text = k.signal_number == SIGINT    ? "SIGINT"
                       : k.signal_number == SIGTERM ? "SIGTERM"
                                                    : "SIGKILL";
    text += ", " + std::to_string(k.workers) + " worker(s),";
    switch (k.when) {
    case trigger::delay:
        return text + " after " + std::to_string(k.delay_seconds) + " s";
    case trigger::result_line:
        return text + " at result line " + std::to_string(k.count);
    case trigger::status_line:
        return text + " at status line " + std::to_string(k.count);
    }
    return text;
}

bool kill_point_reached(const kill_point& k, const std::string& output, double seconds)
{
    switch (k.when) {
    case trigger::delay:
        return seconds >= k.delay_seconds;
    case trigger::result_line:
        return result_lines(output).size() >= k.count;
    case trigger::status_line:
        return status_lines(output).size() >= k.count;
    }
    return true;
}

struct interrupted_case {
    kill_point point;
    std::string interrupted_output;  // standard output up to the kill
    std::string file_after_kill;
    std::string file_after_resume;
    std::vector<std::vector<std::string>> resumed_runs;  // their arguments
};

// The resume of the README: from the last status line's exponent and
// multiplier with the same maximum, plus a run of the later exponents below
// that multiplier.  A status line above the maximum ends a pass: then the
// next exponent starts from the first multiplier.  Without any status line
// the run starts over.
std::vector<std::vector<std::string>> resume_runs(const std::string& output, int workers)
{
    status_point last;
    bool any = false;
    for (const std::string& line : status_lines(output))
        any = parse_status(line, last) || any;
    if (!any)
        return {search_arguments(FIRST_EXPONENT, 0, LAST_MULTIPLIER, workers)};
    if (last.multiplier > static_cast<unsigned long long>(LAST_MULTIPLIER))
        return {search_arguments(last.exponent + 1, 0, LAST_MULTIPLIER, workers)};
    const long long resumed_from = static_cast<long long>(last.multiplier);
    return {search_arguments(last.exponent, resumed_from, LAST_MULTIPLIER, workers),
            search_arguments(last.exponent + 1, 0, resumed_from - 2, workers)};
}

void run_interrupted_case(interrupted_case& c)
{
    scratch_directory dir;
    const kill_point k = c.point;
    const auto start = clock_type::now();
    c.interrupted_output = run_and_stop(
        search_arguments(FIRST_EXPONENT, 0, LAST_MULTIPLIER, k.workers), dir.path,
        [&](const std::string& output) {
            const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
            return kill_point_reached(k, output, seconds);
        },
        k.signal_number);
    c.file_after_kill = dir.read(RESULTS_FILE_NAME);
    c.resumed_runs = resume_runs(c.interrupted_output, k.workers);
    for (const std::vector<std::string>& arguments : c.resumed_runs)
        run_and_stop(
            arguments, dir.path,
            [](const std::string& o) { return reached_exponent(o, COMPARED_BELOW_EXPONENT); },
            SIGKILL);
    c.file_after_resume = dir.read(RESULTS_FILE_NAME);
}

size_t kill_points_per_signal()
{
    const char* text = std::getenv("TOLVANE_KILL_POINTS");
    const long n = text ? std::strtol(text, nullptr, 10) : 1;
    return n > 0 ? static_cast<size_t>(n) : 1;
}

}  // namespace

TEST(Interruption, ShownLinesAreStoredAndResumingCompletesTheRun)
{
    const reference_run& reference = uninterrupted();
    const std::set<std::string> expected = lines_below(reference.lines, COMPARED_BELOW_EXPONENT);
    ASSERT_GE(expected.size(), 5u) << "the reference run should find several divisors";

    std::mt19937_64 random(test_seed());
    std::uniform_real_distribution<double> moment(0.02, reference.seconds);
    std::uniform_int_distribution<size_t> result_number(1, expected.size());
    std::uniform_int_distribution<size_t> status_number(1, reference.status_line_count);
    ASSERT_GE(reference.status_line_count, 2u);
    std::vector<interrupted_case> cases;
    for (int workers : {1, 4})
        for (int signal_number : {SIGINT, SIGTERM, SIGKILL})
            for (size_t i = 0; i < kill_points_per_signal(); i++) {
                const kill_point points[] = {
                    {signal_number, trigger::delay, moment(random), 0, workers},
                    {signal_number, trigger::result_line, 0, result_number(random), workers},
                    {signal_number, trigger::status_line, 0, status_number(random), workers},
                };
                for (const kill_point& k : points)
                    cases.push_back({k, {}, {}, {}, {}});
            }

    // The cases are independent, each in its own directory: they run side by
    // side, the default nine at once, more in waves of one per processor.
    const size_t at_once = std::max<size_t>(9, std::thread::hardware_concurrency());
    for (size_t first = 0; first < cases.size(); first += at_once) {
        std::vector<std::thread> threads;
        for (size_t i = first; i < cases.size() && i < first + at_once; i++)
            threads.emplace_back(run_interrupted_case, std::ref(cases[i]));
        for (std::thread& t : threads)
            t.join();
    }

    for (const interrupted_case& c : cases) {
        SCOPED_TRACE(describe(c.point));
        const std::vector<std::string> shown = result_lines(c.interrupted_output);
        const std::vector<std::string> stored = file_lines(c.file_after_kill);
        // Each line reaches the file before the screen: the file holds every
        // line shown, in order, and at most the one being shown at the kill.
        ASSERT_GE(stored.size(), shown.size());
        EXPECT_LE(stored.size(), shown.size() + 1);
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), stored.begin()));
        EXPECT_TRUE(c.file_after_kill.empty() || c.file_after_kill.back() == '\n')
            << "partial line at the end of the file";
        for (const std::string& line : file_lines(c.file_after_resume))
            EXPECT_TRUE(is_whole_result_line(line)) << line;
        EXPECT_EQ(lines_below(file_lines(c.file_after_resume), COMPARED_BELOW_EXPONENT), expected)
            << "resumed with " << c.resumed_runs.size() << " run(s) from "
            << (c.resumed_runs.empty() ? "" : c.resumed_runs.front()[1]);
    }
}

// Four processes of the given workers each on disjoint ranges, appending to
// one file.
static void check_four_processes(int workers)
{
    // Four even-bounded ranges of 1000000 multipliers each, covering the
    // reference's range; each ends on a multiple of 1000000, so from e = 20
    // on each pass ends with a status line.  Passes 16 to 19 are compared.
    constexpr int compared_below = 20;
    constexpr long long width = (LAST_MULTIPLIER + 2) / 4;
    const std::set<std::string> expected = lines_below(uninterrupted().lines, compared_below);
    ASSERT_GE(expected.size(), 4u);

    scratch_directory dir;
    std::vector<std::thread> processes;
    for (long long i = 0; i < 4; i++)
        processes.emplace_back([&dir, i, workers] {
            run_and_stop(
                search_arguments(FIRST_EXPONENT, i * width, (i + 1) * width - 2, workers), dir.path,
                [](const std::string& o) { return reached_exponent(o, compared_below); }, SIGKILL);
        });
    for (std::thread& t : processes)
        t.join();

    const std::string text = dir.read(RESULTS_FILE_NAME);
    ASSERT_TRUE(text.empty() || text.back() == '\n');
    std::vector<std::string> stored;
    for (const std::string& line : file_lines(text)) {
        EXPECT_TRUE(is_whole_result_line(line)) << "damaged line: " << line;
        if (line_exponent(line) < compared_below)
            stored.push_back(line);
    }
    // Disjoint ranges: no line twice, and together exactly the reference.
    EXPECT_EQ(stored.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), expected);
}

TEST(ConcurrentAppends, FourProcessesStoreTheLinesOfOne)
{
    for (int workers : {1, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " worker(s) each");
        check_four_processes(workers);
    }
}
