// The cause of a failed open, write, lock or rename, on a line of its own
// after the message that names the file ("Cause: No space left on device.").
// The default run, whatever -t: says, keeps its messages exactly as they
// are; a run with any of the options beyond it (-resume, -anew,
// -checkpoint:, -progress, -quiet) gets the cause too.
#pragma once

// Whether the cause lines are shown; set once at start, from
// run_options.file_option (cli/run_options.h).
extern bool failure_causes_shown;

// Prints message, then when the causes are shown and there is one, the
// cause line of file_failure_cause (cli/regular_files.h); flushes.
void print_failure(const char* message);

// The same with a message format of one %s, the name.
void print_failure_of(const char* format, const char* name);
