// Candidates whose verdict is known to be a line (or known to be none
// although y = +-1), built so that every engine meets hits of both signs at
// every size it decides, and at the edges where engines change their way of
// working: the largest and smallest candidate of each word count, 2^63 and
// 2^64, and the lanes of a batch.
//
// How the hits are made:
// - When q = 2 p^(e+1) + 1 is prime, Euler's criterion gives
//   y = 2^(p^(e+1)) = 2^((q-1)/2) = (2/q) = +-1 mod q, so q (m = 1) is a hit
//   unless x = +-1.  P = p^(e+1) is odd, so q = 3 (mod 4): q = 3 (mod 8) when
//   P = 1 (mod 4), where 2 is a non-residue, y = -1 and the line is the plus
//   line; q = 7 (mod 8) when P = 3 (mod 4), y = 1 and the minus line.  So
//   p = 1 (mod 4) always gives plus, p = 3 (mod 4) plus for even e + 1 and
//   minus for odd e + 1.  The rows were found by trying primes p in the
//   interval that puts q at the size wanted (mpz_probab_prime_p); the tests
//   check each verdict with mpz_powm again.
// - Other hits at small m, for the lanes of a batch and for a batch whose
//   hit is the last of one word count or the first of the next after
//   candidates of the one before, came from GMP searches over m = 1 to 64 of
//   the passes named, or over p for a fixed m and the size wanted.
// - A product of two prime divisors of the same number, with the same sign,
//   is a composite hit: mod each factor y = -1 (or 1), so mod the product too.
// - A divisor of the number of exponent e comes back in the pass of e + 1
//   (with m / p) with x = +-1, and must then not be reported; for p = 2 a
//   factor of F_(e+1) found at e gives x = -1, y = 1 at e + 1: the minus line.
#pragma once

#include <cstdint>

#include "fast/engine.h"

namespace hits {

struct hit_row {
    const char* name;
    int32_t prime, exponent;
    int64_t half_multiplier;
    divisor_verdict verdict;
};

// m = 1 and small-m hits of odd p, smallest to largest; q sizes in bits.
static const hit_row ODD_PRIME_HITS[] = {
    // Below 2^64: the 64-bit engine, and 2 words for the multi-word engine.
    {"2 5^13 + 1, 32 bits", 5, 12, 1, VERDICT_PLUS},
    {"2 3^16 + 1, 27 bits", 3, 15, 1, VERDICT_PLUS},
    {"p = 3, e = 56, m = 7: 95 bits, two hits in one batch", 3, 56, 7, VERDICT_PLUS},
    {"p = 3, e = 56, m = 12", 3, 56, 12, VERDICT_PLUS},
    {"[2^63, 2^64), e = 2, plus", 1665569, 2, 1, VERDICT_PLUS},
    {"[2^63, 2^64), e = 2, minus", 1664771, 2, 1, VERDICT_MINUS},
    {"[2^63, 2^64), e = 4, plus", 5741, 4, 1, VERDICT_PLUS},
    {"[2^63, 2^64), e = 4, minus", 5471, 4, 1, VERDICT_MINUS},
    // At m = 93 to 120, so that windows of 65 put them in every lane of a
    // group of 64 (the 64-bit engine's IFMA lanes) and in the first after it.
    {"44 bits at m = 105, plus", 223667, 1, 105, VERDICT_PLUS},
    {"44 bits at m = 99, minus", 223103, 1, 99, VERDICT_MINUS},
    {"48 bits at m = 105, the largest of one limb of 52 bits, plus", 885257, 1, 105, VERDICT_PLUS},
    {"48 bits at m = 116, minus", 886013, 1, 116, VERDICT_MINUS},
    {"49 bits at m = 120, plus", 1250773, 1, 120, VERDICT_PLUS},
    {"50 bits at m = 95, minus", 1773949, 1, 95, VERDICT_MINUS},
    {"60 bits at m = 93, plus", 56592191, 1, 93, VERDICT_PLUS},
    {"60 bits at m = 95, minus", 56592979, 1, 95, VERDICT_MINUS},
    {"[2^63, 2^64) at m = 105, plus", 226374751, 1, 105, VERDICT_PLUS},
    {"[2^63, 2^64) at m = 95, minus", 226374451, 1, 95, VERDICT_MINUS},
    // The fixed kernels: the largest q of W words (126 = 64W - 2 bits, the
    // candidate of m = 2 needing W + 1) and the smallest of W + 1 (127 or 128
    // bits: its top word is 0).
    {"largest of 2 words, plus", 29210849, 4, 1, VERDICT_PLUS},
    {"largest of 2 words, minus", 29212259, 4, 1, VERDICT_MINUS},
    {"largest of 2 words, p = 2477 (windows), e = 10", 2477, 10, 1, VERDICT_PLUS},
    {"largest of 2 words at m = 8, plus", 21624787, 4, 8, VERDICT_PLUS},
    {"largest of 2 words at m = 8, minus", 21651391, 4, 8, VERDICT_MINUS},
    {"largest of 2 words at m = 4, plus", 24319991, 4, 4, VERDICT_PLUS},
    {"largest of 2 words at m = 4, minus", 24327437, 4, 4, VERDICT_MINUS},
    {"2 3^65 + 1, 105 bits, 2 words", 3, 64, 1, VERDICT_MINUS},
    // At m = 21 to 63, so that windows of 33 put them in every lane of a
    // group of 32 (the IFMA kernels) and in the first lane after it.
    {"65 bits at m = 21, plus", 3541, 4, 21, VERDICT_PLUS},
    {"65 bits at m = 24, minus", 3719, 4, 24, VERDICT_MINUS},
    {"65 bits at m = 43, minus", 3041, 4, 43, VERDICT_MINUS},
    {"126 bits at m = 24, plus", 15475511, 4, 24, VERDICT_PLUS},
    {"126 bits at m = 24, minus", 15475129, 4, 24, VERDICT_MINUS},
    {"126 bits at m = 52, plus", 13363793, 4, 52, VERDICT_PLUS},
    {"126 bits at m = 59, minus", 13365097, 4, 59, VERDICT_MINUS},
    {"smallest of 3 words, plus", 33555101, 4, 1, VERDICT_PLUS},
    {"smallest of 3 words, minus", 33558419, 4, 1, VERDICT_MINUS},
    {"smallest of 3 words at m = 9 (m = 8 has 2), plus", 1474441201, 3, 9, VERDICT_PLUS},
    {"smallest of 3 words at m = 9, minus", 21639967, 4, 9, VERDICT_MINUS},
    {"p = 3, e = 94, m = 13: 156 bits", 3, 94, 13, VERDICT_MINUS},
    {"129 bits at m = 24, plus", 185401, 6, 24, VERDICT_PLUS},
    {"129 bits at m = 24, minus", 185903, 6, 24, VERDICT_MINUS},
    {"190 bits at m = 25, plus", 77215133, 6, 25, VERDICT_PLUS},
    {"190 bits at m = 31, minus", 77205929, 6, 31, VERDICT_MINUS},
    {"129 bits at m = 48, plus", 168451, 6, 48, VERDICT_PLUS},
    {"129 bits at m = 60, minus", 166619, 6, 60, VERDICT_MINUS},
    {"190 bits at m = 59, plus", 69530299, 6, 59, VERDICT_PLUS},
    {"190 bits at m = 51, minus", 69549157, 6, 51, VERDICT_MINUS},
    {"p = 3, e = 110, m = 15: 181 bits", 3, 110, 15, VERDICT_PLUS},
    {"largest of 3 words, plus", 121572281, 6, 1, VERDICT_PLUS},
    {"largest of 3 words, minus", 121564379, 6, 1, VERDICT_MINUS},
    {"largest of 3 words at m = 4, plus", 106665443, 6, 4, VERDICT_PLUS},
    {"largest of 3 words at m = 4, minus", 106655699, 6, 4, VERDICT_MINUS},
    {"largest of 3 words at m = 8, plus", 98077807, 6, 8, VERDICT_PLUS},
    {"largest of 3 words at m = 8, minus", 98066071, 6, 8, VERDICT_MINUS},
    {"smallest of 4 words, plus", 134217929, 6, 1, VERDICT_PLUS},
    {"smallest of 4 words, minus", 134221379, 6, 1, VERDICT_MINUS},
    {"smallest of 4 words, e = 12, 192 bits", 25229, 12, 1, VERDICT_PLUS},
    {"smallest of 4 words at m = 4 (m = 3 has 3), plus", 110105339, 6, 4, VERDICT_PLUS},
    {"smallest of 4 words at m = 4, minus", 110107169, 6, 4, VERDICT_MINUS},
    {"smallest of 4 words at m = 9, plus", 2105744327, 5, 9, VERDICT_PLUS},
    {"smallest of 4 words at m = 9, minus", 98083343, 6, 9, VERDICT_MINUS},
    {"p = 3, e = 129, m = 4: 210 bits", 3, 129, 4, VERDICT_MINUS},
    {"p = 3, e = 130, m = 3: 211 bits", 3, 130, 3, VERDICT_PLUS},
    {"p = 3, e = 144, m = 7: 234 bits", 3, 144, 7, VERDICT_PLUS},
    {"largest of 4 words, plus", 268437569, 8, 1, VERDICT_PLUS},
    {"largest of 4 words, minus", 268441931, 8, 1, VERDICT_MINUS},
    {"largest of 4 words at m = 8, plus", 227137333, 8, 8, VERDICT_PLUS},
    {"largest of 4 words at m = 8, minus", 227133337, 8, 8, VERDICT_MINUS},
    {"smallest of 5 words, plus", 289929221, 8, 1, VERDICT_PLUS},
    {"smallest of 5 words, minus", 289926803, 8, 1, VERDICT_MINUS},
    {"p = 3, e = 161, m = 35: 263 bits", 3, 161, 35, VERDICT_MINUS},
    {"p = 3, e = 176, m = 27: 287 bits", 3, 176, 27, VERDICT_PLUS},
    {"largest of 5 words, plus", 444408617, 10, 1, VERDICT_PLUS},
    {"largest of 5 words, minus", 444398567, 10, 1, VERDICT_MINUS},
    {"largest of 5 words at m = 4, plus", 408887411, 10, 4, VERDICT_PLUS},
    {"largest of 5 words at m = 8, minus", 387628117, 10, 8, VERDICT_MINUS},
    {"smallest of 6 words, plus", 473309357, 10, 1, VERDICT_PLUS},
    {"smallest of 6 words, minus", 473308931, 10, 1, VERDICT_MINUS},
    {"smallest of 6 words at m = 4 (m = 3 has 5), plus", 417270773, 10, 4, VERDICT_PLUS},
    {"smallest of 6 words at m = 4, minus", 417266519, 10, 4, VERDICT_MINUS},
    {"smallest of 6 words at m = 9, plus", 387628721, 10, 9, VERDICT_PLUS},
    {"smallest of 6 words at m = 9, minus", 387619891, 10, 9, VERDICT_MINUS},
    {"2 5^159 + 1, 371 bits, 6 words", 5, 158, 1, VERDICT_PLUS},
    {"largest of 6 words, plus", 630003389, 12, 1, VERDICT_PLUS},
    {"largest of 6 words, minus", 629998403, 12, 1, VERDICT_MINUS},
    {"smallest of 7 words, plus", 664506053, 12, 1, VERDICT_PLUS},
    {"smallest of 7 words, minus", 664500839, 12, 1, VERDICT_MINUS},
    {"largest of 7 words, plus", 813746741, 14, 1, VERDICT_PLUS},
    {"largest of 7 words, minus", 813745967, 14, 1, VERDICT_MINUS},
    {"smallest of 8 words, plus", 852230777, 14, 1, VERDICT_PLUS},
    {"smallest of 8 words, minus", 852231587, 14, 1, VERDICT_MINUS},
    {"2 3^320 + 1, 509 bits, 8 words", 3, 319, 1, VERDICT_PLUS},
    {"largest of 8 words, plus", 989664281, 16, 1, VERDICT_PLUS},
    {"largest of 8 words, minus", 989658023, 16, 1, VERDICT_MINUS},
    {"smallest of 9 words, plus", 1030848653, 16, 1, VERDICT_PLUS},
    {"smallest of 9 words, minus", 1030843559, 16, 1, VERDICT_MINUS},
    {"largest of 9 words, plus", 1155018197, 18, 1, VERDICT_PLUS},
    {"largest of 9 words, minus", 1155046811, 18, 1, VERDICT_MINUS},
    {"smallest of 10 words, plus", 1197958241, 18, 1, VERDICT_PLUS},
    {"smallest of 10 words, minus", 1197935951, 18, 1, VERDICT_MINUS},
    {"largest of 10 words, plus", 1308910901, 20, 1, VERDICT_PLUS},
    {"largest of 10 words, minus", 1308912431, 20, 1, VERDICT_MINUS},
    {"largest of 10 words at m = 4, plus", 202707359, 22, 4, VERDICT_PLUS},
    {"largest of 10 words at m = 8, minus", 1218437131, 20, 8, VERDICT_MINUS},
    // Above 10 words: the mpn ladder up to 75 words, then mpz_powm.
    {"smallest of 11 words, plus", 1352833589, 20, 1, VERDICT_PLUS},
    {"smallest of 11 words, minus", 1352838299, 20, 1, VERDICT_MINUS},
    {"smallest of 11 words at m = 4 (m = 3 on the fixed kernels), plus", 204686501, 22, 4, VERDICT_PLUS},
    {"smallest of 11 words at m = 4, minus", 204689873, 22, 4, VERDICT_MINUS},
    {"smallest of 11 words at m = 9, plus", 1218438101, 20, 9, VERDICT_PLUS},
    {"smallest of 11 words at m = 9, minus", 1218695771, 20, 9, VERDICT_MINUS},
    {"2 5^297 + 1, 691 bits, 11 words", 5, 296, 1, VERDICT_PLUS},
    {"largest of 11 words, plus", 1451400917, 22, 1, VERDICT_PLUS},
    {"largest of 11 words, minus", 1451396951, 22, 1, VERDICT_MINUS},
    {"smallest of 12 words, plus", 1495815989, 22, 1, VERDICT_PLUS},
    {"smallest of 12 words, minus", 1495809671, 22, 1, VERDICT_MINUS},
    {"largest of 12 words, plus", 1582985093, 24, 1, VERDICT_PLUS},
    {"largest of 12 words, minus", 1583001671, 24, 1, VERDICT_MINUS},
    {"smallest of 13 words, plus", 1627512413, 24, 1, VERDICT_PLUS},
    {"smallest of 13 words, minus", 1627498079, 24, 1, VERDICT_MINUS},
    // At m = 9 to 20 with m - 8 to m + 8 of the same words, so that
    // windows of 9 put them in every lane of a group of eight on the wide
    // IFMA kernels: their smallest word count here, 64 and their largest
    // (128) below.
    {"654 bits, 11 words at m = 12, plus", 2000006923, 20, 12, VERDICT_PLUS},
    {"654 bits, 11 words at m = 9, minus", 2000030927, 20, 9, VERDICT_MINUS},
    {"2 3^782 + 1, 1241 bits, 20 words", 3, 781, 1, VERDICT_PLUS},
    {"1501 bits, 24 words, plus", 24984941, 60, 1, VERDICT_PLUS},
    {"1501 bits, 24 words, minus", 25034519, 60, 1, VERDICT_MINUS},
    {"2 3^1252 + 1, 1986 bits, 32 words", 3, 1251, 1, VERDICT_PLUS},
    {"4043 bits, 64 words at m = 11, plus", 1900005739, 130, 11, VERDICT_PLUS},
    {"4044 bits, 64 words at m = 12, minus", 1910018927, 130, 12, VERDICT_MINUS},
    {"largest of 75 words, plus", 2062810877, 154, 1, VERDICT_PLUS},
    {"largest of 75 words, minus", 2062916519, 154, 1, VERDICT_MINUS},
    {"largest of 75 words at m = 4 (m = 5 goes to mpz_powm), plus", 2051067533, 154, 4, VERDICT_PLUS},
    {"largest of 75 words at m = 4, minus", 2050653053, 154, 4, VERDICT_MINUS},
    {"smallest of 76 words (mpz_powm), plus", 2072027597, 154, 1, VERDICT_PLUS},
    {"smallest of 76 words (mpz_powm), minus", 2072016851, 154, 1, VERDICT_MINUS},
    {"smallest of 76 words at m = 4 (m = 3 on the mpn ladder), plus", 2053673819, 154, 4, VERDICT_PLUS},
    {"smallest of 76 words at m = 4, minus", 2053602029, 154, 4, VERDICT_MINUS},
    {"largest of 76 words, plus", 2082203213, 156, 1, VERDICT_PLUS},
    {"largest of 76 words, minus", 2082378719, 156, 1, VERDICT_MINUS},
    {"5701 bits, 90 words, plus", 1876621361, 184, 1, VERDICT_PLUS},
    {"5701 bits, 90 words, minus", 1876583039, 184, 1, VERDICT_MINUS},
    {"8162 bits, 128 words at m = 9, plus", 2000128847, 263, 9, VERDICT_PLUS},
    {"8139 bits, 128 words at m = 20, minus", 1880720573, 263, 20, VERDICT_MINUS},
    // Above 128 words, again at m = 9 to 20 with m - 8 to m + 8 of the same
    // words: the Karatsuba IFMA kernels' groups at their smallest word count.
    {"8191 bits, 129 words at m = 20, plus", 1337648269, 269, 20, VERDICT_PLUS},
    {"8197 bits, 129 words at m = 11, minus", 1000008679, 273, 11, VERDICT_MINUS},
};

// Divisors of the number of a smaller exponent, met again: x = +-1, y = +-1
// of the same sign, so no line.  p = 3: 2 3^(e+1) + 1 is prime and 2 has so
// small an order mod q that x = 2^(3^e) is +-1 already.
static const hit_row ODD_PRIME_SILENT[] = {
    {"2 3^6 + 1 at m = 1: x = -1", 3, 5, 1, VERDICT_NONE},
    // x = 1 with R mod q odd at two words: the last step of the ladder for
    // odd p is a doubling, which leaves the Montgomery form of 1 as
    // (R mod q) + q, so an x left unreduced is not seen to be 1.
    {"2 7 3^26 + 1, 46 bits: x = 1", 3, 25, 7, VERDICT_NONE},
    {"2 21 3^25 + 1, 46 bits: x = 1", 3, 24, 21, VERDICT_NONE},
    {"2 231 3^28 + 1, 54 bits: x = 1, R mod q odd", 3, 27, 231, VERDICT_NONE},
    {"2 77 3^29 + 1, 54 bits: x = 1, R mod q odd", 3, 28, 77, VERDICT_NONE},
    {"2 3^112 + 1 at e = 111, m = 5 (the e = 110, m = 15 hit)", 3, 111, 5, VERDICT_NONE},
    {"2 3^132 + 1 at m = 1 (the e = 130, m = 3 hit)", 3, 131, 1, VERDICT_NONE},
    {"the e = 176, m = 27 hit at e = 177, m = 9", 3, 177, 9, VERDICT_NONE},
    {"the e = 176, m = 27 hit at e = 178, m = 3", 3, 178, 3, VERDICT_NONE},
    {"the e = 176, m = 27 hit at e = 179, m = 1", 3, 179, 1, VERDICT_NONE},
    {"2 3^696 + 1, 1105 bits, 18 words: x = -1", 3, 695, 1, VERDICT_NONE},
    {"2 3^897 + 1, 1423 bits, 23 words: x = 1", 3, 896, 1, VERDICT_NONE},
    {"2 5^1443 + 1, 3352 bits, 53 words: x = -1", 5, 1442, 1, VERDICT_NONE},
};

// Prime factors k 2^n + 1 of Fermat numbers F_t, checked with GMP at run
// time.  Each gives three rows: the plus line in the pass of e = t - 1
// (m = k 2^(n-t-1)), the minus line at e = t (x = -1, y = 1) and no line at
// e = t + 1 (x = 1) when k 2^(n-t-3) is still whole.
struct fermat_factor {
    const char* name;
    int64_t k;
    int32_t n, t;
};

static const fermat_factor FERMAT_FACTORS[] = {
    {"641 | F_5", 5, 7, 5},
    {"5 2^25 + 1 | F_23", 5, 25, 23},
    {"5 2^39 + 1 | F_36", 5, 39, 36},
    {"3 2^41 + 1 | F_38", 3, 41, 38},
    {"116503103764643 2^9 + 1 | F_7, 56 bits", 116503103764643, 9, 7},
    {"5 2^75 + 1 | F_73, 2 words", 5, 75, 73},
    {"5 2^127 + 1 | F_125, 3 words", 5, 127, 125},
    {"3 2^209 + 1 | F_207, 4 words", 3, 209, 207},
    {"7 2^290 + 1 | F_284, 5 words", 7, 290, 284},
    {"7 2^320 + 1 | F_316, 6 words", 7, 320, 316},
    {"27 2^455 + 1 | F_452, 8 words", 27, 455, 452},
    {"5 2^1947 + 1 | F_1945, 31 words", 5, 1947, 1945},
    {"5 2^3313 + 1 | F_3310, 52 words", 5, 3313, 3310},
    {"19 2^6838 + 1 | F_6835, 107 words", 19, 6838, 6835},
    {"9 2^9431 + 1 | F_9428, 148 words", 9, 9431, 9428},
    {"5 2^23473 + 1 | F_23471, 367 words", 5, 23473, 23471},
};

}  // namespace hits
