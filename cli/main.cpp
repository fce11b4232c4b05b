// Entry point: settle the settings, then run the passes; the driver's result
// is the exit status.
#include "cli/command_line.h"
#include "cli/exponent_driver.h"

int main(int argc, char** argv)
{
    const int status = settle_settings(argc, argv);
    if (status != 0)
        return status;
    return run_exponents();
}
