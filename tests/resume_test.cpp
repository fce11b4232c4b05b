// Resumable runs (-resume): refused checkpoints, a stop by SIGINT, SIGTERM
// or SIGHUP and its resume, SIGKILL at random moments followed by resumes,
// four workers sharing one directory killed and resumed alike, and the
// journal's lines against the passes run.  Every union of resumed runs is
// compared with an uninterrupted run byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/checkpoint.h"
#include "state/interface_texts.h"
#include "command_runner.h"
#include "test_support.h"
#include "tolvane_version.h"

namespace {

using clock_type = std::chrono::steady_clock;

// p = 3 from e = 5 over the multipliers 0 to 1999998: passes of a million
// candidates, 14 divisors in the passes 5 to 12, no status line in them.
// With -checkpoint:0 a checkpoint is saved at every batch of survivors, so
// that a kill finds one at almost any point of a pass.
constexpr int FIRST_EXPONENT = 5;
constexpr long long LAST_MULTIPLIER = 1999998;
constexpr int COMPARED_BELOW = 13;  // passes 5 to 12 are compared
constexpr double RUN_TIMEOUT_SECONDS = 60;

std::vector<std::string> hunt_arguments(long long first = 0, long long last = LAST_MULTIPLIER)
{
    return {"-e:" + std::to_string(FIRST_EXPONENT), "-min:" + std::to_string(first),
            "-max:" + std::to_string(last), "-resume", "-checkpoint:0"};
}

struct stopped_run {
    std::string output;
    int wait_status = 0;
};

// Runs until stop(output, seconds) holds or the time is up, sends the
// signal, and collects the rest of the output and the wait status.
template <typename Condition>
stopped_run run_and_signal(const std::vector<std::string>& arguments, const std::string& dir,
                           Condition stop, int signal_number, const child_setup& setup = {})
{
    child_run run = start_program(arguments, dir, setup);
    const auto start = clock_type::now();
    auto seconds = [&] { return std::chrono::duration<double>(clock_type::now() - start).count(); };
    bool open = true;
    while (open && !stop(run.output, seconds()) && seconds() < RUN_TIMEOUT_SECONDS)
        open = read_some(run, 5);
    kill(run.pid, signal_number);
    while (read_some(run, 1000)) {
    }
    close(run.output_fd);
    stopped_run result;
    waitpid(run.pid, &result.wait_status, 0);
    result.output = run.output;
    return result;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> text_lines(const std::string& text) { return lines_of(text); }

// The exponent e of a result line, or -1.
int line_exponent(const std::string& line)
{
    int p = 0, next = 0;
    return std::sscanf(line.c_str(), "(2^%d^%d", &p, &next) == 2 ? next - 1 : -1;
}

// The leading lines of a results file of one worker whose exponent is below
// e: the file grows in the order of the passes.
std::string lines_below(const std::string& text, int e)
{
    std::string kept;
    for (const std::string& line : text_lines(text))
        if (line_exponent(line) >= 0 && line_exponent(line) < e)
            kept += line + "\n";
    return kept;
}

// Journal lines parsed into their fields.
struct journal_entry {
    std::string time;
    std::map<std::string, std::string> field;
};

std::vector<journal_entry> journal_of(const std::string& dir)
{
    std::vector<journal_entry> entries;
    for (const std::string& line : text_lines(read_file(dir + "/" + JOURNAL_FILE_NAME))) {
        journal_entry entry;
        size_t at = line.find(' ');
        entry.time = line.substr(0, at);
        while (at != std::string::npos) {
            const size_t next = line.find(' ', at + 1);
            const std::string word = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            const size_t equals = word.find('=');
            entry.field[word.substr(0, equals)] = equals == std::string::npos ? "" : word.substr(equals + 1);
            at = next;
        }
        entries.push_back(entry);
    }
    return entries;
}

// Whether the journal records pass e of the range [first, last].
bool journal_has_pass(const std::string& dir, int e, long long first, long long last)
{
    for (const journal_entry& j : journal_of(dir))
        if (j.field.at("e") == std::to_string(e) && j.field.at("min") == std::to_string(first) &&
            j.field.at("max") == std::to_string(last))
            return true;
    return false;
}

// The passes FIRST_EXPONENT .. COMPARED_BELOW - 1 of [first, last] each
// appear exactly once in the journal, the later ones at most once.
void expect_journal_covers(const std::string& dir, long long first, long long last)
{
    std::map<int, int> seen;
    for (const journal_entry& j : journal_of(dir))
        if (j.field.at("min") == std::to_string(first) && j.field.at("max") == std::to_string(last))
            seen[std::stoi(j.field.at("e"))]++;
    for (int e = FIRST_EXPONENT; e < COMPARED_BELOW; e++)
        EXPECT_EQ(seen[e], 1) << "journal lines of pass " << e << " of " << first << ".." << last;
    for (const auto& [e, count] : seen)
        EXPECT_EQ(count, 1) << "pass " << e << " journaled twice";
}

// Runs the same command line again until the journal records the last
// compared pass, then kills it.
void resume_to_the_end(const std::string& dir, long long first = 0, long long last = LAST_MULTIPLIER)
{
    run_and_signal(
        hunt_arguments(first, last), dir,
        [&](const std::string&, double) { return journal_has_pass(dir, COMPARED_BELOW - 1, first, last); },
        SIGKILL);
}

// An uninterrupted run without -resume: its results file over the compared
// passes, once for the suite.  It is complete once a line of a later pass
// is shown.
const std::string& uninterrupted_lines()
{
    static const std::string lines = [] {
        scratch_directory dir;
        run_and_signal(
            {"-e:" + std::to_string(FIRST_EXPONENT), "-max:" + std::to_string(LAST_MULTIPLIER)}, dir.path,
            [](const std::string& output, double) {
                for (const std::string& line : result_lines(output))
                    if (line_exponent(line) >= COMPARED_BELOW)
                        return true;
                return false;
            },
            SIGKILL);
        return lines_below(dir.read(RESULTS_FILE_NAME), COMPARED_BELOW);
    }();
    return lines;
}

std::string checkpoint_name(long long first = 0, long long last = LAST_MULTIPLIER)
{
    return "tolvane-p3-e" + std::to_string(FIRST_EXPONENT) + "-" + std::to_string(first) + "-" +
           std::to_string(last) + ".checkpoint";
}

TEST(Resume, RefusesADamagedNewerOrForeignCheckpointAndLeavesIt)
{
    checkpoint_record valid;
    valid.prime = 3;
    valid.first_exponent = FIRST_EXPONENT;
    valid.min_multiplier = 0;
    valid.max_multiplier = LAST_MULTIPLIER;
    valid.exponent = 7;
    valid.watermark = 400000;
    char text[CHECKPOINT_TEXT_CAPACITY];
    const std::string good(text, static_cast<size_t>(format_checkpoint(valid, text, sizeof text)));
    checkpoint_record other = valid;
    other.min_multiplier = 2;  // a checkpoint of another range under this name
    const std::string foreign(text, static_cast<size_t>(format_checkpoint(other, text, sizeof text)));
    std::string altered = good;
    altered[good.find("watermark 4") + 10] = '6';

    const std::string name = checkpoint_name();
    static const struct {
        const char* why;
        int which;
        const char* message_format;
    } rows[] = {
        {"torn: half of it", 0, CHECKPOINT_DAMAGED_FORMAT},
        {"a value altered under its checksum", 1, CHECKPOINT_DAMAGED_FORMAT},
        {"empty", 2, CHECKPOINT_DAMAGED_FORMAT},
        {"a newer format", 3, CHECKPOINT_NEWER_VERSION_FORMAT},
        {"other settings", 4, CHECKPOINT_FOREIGN_FORMAT},
    };
    const std::string contents[] = {good.substr(0, good.size() / 2), altered, "",
                                    "tolvane checkpoint 2\nfuture fields\n", foreign};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        scratch_directory dir;
        std::ofstream(dir.file(name), std::ios::binary) << contents[row.which];
        const program_run run = run_program(hunt_arguments(), dir.path, nullptr, 30);
        char message[256];
        std::snprintf(message, sizeof message, row.message_format, name.c_str());
        EXPECT_EQ(run.output, message);
        EXPECT_EQ(run.exit_status, 4);
        EXPECT_EQ(dir.read(name), contents[row.which]) << "the checkpoint was changed";
        EXPECT_FALSE(dir.exists(RESULTS_FILE_NAME));
        EXPECT_FALSE(dir.exists(JOURNAL_FILE_NAME));
    }
}

// A second run of the same settings in the same directory while the first
// runs: refused, and the first goes on untouched.
TEST(Resume, OneRunPerCheckpointAtATime)
{
    scratch_directory dir;
    child_run first = start_program(hunt_arguments(), dir.path);
    while (!dir.exists(checkpoint_name()) && read_some(first, 5)) {
    }
    const program_run second = run_program(hunt_arguments(), dir.path, nullptr, 30);
    char message[256];
    std::snprintf(message, sizeof message, CHECKPOINT_IN_USE_FORMAT, checkpoint_name().c_str());
    EXPECT_EQ(second.output, message);
    EXPECT_EQ(second.exit_status, 4);
    kill(first.pid, SIGKILL);
    close(first.output_fd);
    waitpid(first.pid, nullptr, 0);
    // Once the first is gone, the same command line resumes.
    resume_to_the_end(dir.path);
    EXPECT_EQ(lines_below(dir.read(RESULTS_FILE_NAME), COMPARED_BELOW), uninterrupted_lines());
}

// The checkpoint's e and watermark, from its text.
std::pair<int, long long> checkpoint_position(const std::string& dir)
{
    checkpoint_record r;
    if (read_checkpoint_file((dir + "/" + checkpoint_name()).c_str(), r) != CHECKPOINT_READ)
        return {-1, -1};
    return {r.exponent, r.watermark};
}

TEST(Resume, StopSignalsSaveAndEndWithTheSignal)
{
    const std::string expected = uninterrupted_lines();
    ASSERT_GE(text_lines(expected).size(), 10u);
    struct outcome {
        int signal_number;
        int workers;  // of the stopped run; it is resumed with one
        stopped_run stopped;
        std::pair<int, long long> saved;
        std::string results;
    };
    // Stopped just after the fourth result line, in the middle of a pass.
    std::vector<outcome> outcomes = {{SIGINT, 1, {}, {}, {}}, {SIGTERM, 1, {}, {}, {}}, {SIGHUP, 1, {}, {}, {}},
                                     {SIGINT, 4, {}, {}, {}}, {SIGTERM, 4, {}, {}, {}}};
    std::vector<std::thread> threads;
    for (outcome& o : outcomes)
        threads.emplace_back([&o] {
            scratch_directory dir;
            std::vector<std::string> arguments = hunt_arguments();
            if (o.workers > 1)
                arguments.push_back("-t:" + std::to_string(o.workers));
            o.stopped = run_and_signal(
                arguments, dir.path,
                [](const std::string& output, double) { return result_lines(output).size() >= 4; },
                o.signal_number);
            o.saved = checkpoint_position(dir.path);
            resume_to_the_end(dir.path);
            o.results = dir.read(RESULTS_FILE_NAME);
            expect_journal_covers(dir.path, 0, LAST_MULTIPLIER);
        });
    for (std::thread& t : threads)
        t.join();
    for (const outcome& o : outcomes) {
        SCOPED_TRACE(std::string(strsignal(o.signal_number)) + ", " + std::to_string(o.workers) + " worker(s)");
        ASSERT_TRUE(WIFSIGNALED(o.stopped.wait_status)) << o.stopped.output;
        EXPECT_EQ(WTERMSIG(o.stopped.wait_status), o.signal_number);
        char message[160];
        std::snprintf(message, sizeof message, STOPPED_FORMAT, o.saved.first, o.saved.second);
        const std::string& out = o.stopped.output;
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), std::strlen(message))), message);
        EXPECT_EQ(lines_below(o.results, COMPARED_BELOW), expected);
    }
}

TEST(Resume, KilledAtRandomMomentsTheUnionIsOneRun)
{
    const std::string expected = uninterrupted_lines();
    const char* points_text = std::getenv("TOLVANE_KILL_POINTS");
    const int kills = 6 * (points_text ? std::max(1, std::atoi(points_text)) : 1);
    std::mt19937_64 random(test_seed());
    // The slow moments fall within the compared passes with a checkpoint at
    // every batch, the fast ones within them without.
    std::uniform_real_distribution<double> slow_moment(0.0, 0.8), fast_moment(0.0, 0.05);
    scratch_directory dir;
    std::vector<std::pair<int, long long>> kill_points;
    for (int i = 0; i < kills; i++) {
        // Every other run keeps the default interval: killed, it resumes
        // from the start of its pass and finds lines it stored again.
        std::vector<std::string> arguments = hunt_arguments();
        if (i % 2 == 1)
            arguments.pop_back();
        const double at = i % 2 == 1 ? fast_moment(random) : slow_moment(random);
        run_and_signal(
            arguments, dir.path, [at](const std::string&, double seconds) { return seconds >= at; },
            SIGKILL);
        kill_points.push_back(checkpoint_position(dir.path));
    }
    resume_to_the_end(dir.path);
    std::string points;
    for (const auto& [e, m] : kill_points) {
        points += ' ';
        points += std::to_string(e);
        points += ':';
        points += std::to_string(m);
    }
    SCOPED_TRACE("checkpoints after the kills (e:multiplier):" + points);
    const std::string results = dir.read(RESULTS_FILE_NAME);
    EXPECT_EQ(lines_below(results, COMPARED_BELOW), expected);
    const std::vector<std::string> all = text_lines(results);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "a line stored twice";
    expect_journal_covers(dir.path, 0, LAST_MULTIPLIER);
}

// Pass 9 has divisors at the multipliers 8, 686184 and 1151958.  A run
// killed after the second is shown resumes from the start of pass 9 and
// holds both lines as stored ahead; stopped again before it reaches 686184,
// its checkpoint must still point before them, or the third run stores the
// line a second time.
TEST(Resume, StoppedAgainBeforeItsLinesAreFoundAgain)
{
    // The two stops must land where the case needs them, which a loaded
    // machine may spoil: the case is tried afresh until they do.
    std::vector<std::string> default_interval = hunt_arguments();
    default_interval.pop_back();
    for (int attempt = 0; attempt < 10; attempt++) {
        scratch_directory dir;
        run_and_signal(
            default_interval, dir.path,
            [](const std::string& output, double) { return output.find("686184 * 3^10") != std::string::npos; },
            SIGKILL);
        if (checkpoint_position(dir.path) != std::pair<int, long long>{9, 0})
            continue;  // killed after pass 9 had ended
        run_and_signal(
            hunt_arguments(), dir.path,
            [](const std::string& output, double) { return output.find("Resuming") != std::string::npos; },
            SIGINT);
        // The stop saves at the first batch boundary after the signal.
        const auto [e, watermark] = checkpoint_position(dir.path);
        EXPECT_GT(watermark, 0) << "the stop did not save";
        if (e != 9 || watermark >= 686184)
            continue;  // stopped only after the line was found again
        // The third run finds 686184 again and passes 8 for good: from then
        // on its checkpoints hold the file's true length.
        run_and_signal(
            hunt_arguments(), dir.path,
            [](const std::string& output, double) { return output.find("1151958 * 3^10") != std::string::npos; },
            SIGINT);
        checkpoint_record third;
        ASSERT_EQ(read_checkpoint_file(dir.file(checkpoint_name()).c_str(), third), CHECKPOINT_READ);
        EXPECT_EQ(third.results_length, static_cast<long long>(dir.read(RESULTS_FILE_NAME).size()))
            << "the checkpoint kept an old results length";
        resume_to_the_end(dir.path);
        const std::vector<std::string> all = text_lines(dir.read(RESULTS_FILE_NAME));
        EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "a line stored twice";
        EXPECT_EQ(lines_below(dir.read(RESULTS_FILE_NAME), COMPARED_BELOW), uninterrupted_lines());
        return;
    }
    FAIL() << "no attempt stopped where the case needs";
}

// The checkpoint deleted after a kill, in the first pass (no journal line
// yet) or later (the journal records the passes done): the run starts after
// the journal's last pass, says so, and stores no line twice.
TEST(Resume, CheckpointDeletedResumesFromTheJournal)
{
    static const struct {
        const char* why;
        const char* killed_after;  // a result line shown
    } rows[] = {
        {"in the first pass", "312568 * 3^6"},
        {"in pass 9, two of its lines stored", "686184 * 3^10"},
    };
    // Checkpoints at pass ends only: the one that matters is deleted.
    std::vector<std::string> arguments = hunt_arguments();
    arguments.pop_back();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        scratch_directory dir;
        const std::string wanted = row.killed_after;
        run_and_signal(
            arguments, dir.path,
            [&](const std::string& output, double) { return output.find(wanted) != std::string::npos; }, SIGKILL);
        ASSERT_TRUE(dir.exists(checkpoint_name()));
        std::filesystem::remove(dir.file(checkpoint_name()));
        int last = FIRST_EXPONENT - 1;
        for (const journal_entry& j : journal_of(dir.path))
            last = std::max(last, std::stoi(j.field.at("e")));
        const stopped_run resumed = run_and_signal(
            arguments, dir.path,
            [&](const std::string&, double) { return journal_has_pass(dir.path, COMPARED_BELOW - 1, 0, LAST_MULTIPLIER); },
            SIGKILL);
        char message[160];
        std::snprintf(message, sizeof message, RESUMING_FROM_JOURNAL_FORMAT, last + 1, 0LL);
        EXPECT_EQ(resumed.output.find(message) != std::string::npos, last >= FIRST_EXPONENT) << resumed.output;
        const std::vector<std::string> all = text_lines(dir.read(RESULTS_FILE_NAME));
        EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "a line stored twice";
        EXPECT_EQ(lines_below(dir.read(RESULTS_FILE_NAME), COMPARED_BELOW), uninterrupted_lines());
        expect_journal_covers(dir.path, 0, LAST_MULTIPLIER);
    }
}

// A checkpoint of the same p and first e over an overlapping range means
// the settings changed: refused, naming it, unless -anew.  Disjoint ranges
// and another first exponent are other hunts.
TEST(Resume, ChangedSettingsAreRefusedUnlessStartedAnew)
{
    scratch_directory dir;
    run_and_signal(
        hunt_arguments(0, 999998), dir.path,
        [](const std::string& output, double) { return result_lines(output).size() >= 2; }, SIGKILL);
    const std::string existing = checkpoint_name(0, 999998);
    ASSERT_TRUE(dir.exists(existing));
    static const struct {
        const char* why;
        std::vector<std::string> arguments;
        bool refused;
    } rows[] = {
        {"a larger -max:", {"-e:5", "-max:1999998", "-resume"}, true},
        {"a -min: inside", {"-e:5", "-min:500000", "-max:999998", "-resume"}, true},
        {"a disjoint range", {"-e:5", "-min:1000000", "-max:1999998", "-resume"}, false},
        {"another first exponent", {"-e:6", "-max:1999998", "-resume"}, false},
        // Last: its checkpoint overlaps the disjoint range's.
        {"a larger -max:, -anew", {"-e:5", "-max:1999998", "-resume", "-anew"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const program_run run = run_program(
            row.arguments, dir.path,
            [](const std::string& output) { return output.find(" has a divisor ") != std::string::npos; }, 30);
        if (row.refused) {
            char message[512];
            std::snprintf(message, sizeof message, CHECKPOINT_OVERLAP_FORMAT, existing.c_str());
            EXPECT_EQ(run.output, message);
            EXPECT_EQ(run.exit_status, 4);
        } else {
            EXPECT_TRUE(run.stopped) << run.output;
        }
    }
    // The refused runs left nothing of their own.
    EXPECT_FALSE(dir.exists("tolvane-p3-e5-500000-999998.checkpoint"));
    EXPECT_FALSE(dir.exists("tolvane-p3-e5-500000-999998.checkpoint.lock"));
}

TEST(Resume, FourWorkersInOneDirectoryKilledAndResumed)
{
    const std::string expected = uninterrupted_lines();
    scratch_directory dir;
    const command_result split = run_command(
        TOLVANE_SPLIT_RANGE, {"4", "0", std::to_string(LAST_MULTIPLIER), "-e:5", "-checkpoint:0"}, dir);
    ASSERT_EQ(split.exit_status, 0) << split.errors;
    struct worker {
        std::vector<std::string> arguments;
        long long first = 0, last = 0;
    };
    std::vector<worker> workers;
    for (const std::string& line : lines_of(split.output)) {
        worker w;
        std::istringstream words(line);
        std::string word;
        words >> word;  // the program
        while (words >> word) {
            w.arguments.push_back(word);
            std::sscanf(word.c_str(), "-min:%lld", &w.first);
            std::sscanf(word.c_str(), "-max:%lld", &w.last);
        }
        workers.push_back(w);
    }
    ASSERT_EQ(workers.size(), 4u);
    std::mt19937_64 random(test_seed() + 4);
    std::uniform_real_distribution<double> moment(0.0, 0.3);
    auto all_at_once = [&](auto body) {
        std::vector<std::thread> threads;
        for (const worker& w : workers)
            threads.emplace_back(body, std::cref(w), moment(random));
        for (std::thread& t : threads)
            t.join();
    };
    for (int round = 0; round < 4; round++)
        all_at_once([&dir, round](const worker& w, double at) {
            // Every other round with the default interval, as above.
            std::vector<std::string> arguments = w.arguments;
            if (round % 2 == 1)
                arguments.erase(std::find(arguments.begin(), arguments.end(), "-checkpoint:0"));
            run_and_signal(
                arguments, dir.path, [at](const std::string&, double seconds) { return seconds >= at; }, SIGKILL);
        });
    all_at_once([&dir](const worker& w, double) { resume_to_the_end(dir.path, w.first, w.last); });

    // The shared file: every line once, and those of the compared passes
    // exactly the uninterrupted run's.
    const std::vector<std::string> all = text_lines(dir.read(RESULTS_FILE_NAME));
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "a line stored twice";
    std::multiset<std::string> compared;
    for (const std::string& line : all)
        if (line_exponent(line) < COMPARED_BELOW)
            compared.insert(line);
    const std::vector<std::string> want = text_lines(expected);
    EXPECT_EQ(compared, std::multiset<std::string>(want.begin(), want.end()));
    // The journal: each worker's passes once, the ranges side by side.
    long long next = 0;
    for (const worker& w : workers) {
        EXPECT_EQ(w.first, next);
        next = w.last + 2;
        expect_journal_covers(dir.path, w.first, w.last);
    }
    EXPECT_EQ(next, LAST_MULTIPLIER + 2);
}

TEST(Journal, OneLinePerPassWithItsDivisors)
{
    scratch_directory dir;
    const auto before = std::time(nullptr);
    resume_to_the_end(dir.path);
    const auto after = std::time(nullptr);
    const std::vector<journal_entry> journal = journal_of(dir.path);
    ASSERT_GE(journal.size(), static_cast<size_t>(COMPARED_BELOW - FIRST_EXPONENT));
    std::map<int, int> lines_per_pass;
    for (const std::string& line : text_lines(dir.read(RESULTS_FILE_NAME)))
        lines_per_pass[line_exponent(line)]++;
    for (size_t i = 0; i < journal.size(); i++) {
        const journal_entry& j = journal[i];
        SCOPED_TRACE("journal line " + std::to_string(i + 1));
        EXPECT_EQ(j.field.at("e"), std::to_string(FIRST_EXPONENT + static_cast<int>(i)));
        EXPECT_EQ(j.field.at("p"), "3");
        EXPECT_EQ(j.field.at("min"), "0");
        EXPECT_EQ(j.field.at("max"), std::to_string(LAST_MULTIPLIER));
        EXPECT_EQ(j.field.at("version"), TOLVANE_VERSION);
        EXPECT_EQ(j.field.at("commit"), TOLVANE_COMMIT);
        EXPECT_EQ(j.field.at("divisors"), std::to_string(lines_per_pass[FIRST_EXPONENT + static_cast<int>(i)]));
        EXPECT_GE(std::stod(j.field.at("seconds")), 0.0);
        std::tm utc{};
        ASSERT_NE(strptime(j.time.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc), nullptr) << j.time;
        const std::time_t when = timegm(&utc);
        EXPECT_GE(when, before);
        EXPECT_LE(when, after);
    }
    EXPECT_EQ(lines_below(dir.read(RESULTS_FILE_NAME), COMPARED_BELOW), uninterrupted_lines());
}

// A kill between the checkpoint of a pass's end and the journal append:
// the checkpoint holds the line, the journal not yet.  The resume appends
// it, once.
TEST(Journal, LineOfAPassEndCutShortIsAppendedOnResume)
{
    scratch_directory dir;
    std::vector<std::string> arguments = hunt_arguments();
    arguments.pop_back();  // checkpoints at pass ends only
    run_and_signal(
        arguments, dir.path, [&](const std::string&, double) { return journal_has_pass(dir.path, 7, 0, LAST_MULTIPLIER); },
        SIGKILL);
    checkpoint_record saved;
    ASSERT_EQ(read_checkpoint_file(dir.file(checkpoint_name()).c_str(), saved), CHECKPOINT_READ);
    const std::string pending = std::string(saved.pending_journal_line) + "\n";
    std::string journal = dir.read(JOURNAL_FILE_NAME);
    const size_t at = journal.find(pending);
    ASSERT_NE(at, std::string::npos) << "the last pass end should be pending";
    journal.erase(at, pending.size());
    std::ofstream(dir.file(JOURNAL_FILE_NAME), std::ios::binary | std::ios::trunc) << journal;
    resume_to_the_end(dir.path);
    expect_journal_covers(dir.path, 0, LAST_MULTIPLIER);
}

// The files a hunt may leave in its directory: the results, the journal,
// the checkpoint and its lock.  Anything else (a temporary file of a save
// that failed) is a stray.
std::vector<std::string> stray_files(const std::string& dir)
{
    const std::set<std::string> expected = {RESULTS_FILE_NAME, JOURNAL_FILE_NAME, checkpoint_name(),
                                            checkpoint_name() + ".lock", ".command-output", ".command-errors"};
    std::vector<std::string> strays;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (expected.count(entry.path().filename().string()) == 0)
            strays.push_back(entry.path().filename().string());
    return strays;
}

// The end of a text, as long as piece, before the line of the cause that a
// run with -resume prints after a message of a failed file.
std::string tail_of(const std::string& text, const std::string& piece)
{
    std::string body = text;
    const size_t last_line = body.rfind('\n', body.size() >= 2 ? body.size() - 2 : 0);
    const size_t cause = last_line == std::string::npos ? 0 : last_line + 1;
    if (body.compare(cause, 7, "Cause: ") == 0)
        body.erase(cause);
    return body.substr(body.size() - std::min(body.size(), piece.size()));
}

// The same command line again, stopped as soon as it says where it resumes:
// the exponent and multiplier it resumes from, or {-1, -1}.
std::pair<int, long long> resumed_position(const std::string& dir)
{
    const stopped_run run = run_and_signal(
        hunt_arguments(), dir, [](const std::string& output, double) { return output.find(".\n") != std::string::npos; },
        SIGKILL);
    int e = -1;
    long long multiplier = -1;
    if (std::sscanf(run.output.c_str(), "Resuming exponent %d at multiplier %lld", &e, &multiplier) != 2)
        return {-1, -1};
    return {e, multiplier};
}

// Saves that fail in the system: the run stops with its message and status
// 4 and leaves the last whole checkpoint (or none), from which the same
// command line resumes.
TEST(Checkpoint, FailedSavesStopTheRunAndLeaveNoStrayFile)
{
    static const struct {
        const char* why;
        std::vector<std::string> faults;
        bool checkpoint_left;
        bool at_pass_ends;  // saves at pass ends only, else at every batch
    } rows[] = {
        {"the sync of the very first save fails", {"TOLVANE_FAULT_FSYNC_AFTER=0"}, false, false},
        {"a sync fails in the middle of a pass", {"TOLVANE_FAULT_FSYNC_AFTER=5"}, true, false},
        {"a sync fails at the end of a pass", {"TOLVANE_FAULT_FSYNC_AFTER=3"}, true, true},
    };
    char message[256];
    std::snprintf(message, sizeof message, CHECKPOINT_UNWRITABLE_FORMAT, checkpoint_name().c_str());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        scratch_directory dir;
        child_setup faulty;
        faulty.environment = with_fault_shim(row.faults);
        std::vector<std::string> arguments = hunt_arguments();
        if (row.at_pass_ends)
            arguments.pop_back();
        // The failing save comes within the first passes, in a second or two.
        const program_run run = run_program(arguments, dir.path, nullptr, 20, faulty);
        EXPECT_EQ(run.exit_status, 4) << run.output;
        EXPECT_EQ(tail_of(run.output, message), message);
        EXPECT_EQ(stray_files(dir.path), std::vector<std::string>{});
        EXPECT_EQ(dir.exists(checkpoint_name()), row.checkpoint_left);
        if (row.checkpoint_left) {
            const std::pair<int, long long> left = checkpoint_position(dir.path);
            EXPECT_NE(left.first, -1) << "the checkpoint left is not whole";
            EXPECT_EQ(resumed_position(dir.path), left);
        }
    }
}

// Checkpoints written a few bytes per write call are still whole.
TEST(Checkpoint, ShortWritesStillSaveWholeCheckpoints)
{
    scratch_directory dir;
    child_setup faulty;
    faulty.environment = with_fault_shim({"TOLVANE_FAULT_SHORT_WRITES=5"});
    std::vector<std::string> arguments = hunt_arguments();
    arguments.pop_back();  // saves at pass ends
    run_program(arguments, dir.path, [](const std::string& output) { return result_lines(output).size() >= 6; },
                RUN_TIMEOUT_SECONDS, faulty);
    const std::pair<int, long long> left = checkpoint_position(dir.path);
    EXPECT_GT(left.first, FIRST_EXPONENT) << "no whole checkpoint of a later pass";
    EXPECT_EQ(resumed_position(dir.path), left);
}

// A journal append that fails or is cut short at the end of a pass: the
// run stops with its message and status 4, the checkpoint keeps the pass's
// line; after a failed one, the resume journals the pass, once.
TEST(Journal, FailedOrShortAppendStopsTheRun)
{
    static const struct {
        const char* why;
        const char* fault;
    } rows[] = {{"no room", "TOLVANE_FAULT_JOURNAL=fail"}, {"half the line written", "TOLVANE_FAULT_JOURNAL=short"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        scratch_directory dir;
        child_setup faulty;
        // Passes 5 and 6 are journaled, pass 7's line is not.
        faulty.environment = with_fault_shim({row.fault, "TOLVANE_FAULT_JOURNAL_AFTER=2"});
        std::vector<std::string> arguments = hunt_arguments();
        arguments.pop_back();  // saves at pass ends
        const program_run run = run_program(arguments, dir.path, nullptr, RUN_TIMEOUT_SECONDS, faulty);
        EXPECT_EQ(run.exit_status, 4) << run.output;
        EXPECT_EQ(tail_of(run.output, MESSAGE_CANNOT_WRITE_JOURNAL), MESSAGE_CANNOT_WRITE_JOURNAL);
        checkpoint_record saved;
        ASSERT_EQ(read_checkpoint_file(dir.file(checkpoint_name()).c_str(), saved), CHECKPOINT_READ);
        EXPECT_NE(std::string(saved.pending_journal_line).find(" e=7 "), std::string::npos)
            << saved.pending_journal_line;
        EXPECT_TRUE(journal_has_pass(dir.path, 6, 0, LAST_MULTIPLIER));
        if (std::string(row.fault).find("fail") != std::string::npos) {
            EXPECT_FALSE(journal_has_pass(dir.path, 7, 0, LAST_MULTIPLIER));
            run_and_signal(
                arguments, dir.path,
                [&](const std::string&, double) { return journal_has_pass(dir.path, 8, 0, LAST_MULTIPLIER); }, SIGKILL);
            std::map<std::string, int> passes;
            for (const journal_entry& j : journal_of(dir.path))
                passes[j.field.at("e")]++;
            EXPECT_EQ(passes, (std::map<std::string, int>{{"5", 1}, {"6", 1}, {"7", 1}, {"8", 1}}));
        }
    }
}

// A stop signal with no save due (the default interval, a long one) is
// still handled at the next batch: the run saves, says where it stopped and
// ends by the signal at once, not when the next save would have been due.
TEST(Resume, StopSignalWithNoSaveDueEndsTheRunAtOnce)
{
    static const struct {
        const char* why;
        std::vector<std::string> options;
    } rows[] = {
        {"the default interval", {}},
        {"an hour between saves", {"-checkpoint:3600"}},
        {"an hour between saves, four workers", {"-checkpoint:3600", "-t:4"}},
    };
    struct outcome {
        std::string output;
        int wait_status = 0;
        double seconds_to_stop = 0;
        std::pair<int, long long> saved;
    };
    std::vector<outcome> outcomes(std::size(rows));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(rows); i++)
        threads.emplace_back([&, i] {
            scratch_directory dir;
            // A pass of ten billion candidates: its end is a minute away.
            std::vector<std::string> arguments = {"-e:5", "-max:20000000000", "-resume"};
            arguments.insert(arguments.end(), rows[i].options.begin(), rows[i].options.end());
            child_run run = start_program(arguments, dir.path);
            while (run.output.find('\r') == std::string::npos && read_some(run, 50)) {
            }
            const auto signalled = clock_type::now();
            kill(run.pid, SIGTERM);
            while (read_some(run, 100) &&
                   std::chrono::duration<double>(clock_type::now() - signalled).count() < 20) {
            }
            outcomes[i].seconds_to_stop = std::chrono::duration<double>(clock_type::now() - signalled).count();
            kill(run.pid, SIGKILL);  // if it is still running
            close(run.output_fd);
            waitpid(run.pid, &outcomes[i].wait_status, 0);
            outcomes[i].output = run.output;
            checkpoint_record r;
            const std::string name = dir.file("tolvane-p3-e5-0-20000000000.checkpoint");
            if (read_checkpoint_file(name.c_str(), r) == CHECKPOINT_READ)
                outcomes[i].saved = {r.exponent, r.watermark};
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(rows[i].why);
        const outcome& o = outcomes[i];
        EXPECT_LT(o.seconds_to_stop, 5.0);
        ASSERT_TRUE(WIFSIGNALED(o.wait_status));
        EXPECT_EQ(WTERMSIG(o.wait_status), SIGTERM);
        // Saved where it stopped, past the status line it showed.
        EXPECT_EQ(o.saved.first, 5);
        EXPECT_GE(o.saved.second, 100000000);
        char message[160];
        std::snprintf(message, sizeof message, STOPPED_FORMAT, o.saved.first, o.saved.second);
        EXPECT_EQ(tail_of(o.output, message), message);
    }
}

// Divisors at the first multiplier of the range: a range of that one
// multiplier, whose checkpoints all have their watermark at its last
// multiplier, stopped and resumed; and a long range killed after its
// first lines, whose resume finds them again at once.  Either way each
// line is stored once and the resume is accepted.
TEST(Resume, DivisorAtTheFirstMultiplierOfTheRange)
{
    const std::string first_line = "(2^3^6 - 1)/(2^3^5 - 1) has a divisor 520 * 3^6 + 1";
    static const struct {
        const char* why;
        long long last;
        int signal_number;
        size_t lines, resumed_lines;  // shown by each run before it is stopped
    } rows[] = {
        // Its later passes test one candidate each and find nothing.
        {"a range of one multiplier, stopped", 520, SIGTERM, 1, 1},
        {"a long range, killed", 2000000000, SIGKILL, 2, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        scratch_directory dir;
        const std::vector<std::string> arguments = {"-e:5", "-min:520", "-max:" + std::to_string(row.last),
                                                    "-resume"};
        // Stopped once it has shown its lines, in a later pass for the range of
        // one multiplier.
        const auto lines_shown = [&](size_t count) {
            return [&row, count](const std::string& output, double seconds) {
                return result_lines(output).size() >= count && (row.last > 520 || seconds > 0.2);
            };
        };
        const stopped_run stopped = run_and_signal(arguments, dir.path, lines_shown(row.lines), row.signal_number);
        ASSERT_GE(result_lines(stopped.output).size(), 1u) << stopped.output;
        EXPECT_EQ(result_lines(stopped.output)[0], first_line);
        checkpoint_record saved;
        const std::string name = dir.file("tolvane-p3-e5-520-" + std::to_string(row.last) + ".checkpoint");
        ASSERT_EQ(read_checkpoint_file(name.c_str(), saved), CHECKPOINT_READ);
        EXPECT_EQ(saved.watermark, 520);
        // Resumed until it has shown as many lines after saying where it resumes.
        const stopped_run resumed = run_and_signal(arguments, dir.path, lines_shown(row.resumed_lines), row.signal_number);
        const std::vector<std::string> shown = result_lines(resumed.output);
        ASSERT_GE(shown.size(), 1u) << resumed.output;
        char resuming[256];
        std::snprintf(resuming, sizeof resuming, RESUMING_FORMAT, saved.exponent, 520LL,
                      ("tolvane-p3-e5-520-" + std::to_string(row.last) + ".checkpoint").c_str());
        EXPECT_EQ(shown[0] + "\n", resuming);
        if (row.last > 520) {
            ASSERT_GE(shown.size(), 2u);
            EXPECT_EQ(shown[1], first_line) << "not found again at the first multiplier";
        }
        const std::vector<std::string> stored = text_lines(dir.read(RESULTS_FILE_NAME));
        EXPECT_EQ(std::count(stored.begin(), stored.end(), first_line), 1);
        EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), stored.size()) << "a line stored twice";
    }
}

// The journal's seconds over a resume and its times in another time zone:
// a pass stopped at about four fifths, then resumed with TZ five hours
// west of UTC.  The resumed pass counts the seconds of both runs; the next
// pass only its own; every line's time is UTC.  The arrival of each pass's
// status lines bounds the seconds the program may count.
TEST(Journal, SecondsSummedOverAResumeAndTimesInUtc)
{
    scratch_directory dir;
    // Shorter passes in the slower builds, each stopped at four fifths.
#if !defined(NDEBUG)
    const std::string last = "20000000", stop_at = "Exponent = 20, Multiplier = 16000000 ";
#elif defined(TOLVANE_SANITIZE_BUILD)
    const std::string last = "60000000", stop_at = "Exponent = 20, Multiplier = 48000000 ";
#else
    const std::string last = "300000000", stop_at = "Exponent = 20, Multiplier = 240000000 ";
#endif
    const std::vector<std::string> arguments = {"-e:20", "-max:" + last, "-resume"};
    const std::string name = dir.file("tolvane-p3-e20-0-" + last + ".checkpoint");
    child_setup elsewhere;
    elsewhere.environment = {"TZ=EST5"};
    const auto before = std::time(nullptr);
    run_and_signal(
        arguments, dir.path,
        [&](const std::string& output, double) { return output.find(stop_at) != std::string::npos; },
        SIGTERM, elsewhere);
    checkpoint_record stopped;
    ASSERT_EQ(read_checkpoint_file(name.c_str(), stopped), CHECKPOINT_READ);
    ASSERT_EQ(stopped.exponent, 20);

    // The resume, with the arrival times of the first and last status lines
    // of each pass, until the next pass's first status line.
    child_run run = start_program(arguments, dir.path, elsewhere);
    std::map<int, double> first_seen, last_seen;
    const auto start = clock_type::now();
    size_t parsed = 0;
    while (first_seen.count(22) == 0 && read_some(run, 100) &&
           std::chrono::duration<double>(clock_type::now() - start).count() < RUN_TIMEOUT_SECONDS) {
        const double now = std::chrono::duration<double>(clock_type::now() - start).count();
        for (size_t end; (end = run.output.find('\r', parsed)) != std::string::npos; parsed = end + 1) {
            int e = 0;
            const size_t line = run.output.rfind('\n', end);
            const size_t from = line == std::string::npos || line < parsed ? parsed : line + 1;
            if (std::sscanf(run.output.c_str() + from, "Exponent = %d,", &e) != 1)
                continue;
            if (first_seen.count(e) == 0)
                first_seen[e] = now;
            last_seen[e] = now;
        }
    }
    kill(run.pid, SIGKILL);
    close(run.output_fd);
    waitpid(run.pid, nullptr, 0);
    const auto after = std::time(nullptr);
    ASSERT_EQ(first_seen.count(22), 1u) << run.output;

    std::map<int, double> seconds;
    for (const journal_entry& j : journal_of(dir.path)) {
        seconds[std::stoi(j.field.at("e"))] = std::stod(j.field.at("seconds"));
        std::tm utc{};
        ASSERT_NE(strptime(j.time.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc), nullptr) << j.time;
        EXPECT_GE(timegm(&utc), before) << j.time;
        EXPECT_LE(timegm(&utc), after) << j.time;
    }
    ASSERT_EQ(seconds.size(), 2u);
    // Rounded to milliseconds in the journal.
    const double rounding = 0.002;
    EXPECT_GE(seconds[20], stopped.pass_seconds + (last_seen[20] - first_seen[20]) - rounding);
    // Pass 21 began after pass 20's last status line was written and ended
    // before its own last one was read; a tenth of a second for the pipe.
    EXPECT_LE(seconds[21], last_seen[21] - last_seen[20] + 0.1);
    EXPECT_GE(seconds[21], last_seen[21] - first_seen[21] - rounding);
}

}  // namespace
