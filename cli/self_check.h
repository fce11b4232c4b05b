// -selftest: the built-in table of known divisors (cli/self_check_table.h)
// run through the reference test, every engine built in, each word-count
// regime's own routine and the scans, then every routine of the kernel table
// on whole groups and a rest; one line per check, the routines run and a
// summary.
#pragma once

#include <cstdint>

struct pass_engine;
struct kernel_row;

// Exit status when a check failed.
constexpr int EXIT_SELF_CHECK_FAILED = 5;

// Runs the self-test with the engines built in; returns 0 when every check
// passed, EXIT_SELF_CHECK_FAILED otherwise.  Writes no file.
int32_t run_self_check();

// The same with the given engines and kernel table in place of the built-in
// ones (a test hands it a broken one); the regimes' own routines run as
// built.
int32_t run_self_check_with(const pass_engine* const* engines, int32_t engine_count, const kernel_row* rows,
                           int32_t row_count);

// The checks of the kernel table's routines alone, with the given table,
// for every row or only rows[only_row] (only_row >= 0); 0 when they passed.
int32_t run_routine_checks(const kernel_row* rows, int32_t row_count, int32_t only_row);
