// The verdict on one candidate N: which result line, if any, the divisor
// test writes for it.  Every engine decides a candidate into this verdict and
// the reference test reports from it.
#pragma once

#include <cstdint>

enum divisor_verdict : uint8_t {
    VERDICT_NONE = 0,
    VERDICT_PLUS = 1,   // y = -1 and x != -1: the plus line
    VERDICT_MINUS = 2,  // y = 1 and x != 1: the minus line
};

// The rule, for x = 2^(p^e) and y = x^p modulo N compared with 1 and -1:
// y = -1 and x != -1 gives plus; y = 1 and x != 1 gives minus.  Both at once
// would need N | 2, so at most one line is ever due.
inline divisor_verdict verdict_from_powers(bool x_one, bool x_minus_one, bool y_one,
                                           bool y_minus_one)
{
    if (y_minus_one && !x_minus_one)
        return VERDICT_PLUS;
    if (y_one && !x_one)
        return VERDICT_MINUS;
    return VERDICT_NONE;
}
