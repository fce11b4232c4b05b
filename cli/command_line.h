// The command line: settings, their checks and the usage text.
#pragma once

#include <cstdint>

// Reads "-p:", "-e:", "-min:", "-max:" and "-t:" in the order given.  Returns 0,
// or 1 after the bad-prime message (parsing stops at the rejected value).
int32_t parse_options(int argc, char** argv);

// Whether the -p: value is accepted: 2, or odd with no odd divisor d,
// d^2 <= value (d^2 formed in 64 bits so that 2^31 - 1 passes).
bool is_accepted_prime(int64_t value);

// The bit just below the highest set bit of p, bits 30 down to 0 examined.
int32_t compute_prime_bit_mask(int32_t p);

// Everything main decides before the search: the default settings (each
// call starts afresh), the options, the usage text and the messages,
// prime_bit_mask, and the worker count (-t:0 resolved to the processors of
// the affinity mask).  Returns 0 when the search may start, otherwise the
// exit status.
int settle_settings(int argc, char** argv);

void print_usage();
