// The 64-bit engine: decides survivors of a pass whose candidates all lie
// below 2^64, eight candidates side by side so that the multiplier's latency
// is hidden behind independent chains, or 64 in the vectors of AVX-512 IFMA
// where the processor has it.
//
// For one odd candidate N < 2^64 (R = 2^64, residues fully reduced into
// [0, N)):
//   x = 2^(p^e) by a left-to-right base-2 ladder over the bits of E = p^e:
//   the leading bits t of E at once, as the Montgomery form 2^(64+t) mod N
//   (one 128-by-64-bit division), then per further bit one squaring and,
//   for a set bit, a modular doubling;
//   y = x^p by square-and-multiply over the bits of p;
//   the verdict of x and y taken out of Montgomery form and compared with 1
//   and N - 1, as the reference test does on the residues.
#include "fast/word64_engine.h"

#include "fast/ifma_kernels.h"
#include "fast/pass_words.h"
#include "limbs/limb_array.h"

namespace {

constexpr int32_t LANES = 8;

int32_t bit_length(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// The ladder of the pass below 2^64, derived from the pass's words at the
// start of each batch (a few dozen steps, nothing beside a batch's work).
struct word64_ladder {
    uint64_t step;           // 2 p^(e+1)
    uint64_t power_exponent; // E = p^e
    int32_t start;           // t: the leading bits of E, taken at once
    int32_t bits;            // bits of E below the leading ones
    bool one_division;       // 2^(40+t) < N for every candidate (the IFMA set-up)
};

word64_ladder plan_ladder(const pass_words& pass, int32_t largest_start = 63)
{
    word64_ladder ladder;
    ladder.step = pass.step_words[0];
    ladder.power_exponent = pass.exponent_words[0];
    // The leading bits t must satisfy 2^t < N for every candidate N > 1 of
    // the pass, so that 2^(64+t) = (2^t : 0) divides by N with a quotient
    // of 64 bits: t <= log2(step + 1), as N >= step + 1, an odd number, and
    // t < 64.  The leading bit of E alone, t = 1, always fits.
    int32_t limit = bit_length(ladder.step + 1) - 1;
    if (limit > largest_start)
        limit = largest_start;
    int32_t rest = bit_length(ladder.power_exponent);
    uint64_t lead = 0;
    while (rest > 0) {
        const uint64_t longer = (lead << 1) | ((ladder.power_exponent >> (rest - 1)) & 1);
        if (longer > static_cast<uint64_t>(limit))
            break;
        lead = longer;
        rest--;
    }
    ladder.start = static_cast<int32_t>(lead);
    ladder.bits = rest;
    ladder.one_division = false;
    return ladder;
}

// Whether the pass's largest candidate is below 2^64, and it.
bool largest_candidate(const pass_words& pass, uint64_t& largest)
{
    if (pass.step_word_count != 1)
        return false;
    const uint64_t m = static_cast<uint64_t>(pass.last_half_multiplier);
    const uint128 top = static_cast<uint128>(pass.step_words[0]) * m + 1;
    largest = static_cast<uint64_t>(top);
    return (top >> 64) == 0;
}

// a b R^-1 mod N for a, b < N: with q = (a b mod R) N^-1 mod R, a b - q N
// is a multiple of R in (-N R, N R), so its high word, corrected by one
// addition of N when it is negative, is the reduced result.
inline uint64_t montgomery_product(uint64_t a, uint64_t b, uint64_t n, uint64_t inverse)
{
    const uint128 t = static_cast<uint128>(a) * b;
    const uint64_t low = static_cast<uint64_t>(t), high = static_cast<uint64_t>(t >> 64);
    const uint64_t q = low * inverse;
    const uint64_t qn_high = static_cast<uint64_t>((static_cast<uint128>(q) * n) >> 64);
    const uint64_t r = high - qn_high;
    return high < qn_high ? r + n : r;
}

// a R^-1 mod N: the plain residue of a Montgomery form a < N.
inline uint64_t from_montgomery(uint64_t a, uint64_t n, uint64_t inverse)
{
    const uint64_t q = a * inverse;
    const uint64_t qn_high = static_cast<uint64_t>((static_cast<uint128>(q) * n) >> 64);
    return qn_high == 0 ? 0 : n - qn_high;
}

// 2a mod N for a < N without overflow: a - (N - a) wraps exactly when
// 2a < N, and adding N back then gives 2a.
inline uint64_t double_mod(uint64_t a, uint64_t n)
{
    const uint64_t rest = n - a;
    const uint64_t r = a - rest;
    return a < rest ? r + n : r;
}

// (high : low) mod N for high < N (the quotient fits 64 bits).
inline uint64_t remainder_of(uint64_t high, uint64_t low, uint64_t n)
{
#if defined(__x86_64__)
    uint64_t quotient, remainder;
    __asm__("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "r"(n));
    (void)quotient;
    return remainder;
#else
    return static_cast<uint64_t>(((static_cast<uint128>(high) << 64) | low) % n);
#endif
}

// 2^(64+t) mod N, the Montgomery form of 2^t; needs 2^t < N.
inline uint64_t two_power_form(int32_t t, uint64_t n) { return remainder_of(uint64_t{1} << t, 0, n); }

// Verdicts of LANES candidates n[] > 1, all odd.
void decide_lanes(const pass_words& pass, const word64_ladder& ladder, const uint64_t* n,
                  uint8_t* verdicts)
{
    uint64_t inverse[LANES], x[LANES], y[LANES];
    for (int32_t l = 0; l < LANES; l++) {
        inverse[l] = word_inverse(n[l]);
        x[l] = two_power_form(ladder.start, n[l]);
    }
    for (int32_t bit = ladder.bits - 1; bit >= 0; bit--) {
        for (int32_t l = 0; l < LANES; l++)
            x[l] = montgomery_product(x[l], x[l], n[l], inverse[l]);
        if ((ladder.power_exponent >> bit) & 1)
            for (int32_t l = 0; l < LANES; l++)
                x[l] = double_mod(x[l], n[l]);
    }
    for (int32_t l = 0; l < LANES; l++)
        y[l] = x[l];
    for_prime_bits_below_top(pass, [&](bool set) {
        for (int32_t l = 0; l < LANES; l++)
            y[l] = montgomery_product(y[l], y[l], n[l], inverse[l]);
        if (set)
            for (int32_t l = 0; l < LANES; l++)
                y[l] = montgomery_product(y[l], x[l], n[l], inverse[l]);
    });
    // x matters only when y is 1 or -1, which is rare: take it out of
    // Montgomery form only then.
    for (int32_t l = 0; l < LANES; l++) {
        const uint64_t plain_y = from_montgomery(y[l], n[l], inverse[l]);
        const uint64_t minus_one = n[l] - 1;
        verdicts[l] = VERDICT_NONE;
        if (plain_y == 1 || plain_y == minus_one) {
            const uint64_t plain_x = from_montgomery(x[l], n[l], inverse[l]);
            verdicts[l] = verdict_from_powers(plain_x == 1, plain_x == minus_one, plain_y == 1,
                                              plain_y == minus_one);
        }
    }
}

#if defined(__x86_64__)
// The same test on 8 candidates per vector, IFMA_VECTORS vectors side by
// side, in two 52-bit limbs (fast/ifma_kernels.h, R = 2^104 > 16N): the
// start 2^(104+t) mod N is 2^(64+t) mod N (one division) times 2^40 (a
// second: its high word is below N).  Eight vectors: the two reduction rows
// are a chain of dependent products, and eight side by side measured
// fastest (bench/search_bench.cpp).
constexpr int32_t IFMA_VECTORS = WORD64_IFMA_GROUP / ifma::LANES;

// Candidates below 2^48 fit one limb (R = 2^52 > 16N), and their set-up
// runs in the vectors too: 2^(52+t) mod N (t <= SHORT_START_BITS, and
// 2^t < N) from a quotient in double precision, and -N^-1 mod 2^52.
constexpr uint64_t SHORT_CANDIDATE_LIMIT = uint64_t{1} << 48;
constexpr int32_t SHORT_START_BITS = 10;

template <int V>
__attribute__((target("avx512f,avx512dq,avx512ifma"))) void set_up_short_lanes(const word64_ladder& ladder,
                                                                              const uint64_t* n, __m512i (*q)[1],
                                                                              __m512i* inverse, __m512i (*x)[1])
{
    for (int v = 0; v < V; v++) {
        q[v][0] = _mm512_loadu_si512(n + v * ifma::LANES);
        x[v][0] = ifma::power_of_two_mod(ifma::LIMB_BITS + ladder.start, q[v][0]);
        inverse[v] = ifma::negated_limb_inverse(q[v][0]);
    }
}

// Up to 2^64 in two limbs: 2^(104+t) mod N by one division of 2^(64+40+t)
// where 2^(40+t) < N, else by two.
template <int V>
__attribute__((target("avx512f,avx512ifma"))) void set_up_lanes(const word64_ladder& ladder, const uint64_t* n,
                                                               __m512i (*q)[2], __m512i* inverse, __m512i (*x)[2])
{
    constexpr int L = 2;
    alignas(64) uint64_t q_limbs[V][L][ifma::LANES], x_limbs[V][L][ifma::LANES];
    alignas(64) uint64_t inverse_limbs[V][ifma::LANES];
    for (int l = 0; l < ifma::LANES * V; l++) {
        const int v = l / ifma::LANES, i = l % ifma::LANES;
        uint64_t power = 0;
        if (ladder.one_division) {
            power = two_power_form(40 + ladder.start, n[l]);
        } else {
            const uint64_t start = two_power_form(ladder.start, n[l]);
            power = remainder_of(start >> 24, start << 40, n[l]);
        }
        q_limbs[v][0][i] = n[l] & ifma::LIMB_MASK;
        q_limbs[v][1][i] = n[l] >> ifma::LIMB_BITS;
        x_limbs[v][0][i] = power & ifma::LIMB_MASK;
        x_limbs[v][1][i] = power >> ifma::LIMB_BITS;
        inverse_limbs[v][i] = (0 - word_inverse(n[l])) & ifma::LIMB_MASK;
    }
    for (int v = 0; v < V; v++) {
        inverse[v] = _mm512_load_si512(inverse_limbs[v]);
        for (int k = 0; k < L; k++) {
            q[v][k] = _mm512_load_si512(q_limbs[v][k]);
            x[v][k] = _mm512_load_si512(x_limbs[v][k]);
        }
    }
}

template <int V, int L>
__attribute__((target("avx512f,avx512dq,avx512ifma"))) void decide_ifma_lanes(const pass_words& pass,
                                                                             const word64_ladder& ladder,
                                                                             const uint64_t* n, uint8_t* verdicts)
{
    __m512i q[V][L], inverse[V], x[V][L], y[V][L];
    if constexpr (L == 1)
        set_up_short_lanes<V>(ladder, n, q, inverse, x);
    else
        set_up_lanes<V>(ladder, n, q, inverse, x);
    for (int32_t bit = ladder.bits - 1; bit >= 0; bit--) {
        if ((ladder.power_exponent >> bit) & 1)
            for (int v = 0; v < V; v++)
                ifma::mont_sqr<L, true>(x[v], q[v], inverse[v]);
        else
            for (int v = 0; v < V; v++)
                ifma::mont_sqr<L, false>(x[v], q[v], inverse[v]);
    }
    for (int v = 0; v < V; v++)
        for (int k = 0; k < L; k++)
            y[v][k] = x[v][k];
    // y = x^p, square and multiply over the bits of p below its top
    // (for_prime_bits_below_top, whose lambda would not take this target).
    for (uint32_t bit = pass.prime_low_mask; bit != 0; bit >>= 1) {
        for (int v = 0; v < V; v++)
            ifma::mont_sqr<L, false>(y[v], q[v], inverse[v]);
        if ((static_cast<uint32_t>(pass.prime) & bit) != 0)
            for (int v = 0; v < V; v++)
                ifma::mont_mul<L>(y[v], x[v], q[v], inverse[v], y[v]);
    }
    __m512i one[L], minus_one[L];
    for (int k = 0; k < L; k++)
        one[k] = _mm512_set1_epi64(k == 0 ? 1 : 0);
    for (int v = 0; v < V; v++) {
        ifma::from_montgomery<L>(x[v], q[v], inverse[v]);
        ifma::from_montgomery<L>(y[v], q[v], inverse[v]);
        for (int k = 0; k < L; k++)
            minus_one[k] = k == 0 ? _mm512_sub_epi64(q[v][0], one[0]) : q[v][k];
        const __mmask8 x_one = ifma::lanes_equal<L>(x[v], one), x_minus_one = ifma::lanes_equal<L>(x[v], minus_one);
        const __mmask8 y_one = ifma::lanes_equal<L>(y[v], one), y_minus_one = ifma::lanes_equal<L>(y[v], minus_one);
        for (int i = 0; i < ifma::LANES; i++)
            verdicts[v * ifma::LANES + i] =
                verdict_from_powers(x_one >> i & 1, x_minus_one >> i & 1, y_one >> i & 1, y_minus_one >> i & 1);
    }
}
#endif

// Candidates n[0..group-1] of hm[0..used-1]: idle lanes repeat the last
// candidate; the number 1 is replaced by the candidate of m = 1 and given
// its own verdict, none (copy_verdicts).
uint64_t candidate_of(uint64_t step, int64_t m) { return is_number_one(m) ? step + 1 : static_cast<uint64_t>(m) * step + 1; }

void group_candidates(uint64_t step, const int64_t* half_multipliers, int32_t used, int32_t group, uint64_t* n)
{
    for (int32_t l = 0; l < group; l++)
        n[l] = candidate_of(step, half_multipliers[l < used ? l : used - 1]);
}

void copy_verdicts(const int64_t* half_multipliers, const uint8_t* lane_verdicts, int32_t used, uint8_t* verdicts)
{
    for (int32_t l = 0; l < used; l++)
        verdicts[l] = is_number_one(half_multipliers[l]) ? static_cast<uint8_t>(VERDICT_NONE) : lane_verdicts[l];
}

}  // namespace

bool pass_below_two_to_64(const pass_words& pass)
{
    uint64_t largest = 0;
    return largest_candidate(pass, largest);
}

#if defined(__x86_64__)
int32_t decide_word64_ifma_groups(const pass_words& pass, engine_scratch&, int32_t, const int64_t* half_multipliers,
                                  int32_t count, uint8_t* verdicts)
{
    const word64_ladder ladder = plan_ladder(pass);
    uint64_t largest = 0;
    const bool short_candidates = largest_candidate(pass, largest) && largest < SHORT_CANDIDATE_LIMIT;
    word64_ladder ifma_ladder = ladder;
    if (short_candidates) {
        ifma_ladder = plan_ladder(pass, SHORT_START_BITS);
    } else {
        // Above 2^48 one division per candidate sets it up when the leading
        // bits t of E keep 2^(40+t) below the run's smallest candidate (taken
        // over the run, not from its order: a quotient beyond 64 bits would
        // trap): at most one squaring more than the widest start, for one
        // division less.
        int64_t smallest_m = half_multipliers[0];
        for (int32_t i = 1; i < count; i++)
            smallest_m = half_multipliers[i] < smallest_m ? half_multipliers[i] : smallest_m;
        const uint64_t smallest = candidate_of(ladder.step, smallest_m);
        const int32_t one_division_start = bit_length(smallest) - 41;
        if (one_division_start >= 1) {
            ifma_ladder = plan_ladder(pass, one_division_start < 63 ? one_division_start : 63);
            ifma_ladder.one_division = true;
        }
    }
    uint64_t n[WORD64_IFMA_GROUP];
    uint8_t lane_verdicts[WORD64_IFMA_GROUP];
    int32_t first = 0;
    for (; first + WORD64_IFMA_GROUP <= count; first += WORD64_IFMA_GROUP) {
        group_candidates(ladder.step, half_multipliers + first, WORD64_IFMA_GROUP, WORD64_IFMA_GROUP, n);
        if (short_candidates)
            decide_ifma_lanes<IFMA_VECTORS, 1>(pass, ifma_ladder, n, lane_verdicts);
        else
            decide_ifma_lanes<IFMA_VECTORS, 2>(pass, ifma_ladder, n, lane_verdicts);
        copy_verdicts(half_multipliers + first, lane_verdicts, WORD64_IFMA_GROUP, verdicts + first);
    }
    return first;
}
#endif

int32_t decide_word64_lanes(const pass_words& pass, engine_scratch&, int32_t, const int64_t* half_multipliers,
                            int32_t count, uint8_t* verdicts)
{
    const word64_ladder ladder = plan_ladder(pass);
    uint64_t n[LANES];
    uint8_t lane_verdicts[LANES];
    for (int32_t first = 0; first < count; first += LANES) {
        const int32_t used = count - first < LANES ? count - first : LANES;
        group_candidates(ladder.step, half_multipliers + first, used, LANES, n);
        decide_lanes(pass, ladder, n, lane_verdicts);
        copy_verdicts(half_multipliers + first, lane_verdicts, used, verdicts + first);
    }
    return count;
}
