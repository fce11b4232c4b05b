// The status modes, read from a pseudo-terminal as a user sees them:
// -progress redraws one line at most about once a second in every exponent
// band and with passes of any length, showing the share of the pass, the
// rate and the ETA; -quiet shows result lines alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/progress_rate.h"
#include "state/interface_texts.h"
#include "test_support.h"

namespace {

// Runs the program on a pseudo-terminal for the given seconds, or until
// `enough` holds for what it wrote so far, then kills it (or sends it
// stop_signal and reads what it writes until it ends); returns
// everything it wrote, with the terminal's "\r\n" for each line feed
// turned back into "\n" (the program itself never writes "\r\n").
std::string run_on_terminal(const std::vector<std::string>& arguments, double seconds,
                            bool (*enough)(const std::string& output) = nullptr,
                            int stop_signal = SIGKILL)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return "no pseudo-terminal";
    // ptsname_r: the cases run side by side, and ptsname's one static
    // buffer would hand one case another's terminal.
    char slave_path[128];
    if (ptsname_r(master, slave_path, sizeof slave_path) != 0)
        return "no pseudo-terminal";
    const std::string slave_name = slave_path;
    scratch_directory dir;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TOLVANE_BINARY));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0 || chdir(dir.path.c_str()) != 0)
            _exit(127);
        dup2(slave, STDOUT_FILENO);
        execv(TOLVANE_BINARY, argv.data());
        _exit(127);
    }
    std::string output;
    const auto read_for = [&](double limit, bool (*done)(const std::string&)) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (std::chrono::steady_clock::now() < end) {
            pollfd waiting{master, POLLIN, 0};
            if (poll(&waiting, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;
            output.append(buffer, static_cast<size_t>(got));
            if (done != nullptr && done(output))
                break;
        }
    };
    read_for(seconds, enough);
    if (stop_signal != SIGKILL) {
        kill(child, stop_signal);
        read_for(10.0, nullptr);  // until the program has ended and closed the terminal
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(master);
    std::string text;
    for (size_t i = 0; i < output.size(); i++)
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n'))
            text += output[i];
    return text;
}

// The progress lines of an output: the texts before each carriage return
// that are not the blanks erasing a line, without their trailing blanks.
std::vector<std::string> progress_lines(const std::string& output)
{
    std::vector<std::string> lines;
    for (std::string line : status_lines(output)) {
        // A terminal turns "\n" into "\r\n": drop a line feed's own return.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// The rate and the ETA come once the rate is measured.
const std::regex BOUNDED(
    "Exponent = [0-9]+, Multiplier = [0-9]+, ([0-9]+\\.[0-9]) % of the pass"
    "(, [0-9.]+(e\\+[0-9]+)? multipliers/s, ETA ([0-9]+h[0-9]{2}m[0-9]{2}s|[0-9]+m[0-9]{2}s|[0-9]+s))?");
const std::regex UNBOUNDED("Exponent = [0-9]+, Multiplier = [0-9]+(, [0-9.]+(e\\+[0-9]+)? multipliers/s)?");

TEST(ProgressMode, AtMostAboutOneRedrawASecondInEveryBand)
{
    constexpr double SECONDS = 3.5;
    static const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool bounded;
    } rows[] = {
        // A long pass whose status line would come every 10^8 multipliers.
        {"e = 5, one long pass", {"-e:5", "-max:4000000000", "-progress"}, true},
        // Many passes a second, which the status line would show at each end.
        {"e = 64, many short passes", {"-e:64", "-max:200000", "-progress"}, true},
        // Above a band edge where the status line comes ten times as often.
        {"e = 631, multi-word candidates", {"-e:631", "-max:20000000", "-progress"}, true},
        {"no -max:, rate alone", {"-e:20", "-progress"}, false},
    };
    std::vector<std::string> outputs(std::size(rows));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(rows); i++)
        threads.emplace_back([&, i] { outputs[i] = run_on_terminal(rows[i].arguments, SECONDS); });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(rows[i].name);
        const std::vector<std::string> lines = progress_lines(outputs[i]);
        // The first redraw after a second, then at most one a second.
        EXPECT_GE(lines.size(), 1u) << outputs[i];
        EXPECT_LE(lines.size(), static_cast<size_t>(SECONDS)) << outputs[i];
        // Every line a progress line: no default status line among them.
        for (const std::string& line : lines) {
            std::smatch match;
            if (rows[i].bounded) {
                ASSERT_TRUE(std::regex_match(line, match, BOUNDED)) << line;
                const double percent = std::stod(match[1]);
                EXPECT_GE(percent, 0.0);
                EXPECT_LE(percent, 100.0);
            } else {
                EXPECT_TRUE(std::regex_match(line, UNBOUNDED)) << line;
            }
        }
    }
}

// The lines a terminal leaves on screen: a carriage return moves back to
// the start of the line, text overwrites what stood there, a line feed ends
// the line as it then reads.
std::vector<std::string> terminal_lines(const std::string& output)
{
    std::vector<std::string> lines;
    std::string line;
    size_t column = 0;
    for (char c : output) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.push_back(line);
            line.clear();
            column = 0;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            column++;
        }
    }
    return lines;
}

TEST(ProgressMode, ResultLinesStartOnAClearedLine)
{
    // Many result lines among the redraws; each must read on screen with
    // nothing of the longer progress line left after it.
    // Runs until a result line has followed a progress line: a second or
    // two on an idle machine, longer on a loaded one or in a Debug build.
    const auto result_after_progress = [](const std::string& text) {
        const size_t progress = text.find(" multipliers/s, ETA ");
        return progress != std::string::npos &&
               std::count(text.begin(), text.end(), '\n') >= 3 &&
               text.find(" has a divisor ", progress) != std::string::npos &&
               text.find('\n', text.find(" has a divisor ", progress)) != std::string::npos;
    };
    const std::string output =
        run_on_terminal({"-e:15", "-max:399999998", "-progress"}, 120.0, result_after_progress);
    const std::vector<std::string> results = terminal_lines(output);
    ASSERT_GE(results.size(), 3u) << output;
    // Some result line follows a progress line, which it must have erased.
    const size_t first_progress = output.find(" multipliers/s, ETA ");
    ASSERT_NE(first_progress, std::string::npos) << output;
    ASSERT_NE(output.find(" has a divisor ", first_progress), std::string::npos) << output;
    // Blanks after the line are the erased progress line.
    const std::regex result_line("\\(2\\^3\\^[0-9]+ [-+] 1\\)/\\(2\\^3\\^[0-9]+ [-+] 1\\) has a divisor [0-9]+ \\* 3\\^[0-9]+ \\+ 1 *");
    for (const std::string& line : results)
        EXPECT_TRUE(std::regex_match(line, result_line)) << line;
}

TEST(ProgressMode, TheStopLineClearsTheWholeProgressLine)
{
    // A progress line with its rate and ETA is longer than the stop line
    // that follows it on the same row; nothing of it may be left there.
    const auto measured = [](const std::string& text) {
        return text.find(" multipliers/s, ETA ") != std::string::npos;
    };
    for (const char* workers : {"-t:1", "-t:4"}) {
        SCOPED_TRACE(workers);
        const std::string output = run_on_terminal(
            {"-e:20", "-max:100000000000000", "-progress", "-resume", workers}, 60.0, measured, SIGINT);
        const std::vector<std::string> lines = terminal_lines(output);
        ASSERT_FALSE(lines.empty()) << output;
        const std::regex stopped("Stopped at exponent 20, multiplier [0-9]+; run the same command line to resume\\. *");
        EXPECT_TRUE(std::regex_match(lines.back(), stopped)) << lines.back();
    }
}

TEST(ProgressMode, TheRateIsMeasuredFromTheFirstWatermark)
{
    // A pass that spends 5 s setting up its sieves, then decides 10^8
    // half-multipliers a second.
    progress_rate rate;
    restart_rate(rate);
    double per_second = 0;
    EXPECT_FALSE(measured_rate(rate, 5.0, 0, per_second)) << "a rate before any watermark";
    note_watermark(rate, 5.0, 1000);
    note_watermark(rate, 5.1, 1000 + 10000000);  // only the first anchors
    EXPECT_FALSE(measured_rate(rate, 5.2, 1000 + 20000000, per_second)) << "a rate over 0.2 s";
    ASSERT_TRUE(measured_rate(rate, 6.0, 1000 + 100000000, per_second));
    EXPECT_DOUBLE_EQ(per_second, 1e8);  // not 10^8 / 6: the set-up is not counted
    EXPECT_FALSE(measured_rate(rate, 7.0, 1000, per_second)) << "nothing decided";
    // The next pass anchors afresh.
    restart_rate(rate);
    note_watermark(rate, 20.0, 0);
    ASSERT_TRUE(measured_rate(rate, 21.0, 50000000, per_second));
    EXPECT_DOUBLE_EQ(per_second, 5e7);
}

TEST(QuietMode, ShowsResultLinesAlone)
{
    const std::string output = run_on_terminal({"-e:5", "-max:100000", "-quiet"}, 1.0);
    EXPECT_EQ(output.find('\r'), std::string::npos) << "a status line in quiet mode";
    const std::vector<std::string> lines = result_lines(output);
    ASSERT_GE(lines.size(), 20u);
    EXPECT_EQ(lines[0], "(2^3^6 - 1)/(2^3^5 - 1) has a divisor 520 * 3^6 + 1");
    EXPECT_EQ(lines[1], "(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2478 * 3^7 + 1");
    const std::regex result_line("\\(2\\^3\\^[0-9]+ [-+] 1\\)/\\(2\\^3\\^[0-9]+ [-+] 1\\) has a divisor [0-9]+ \\* 3\\^[0-9]+ \\+ 1");
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, result_line)) << line;
}

// Runs with the monotonic clock a thousand times as fast (the fault shim),
// so that a second of the program passes in a millisecond: frames come a
// thousand times as often and the ETAs are a thousand times as long.
// Returns what the program wrote up to `enough` (or 60 s), then stops it
// with the signal.
template <typename Condition>
std::string run_with_fast_clock(const std::vector<std::string>& arguments, const std::string& directory,
                                Condition enough, int signal_number = SIGKILL)
{
    child_setup fast_clock;
    fast_clock.environment = with_fault_shim({"TOLVANE_FAULT_CLOCK_SCALE=1000"});
    child_run run = start_program(arguments, directory, fast_clock);
    const auto start = std::chrono::steady_clock::now();
    while (!enough(run.output) && read_some(run, 20) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    }
    kill(run.pid, signal_number);
    while (read_some(run, 1000)) {
    }
    close(run.output_fd);
    waitpid(run.pid, nullptr, 0);
    return run.output;
}

// One frame of a bounded pass, read by its parts: the multiplier, the share
// of the pass, the rate in multipliers a second and the ETA in seconds (each
// -1 when not shown: the first frames of a pass come before a rate has been
// measured).
struct frame {
    int exponent = 0;
    long long multiplier = 0;
    double percent = 0, rate = -1;
    long long eta = -1;
    std::string eta_text;
};

const std::regex FRAME("Exponent = ([0-9]+), Multiplier = ([0-9]+), ([0-9.]+) % of the pass"
                       "(, ([0-9.]+(e\\+[0-9]+)?) multipliers/s)?"
                       "(, ETA (([0-9]+)h([0-9]{2})m([0-9]{2})s|([0-9]+)m([0-9]{2})s|([0-9]+)s|\\?))? *");

std::vector<frame> frames_of(const std::string& output)
{
    std::vector<frame> frames;
    for (const std::string& line : progress_lines(output)) {
        std::smatch m;
        if (!std::regex_match(line, m, FRAME)) {
            ADD_FAILURE() << "not a progress frame: " << line;
            continue;
        }
        frame f;
        f.exponent = std::stoi(m[1]);
        f.multiplier = std::stoll(m[2]);
        f.percent = std::stod(m[3]);
        if (m[5].matched)
            f.rate = std::stod(m[5]);
        f.eta_text = m[8];
        if (m[9].matched)
            f.eta = std::stoll(m[9]) * 3600 + std::stoll(m[10]) * 60 + std::stoll(m[11]);
        else if (m[12].matched)
            f.eta = std::stoll(m[12]) * 60 + std::stoll(m[13]);
        else if (m[14].matched)
            f.eta = std::stoll(m[14]);
        frames.push_back(f);
    }
    return frames;
}

// Replays the output on a terminal line: at the end of every frame the line
// must read as the frame alone, whatever longer frame stood there before.
// Returns how many frames were shorter than the one before them.
int expect_frames_clear_the_line(const std::string& output)
{
    std::string screen, written;
    size_t column = 0, previous_length = 0;
    int shorter = 0;
    const auto trimmed = [](std::string text) {
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    };
    for (char c : output) {
        if (c == '\n') {
            screen.clear();
            written.clear();
            column = 0;
        } else if (c == '\r') {
            const std::string text = trimmed(written);
            if (!text.empty()) {
                EXPECT_EQ(trimmed(screen), text) << "a frame left part of a longer one on screen";
                shorter += text.size() < previous_length;
                previous_length = text.size();
            }
            written.clear();
            column = 0;
        } else {
            if (column < screen.size())
                screen[column] = c;
            else
                screen += c;
            column++;
            written += c;
        }
    }
    return shorter;
}

// A rate shown to three significant digits is within this factor of the
// rate measured.
constexpr double RATE_ROUNDING = 1.005;

// The ETA of a frame is the multipliers left in the pass, up to the maximum,
// at the frame's rate: whatever the machine's speed, it agrees with the
// frame's own multiplier and rate within their rounding (the rate's three
// digits, the ETA's whole seconds).
void expect_eta_of_multipliers_left(const frame& f, long long max_multiplier)
{
    if (f.eta < 0)
        return;
    ASSERT_GT(f.rate, 0) << "an ETA without a rate";
    const double left_seconds = static_cast<double>(max_multiplier - f.multiplier + 2) / f.rate;
    EXPECT_NEAR(static_cast<double>(f.eta), left_seconds, (RATE_ROUNDING - 1) * left_seconds + 1)
        << "ETA " << f.eta_text << " at multiplier " << f.multiplier << ", " << f.rate << " multipliers/s";
}

TEST(ProgressMode, EtaFallsRendersHoursAndFramesClearLongerOnes)
{
    // Two passes of about two program minutes; then one of many program hours.
    scratch_directory short_passes, long_pass;
    const std::string two_passes = run_with_fast_clock(
        {"-e:5", "-max:200000000", "-progress"}, short_passes.path,
        [](const std::string& output) { return output.find("Exponent = 7,") != std::string::npos; });
    const std::string hours = run_with_fast_clock(
        {"-e:5", "-max:100000000000", "-progress"}, long_pass.path,
        [](const std::string& output) { return std::count(output.begin(), output.end(), '\r') >= 20; });

    std::vector<long long> etas;
    for (const frame& f : frames_of(two_passes))
        if (f.exponent == 5 && f.eta >= 0)
            etas.push_back(f.eta);
    ASSERT_GE(etas.size(), 10u) << two_passes;
    EXPECT_LE(etas.back(), etas.front() / 2) << "the ETA does not fall as the pass goes on";
    for (const frame& f : frames_of(two_passes))
        expect_eta_of_multipliers_left(f, 200000000);
    EXPECT_GE(expect_frames_clear_the_line(two_passes), 1) << "no frame shorter than the one before";

    // Every ETA shown (an early frame may have none yet) is of hours.
    size_t shown = 0;
    for (const frame& f : frames_of(hours)) {
        if (f.eta < 0)
            continue;
        shown++;
        EXPECT_GE(f.eta, 3600) << f.eta_text;
        expect_eta_of_multipliers_left(f, 100000000000);
    }
    EXPECT_GE(shown, 10u) << hours;
    expect_frames_clear_the_line(hours);
}

// The rate shown after a resume counts the multipliers of the resumed run
// alone, over its own time.  The rate of a frame at multiplier M is
// (M - A) / T: A is the first watermark of the resumed run, at or above the
// multiplier R the run resumed at, and T the time since it.  The redraws set
// a floor under T that no speed of the machine moves: every frame comes at
// or after that watermark and a second or more after the frame before, the
// first frame with a rate at least RATE_SPAN_SECONDS after it.  So
// rate * floor <= M - R in every frame.  A rate counted from the start of the
// pass, (M - 0) / T, breaks it by about M / (M - R): after a stop at a tenth
// of the pass, by tens of times in the first frames.
TEST(ProgressMode, RateAfterAResumeIsTheRunsOwn)
{
    scratch_directory dir;
    // A pass of about ten program minutes: what is left of it after the stop
    // gives the resumed run frames of this pass even on a slow machine.
    constexpr long long max_multiplier = 1000000000;
    const std::vector<std::string> arguments = {"-e:5", "-max:" + std::to_string(max_multiplier), "-resume",
                                                "-progress"};
    const std::string stopped = run_with_fast_clock(
        arguments, dir.path,
        [](const std::string& output) {
            const std::vector<frame> frames = frames_of(output);
            return !frames.empty() && frames.back().multiplier >= max_multiplier / 10;
        },
        SIGTERM);
    ASSERT_NE(stopped.find("Stopped at exponent 5, multiplier "), std::string::npos) << stopped;
    const std::string resumed = run_with_fast_clock(arguments, dir.path, [](const std::string& output) {
        const std::vector<frame> frames = frames_of(output);
        return std::count_if(frames.begin(), frames.end(), [](const frame& f) { return f.rate >= 0; }) >= 5 ||
               output.find("Exponent = 6,") != std::string::npos;
    });
    std::smatch resuming;
    ASSERT_TRUE(std::regex_search(resumed, resuming, std::regex("Resuming exponent 5 at multiplier ([0-9]+) from")))
        << resumed;
    const long long resumed_at = std::stoll(resuming[1]);
    // Far enough into the pass for a rate from its start to show.
    ASSERT_GE(resumed_at, max_multiplier / 20) << stopped;

    double floor_seconds = -1;  // under the time from the first watermark to the frame
    int rated = 0;
    for (const frame& f : frames_of(resumed)) {
        if (f.exponent != 5)
            break;
        floor_seconds = floor_seconds < 0 ? 0 : floor_seconds + 1;
        if (f.rate < 0)
            continue;
        if (rated++ == 0)
            floor_seconds = std::max(floor_seconds, RATE_SPAN_SECONDS);
        EXPECT_LE(f.rate * floor_seconds, RATE_ROUNDING * static_cast<double>(f.multiplier - resumed_at))
            << "rate " << f.rate << " at multiplier " << f.multiplier << ", " << floor_seconds
            << " s or more after the resume at " << resumed_at;
    }
    EXPECT_GE(rated, 1) << resumed;
}

}  // namespace
