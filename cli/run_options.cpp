// Reading the options of how a run behaves; see run_options.h.
#include "cli/run_options.h"

#include <cstdlib>
#include <cstring>

#include "state/run_hooks.h"

// Fills one global record in a single walk over the arguments, each matched against the known
// spellings. An argument that matches none passes through without a message. Flags are set and
// never cleared here, so a repeated option is harmless.
run_option_values run_options;

void read_run_options(int argc, char** argv)
{
    static const char checkpoint_prefix[] = "-checkpoint:";
    // sizeof counts the closing NUL, so 13 - 1 = 12 characters are compared and argument[12]
    // starts the value.
    const size_t prefix_length = sizeof checkpoint_prefix - 1;
    for (int i = 1; i < argc; i++) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--version") == 0) {
            run_options.version = true;
        } else if (std::strcmp(argument, "-selftest") == 0) {
            run_options.self_test = true;
        } else if (std::strcmp(argument, "-resume") == 0) {
            run_options.resume = true;
            run_options.added_option = run_options.file_option = true;
        } else if (std::strcmp(argument, "-anew") == 0) {
            run_options.start_anew = true;
            run_options.added_option = run_options.file_option = true;
        } else if (std::strcmp(argument, "-progress") == 0) {
            // Shares its field with -quiet: "-progress -quiet" ends quiet.
            run_options.status_mode = STATUS_LINE_PROGRESS;
            run_options.added_option = run_options.file_option = true;
        } else if (std::strcmp(argument, "-quiet") == 0) {
            run_options.status_mode = STATUS_LINE_QUIET;
            run_options.added_option = run_options.file_option = true;
        } else if (std::strncmp(argument, checkpoint_prefix, prefix_length) == 0 &&
                   argument[prefix_length] != '\0') {
            // Read like the other values; a negative interval counts as 0.
            const long long seconds = std::strtoll(argument + prefix_length, nullptr, 10);
            // strtoll stops at the first non-digit and gives 0 without leading digits: "30s"
            // stores 30, "x" and "-5" store 0. A bare "-checkpoint:" fails the test above and
            // keeps the earlier value.
            run_options.checkpoint_seconds = seconds < 0 ? 0 : seconds;
            run_options.added_option = run_options.file_option = true;
        } else if (std::strncmp(argument, "-t:", 3) == 0 && argument[3] != '\0') {
            // Leaves file_option as it stands, so "-resume -t:4" keeps it set.
            run_options.added_option = true;  // the count itself is read by parse_options
        }
    }
}
