// The start banner of a run with an added option: on standard error, once,
// what the run will do and what of its command line it ignores.  A run
// without an added option prints nothing of it.
#pragma once

// Prints the banner and the warnings when run_options.added_option is set;
// call after the settings are settled (the worker count resolved).
void print_start_banner(int argc, char** argv);
