// Command-line parsing, the checks of the settings and the usage text.
#include "cli/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sched.h>
#include <unistd.h>

#include "state/interface_texts.h"
#include "state/search_state.h"

namespace {

// Decimal text to a 64-bit value as strtoll reads it (leading blanks and a
// sign, digits up to the first other character, 0 without digits); values
// beyond the type saturate.
int64_t text_to_int64(const char* text)
{
    return std::strtoll(text, nullptr, 10);
}

int32_t saturate_to_int32(int64_t value)
{
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The rest of argument after prefix, or null when the argument does not
// start with it or has nothing after it.
const char* value_after(const char* argument, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    if (std::strncmp(argument, prefix, length) != 0 || argument[length] == '\0')
        return nullptr;
    return argument + length;
}

// The processors this process may run on, as nproc counts them: those of
// its affinity mask (taskset, a batch system's allocation, a container's
// cpuset), else those online; from 1 to MAX_WORKER_COUNT.  The mask is
// read into sets of growing size, as a machine may have more processors
// than the default set holds.
int32_t usable_processor_count()
{
    long count = 0;
    for (int capacity = CPU_SETSIZE; count == 0 && capacity <= (1 << 20); capacity *= 2) {
        cpu_set_t* set = CPU_ALLOC(capacity);
        if (set == nullptr)
            break;
        const size_t size = CPU_ALLOC_SIZE(capacity);
        if (sched_getaffinity(0, size, set) == 0)
            count = CPU_COUNT_S(size, set);
        CPU_FREE(set);
        if (count == 0 && errno != EINVAL)
            break;
    }
    if (count < 1)
        count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count < 1)
        return 1;
    return count > MAX_WORKER_COUNT ? MAX_WORKER_COUNT : static_cast<int32_t>(count);
}

}  // namespace

bool is_accepted_prime(int64_t value)
{
    if (value < 2 || value > INT32_MAX)
        return false;
    if (value == 2)
        return true;
    if (value % 2 == 0)
        return false;
    for (int64_t d = 3; d * d <= value; d += 2)
        if (value % d == 0)
            return false;
    return true;
}

int32_t parse_options(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        const char* argument = argv[i];
        const char* value;
        if ((value = value_after(argument, "-p:"))) {
            // A value outside 32 bits is rejected, never clamped to another prime.
            const int64_t p = text_to_int64(value);
            if (!is_accepted_prime(p)) {
                std::fputs(MESSAGE_BAD_PRIME, stdout);
                return 1;
            }
            prime = static_cast<int32_t>(p);
        } else if ((value = value_after(argument, "-e:"))) {
            exponent = saturate_to_int32(text_to_int64(value));
        } else if ((value = value_after(argument, "-min:"))) {
            min_half_multiplier = text_to_int64(value) / 2;
        } else if ((value = value_after(argument, "-max:"))) {
            max_half_multiplier = text_to_int64(value) / 2;
        } else if ((value = value_after(argument, "-t:"))) {
            worker_count = saturate_to_int32(text_to_int64(value));
        }
    }
    return 0;
}

int32_t compute_prime_bit_mask(int32_t p)
{
    for (int32_t h = 30; h >= 1; h--)
        if (p & (INT32_C(1) << h))
            return INT32_C(1) << (h - 1);
    return 0;  // p < 2 never passes the primality check
}

void print_usage()
{
    std::fputs(USAGE_TITLE, stdout);
    std::fputs(USAGE_CREDIT, stdout);
    std::fputs(USAGE_COMMAND_LINE, stdout);
    std::fputs(USAGE_RANGE, stdout);
    std::fputs(USAGE_DEFAULTS, stdout);
}

int settle_settings(int argc, char** argv)
{
    prime = 3;
    exponent = 0;
    min_half_multiplier = 0;
    max_half_multiplier = DEFAULT_MAX_HALF_MULTIPLIER;
    worker_count = 1;
    if (parse_options(argc, argv) != 0)
        return EXIT_USAGE;
    if (argc <= 1 || exponent == 0) {
        print_usage();
        return EXIT_USAGE;
    }
    if (exponent < 0) {
        std::fputs(MESSAGE_NEGATIVE_EXPONENT, stdout);
        return EXIT_USAGE;
    }
    if (min_half_multiplier < 0) {
        std::fputs(MESSAGE_NEGATIVE_MINIMUM, stdout);
        return EXIT_USAGE;
    }
    if (worker_count < 0 || worker_count > MAX_WORKER_COUNT) {
        std::fputs(MESSAGE_BAD_WORKER_COUNT, stdout);
        return EXIT_USAGE;
    }
    if (worker_count == 0)
        worker_count = usable_processor_count();
    prime_bit_mask = compute_prime_bit_mask(prime);
    return 0;
}
