// The options that change how a run behaves rather than what it searches:
// the version, the self-test, the checkpoint and the status mode.  The
// search settings themselves are read by parse_options.
#pragma once

#include <cstdint>

// Seconds between two checkpoints of a pass, unless "-checkpoint:" says.
constexpr int64_t DEFAULT_CHECKPOINT_SECONDS = 60;

struct run_option_values {
    bool version = false;     // --version
    bool self_test = false;   // -selftest
    bool resume = false;      // -resume
    bool start_anew = false;  // -anew: with -resume, no look at other checkpoints or the journal
    int32_t status_mode = 0;  // a status_line_kind (state/run_hooks.h): -progress, -quiet
    int64_t checkpoint_seconds = DEFAULT_CHECKPOINT_SECONDS;  // -checkpoint:S
    // Any of -t:, -resume, -progress, -quiet, -checkpoint: given: the run
    // may then say more than the default run (cli/start_banner.h).
    bool added_option = false;
    // The same bar -t:: failed files' messages then name their cause
    // (cli/failure_causes.h); -t: alone keeps the default run's messages.
    bool file_option = false;
};

extern run_option_values run_options;

// Reads "--version", "-selftest", "-resume", "-anew", "-progress", "-quiet" and
// "-checkpoint:S" wherever they stand, and notes whether an added option
// (these, bar the first two, and "-t:N") is among them; later ones
// override earlier ones.
// Every other argument is left to parse_options, which ignores these.
void read_run_options(int argc, char** argv);
