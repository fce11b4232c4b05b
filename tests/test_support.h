// Shared test helpers: GMP conversions of limb arrays, a fresh search state
// (from state_reset.h), scratch directories and a runner for the built
// program in one.
#pragma once

#include <gmp.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "limbs/limb_array.h"
#include "state_reset.h"  // reset_search_state

// value <- a[0..n-1] (the low halves of the slots).
void limbs_to_mpz(mpz_t value, const limb_slot* a, int32_t n);

// a[0..n-1] <- value mod 2^(32n); slots from n upward untouched.
void mpz_to_limbs(limb_slot* a, int32_t n, const mpz_t value);

// Decimal text of an mpz_t.
std::string mpz_text(const mpz_t value);

// A fixed seed for random tests, overridable by TOLVANE_TEST_SEED; printed.
uint64_t test_seed();

// A scratch directory, made fresh for one test and removed afterwards.
struct scratch_directory {
    std::string path;
    scratch_directory();
    ~scratch_directory();
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string read(const std::string& name) const;  // "" when missing
    bool exists(const std::string& name) const;
};

// A scratch directory that is the working directory while it lives; the
// earlier working directory comes back at its end.
struct working_scratch_directory : scratch_directory {
    std::string previous;
    working_scratch_directory();
    ~working_scratch_directory();
};

// A running copy of the built program with its standard output on a pipe.
struct child_run {
    pid_t pid = -1;
    int output_fd = -1;
    std::string output;  // what it has written so far
};

// How a child's descriptors and limits differ from the test's.
struct child_setup {
    int closed_fd = -1;                      // a standard descriptor left closed
    rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE
    // "NAME=value" settings added to the environment, over the test's own.
    std::vector<std::string> environment;
};

// The environment of a child with the fault shim of tests/fault_shim
// preloaded and the faults chosen by settings ("TOLVANE_FAULT_...=...").
std::vector<std::string> with_fault_shim(const std::vector<std::string>& faults);

// Starts the built program with arguments in directory, with the setup
// applied; its standard output is on a pipe unless that is the closed
// descriptor.
child_run start_program(const std::vector<std::string>& arguments, const std::string& directory,
                        const child_setup& setup = {});

// Reads what is there within timeout_ms; false once the program has closed
// its output.
bool read_some(child_run& run, int timeout_ms);

struct program_run {
    std::string output;      // everything the program wrote to standard output
    int exit_status = -1;    // the exit status when it ended by itself
    bool stopped = false;    // true when the runner stopped it
};

// Runs the built program with arguments in directory.  Reads its standard
// output until it ends, or until enough(output) holds (then stops it with
// SIGKILL), or until timeout_seconds pass (then stops it too).
program_run run_program(const std::vector<std::string>& arguments, const std::string& directory,
                        bool (*enough)(const std::string& output) = nullptr,
                        double timeout_seconds = 60, const child_setup& setup = {});

// The result lines of an output, without status lines, in order.
std::vector<std::string> result_lines(const std::string& output);

// The status lines of an output (each without its carriage return), in order.
std::vector<std::string> status_lines(const std::string& output);
