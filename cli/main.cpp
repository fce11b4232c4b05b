// Entry point: make sure descriptors 0 to 2 are open, then --version or
// -selftest, else settle the settings, say what the run will do when an
// added option asks for it, then run the passes; the driver's
// result is the exit status.
#include "cli/command_line.h"
#include "cli/exponent_driver.h"
#include "cli/failure_causes.h"
#include "cli/run_control.h"
#include "cli/run_options.h"
#include "cli/self_check.h"
#include "cli/standard_descriptors.h"
#include "cli/start_banner.h"
#include "cli/version.h"
#include "state/interface_texts.h"

int main(int argc, char** argv)
{
    if (!fill_closed_standard_descriptors())
        return EXIT_RESULTS_FILE;  // the results file could land on one of them
    read_run_options(argc, argv);
    failure_causes_shown = run_options.file_option;
    if (run_options.version) {
        print_version();
        return 0;
    }
    if (run_options.self_test)
        return run_self_check();
    int status = settle_settings(argc, argv);
    if (status != 0)
        return status;
    print_start_banner(argc, argv);
    status = prepare_run_control();
    if (status != 0)
        return status;
    return run_exponents();
}
