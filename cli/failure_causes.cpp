// The cause lines after the messages of failed files; see failure_causes.h.
#include "cli/failure_causes.h"

#include <cstdio>
#include <cstring>

#include "cli/regular_files.h"
#include "state/interface_texts.h"

// Follows a failure message with the last cause noted, so the cause must be noted before the
// message is printed.
bool failure_causes_shown = false;

namespace {

void print_cause()
{
    if (!failure_causes_shown || file_failure_cause == 0)
        return;
    // The marker is -1, not an errno value, so it must not reach strerror.
    if (file_failure_cause == NOT_A_REGULAR_FILE)
        std::printf(CAUSE_NOT_REGULAR_FORMAT, file_failure_name);
    else
        std::printf(CAUSE_FORMAT, file_failure_name, std::strerror(file_failure_cause));
}

}  // namespace

void print_failure(const char* message)
{
    // Not used as a format; an empty message leaves just the cause line.
    std::fputs(message, stdout);
    print_cause();
    std::fflush(stdout);
}

void print_failure_of(const char* format, const char* name)
{
    std::printf(format, name);
    print_cause();
    std::fflush(stdout);
}
