// Fuzz target over the settings path of the program: the options, the
// decisions main makes before the search (usage text, rejected settings,
// prime_bit_mask) and the driver's limb limit for the first pass, with the
// search itself left out.  Where the pass is small enough it also builds the
// pass's step and largest candidate and checks that they fit its limbs.
//
// Input: the arguments after the program name, one per line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exponent_driver.h"
#include "limbs/limb_array.h"
#include "state/interface_texts.h"
#include "state/search_state.h"

namespace {

constexpr size_t MAX_ARGUMENTS = 64;
// Building the step costs e multiplications over n limbs; larger passes are
// left to the limb count alone.
constexpr int64_t MAX_BUILD_WORK = 200000;

void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

std::string usage_text()
{
    return std::string(USAGE_TITLE) + USAGE_CREDIT + USAGE_COMMAND_LINE + USAGE_RANGE +
           USAGE_DEFAULTS;
}

// What main prints before it returns 1: the usage text or one message.
bool is_refusal_text(const std::string& text)
{
    return text == usage_text() || text == MESSAGE_BAD_PRIME || text == MESSAGE_NEGATIVE_EXPONENT ||
           text == MESSAGE_NEGATIVE_MINIMUM || text == MESSAGE_BAD_WORKER_COUNT;
}

// Runs settle_settings with standard output captured.
int settle_capturing(int argc, char** argv, std::string& printed)
{
    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* capture = open_memstream(&buffer, &length);
    check(capture != nullptr, "open_memstream");
    std::FILE* const screen = stdout;
    stdout = capture;
    const int status = settle_settings(argc, argv);
    stdout = screen;
    std::fclose(capture);
    printed.assign(buffer, length);
    std::free(buffer);
    return status;
}

int32_t highest_bit_half(int32_t p)
{
    int32_t bit = 1 << 30;
    while (bit > 1 && (p & bit) == 0)
        bit >>= 1;
    return bit >> 1;
}

// The step 2 p^(e+1) and the largest candidate of the pass, built as the
// driver builds them: the top limb of each must keep bit 31 clear and the
// carry slot above the step must stay 0.
void check_pass_numbers(int32_t n)
{
    pass_limb_count = n;
    limb_count = n;
    half_multiplier = last_half_multiplier_of_pass();
    build_step_and_candidate();
    check(step[n] == 0, "the step carried out of its limbs");
    check(step[n - 1] < (UINT64_C(1) << 31), "the step reaches bit 31 of its top limb");
    check(candidate[n - 1] < (UINT64_C(1) << 31), "a candidate reaches bit 31 of its top limb");
    check((candidate[0] & 1) == 1, "a candidate is even");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words{"tolvane"};
    std::string current;
    for (size_t i = 0; i < size && words.size() < MAX_ARGUMENTS; i++) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            words.push_back(current);
            current.clear();
        } else if (c != '\0') {
            current += c;
        }
    }
    if (!current.empty() && words.size() < MAX_ARGUMENTS)
        words.push_back(current);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    // settle_settings starts from the default settings: nothing of the
    // input before carries over.
    std::string printed;
    const int status = settle_capturing(argc, argv.data(), printed);
    if (status != 0) {
        check(status == EXIT_USAGE, "a refused command line must end with status 1");
        check(is_refusal_text(printed), "a refusal must print the usage text or one message");
        return 0;
    }
    check(printed.empty(), "accepted settings print nothing");
    check(argc > 1, "no arguments must give the usage text");
    check(is_accepted_prime(prime), "the prime must be accepted");
    check(exponent >= 1, "the exponent must be at least 1");
    check(min_half_multiplier >= 0, "the minimum must not be negative");
    check(prime_bit_mask == highest_bit_half(prime), "prime_bit_mask");

    // The driver's first decision: stop with status 2, or run the pass.
    const int32_t n = limbs_for_next_pass();
    if (n > MAX_PASS_LIMBS)
        return 0;  // "Exponent too large.", status 2
    check(n >= 3, "a pass needs at least three limbs");
    check(report_interval_for(exponent) >= 0, "the status-line period must not be negative");
    if (static_cast<int64_t>(exponent) * n <= MAX_BUILD_WORK)
        check_pass_numbers(n);
    return 0;
}
