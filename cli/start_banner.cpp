// The start banner and the warnings of a run with an added option; see
// start_banner.h.  The default run reads its values as strtoll does and
// ignores what it does not know without a word; a run that asked for more
// is told where its command line says something else than it meant.
#include "cli/start_banner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/checkpoint.h"
#include "cli/run_options.h"
#include "state/interface_texts.h"
#include "state/search_state.h"

namespace {

// The options that take a value after their prefix, and those that stand alone.
constexpr const char* VALUE_PREFIXES[] = {"-p:", "-e:", "-min:", "-max:", "-t:", "-checkpoint:"};
constexpr const char* WORD_OPTIONS[] = {"-resume", "-progress", "-quiet", "-selftest", "--version"};

// The prefix of a value option the argument starts with and has a value
// after, or null.
const char* value_prefix_of(const char* argument)
{
    for (const char* prefix : VALUE_PREFIXES) {
        const size_t length = std::strlen(prefix);
        if (std::strncmp(argument, prefix, length) == 0 && argument[length] != '\0')
            return prefix;
    }
    return nullptr;
}

bool is_word_option(const char* argument)
{
    for (const char* word : WORD_OPTIONS)
        if (std::strcmp(argument, word) == 0)
            return true;
    return false;
}

// Warns of an argument that is no option, or of a value whose text goes on
// after its digits (or has none): "-max:1e12" is read as "-max:1".
void warn_of(const char* argument)
{
    const char* prefix = value_prefix_of(argument);
    if (prefix == nullptr) {
        if (!is_word_option(argument))
            std::fprintf(stderr, WARNING_IGNORED_ARGUMENT_FORMAT, argument);
        return;
    }
    const int prefix_length = static_cast<int>(std::strlen(prefix));
    const char* value = argument + prefix_length;
    char* end = nullptr;
    const long long read = std::strtoll(value, &end, 10);
    if (*end != '\0' || end == value)
        std::fprintf(stderr, WARNING_TEXT_AFTER_DIGITS_FORMAT, argument, prefix_length, argument,
                     read);
}

}  // namespace

void print_start_banner(int argc, char** argv)
{
    if (!run_options.added_option)
        return;
    char checkpoint[CHECKPOINT_NAME_CAPACITY + 16];
    if (run_options.resume) {
        checkpoint_record settings;
        settings.prime = prime;
        settings.first_exponent = exponent;
        settings.min_multiplier = 2 * min_half_multiplier;
        settings.max_multiplier = 2 * max_half_multiplier;
        char name[CHECKPOINT_NAME_CAPACITY];
        checkpoint_file_name(settings, name, sizeof name);
        std::snprintf(checkpoint, sizeof checkpoint, START_BANNER_CHECKPOINT_FORMAT, name);
    } else {
        std::snprintf(checkpoint, sizeof checkpoint, "%s", START_BANNER_NO_CHECKPOINT);
    }
    std::fprintf(stderr, START_BANNER_FORMAT, prime, exponent,
                 static_cast<long long>(2 * min_half_multiplier),
                 static_cast<long long>(2 * max_half_multiplier), worker_count,
                 worker_count == 1 ? "worker" : "workers", checkpoint);
    for (int i = 1; i < argc; i++)
        warn_of(argv[i]);
    std::fflush(stderr);
}
