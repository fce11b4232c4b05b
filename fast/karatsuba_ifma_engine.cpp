// The divisor test of eight candidates per vector on the Karatsuba IFMA
// kernels: per lane q, -q^-1 mod R and 2R mod q (the Montgomery form of 2)
// by GMP's low-level functions in the worker's buffers, then in the vectors
// x = 2^(p^e) by the base-2 ladder whose set bits double the squaring, y =
// x^p by square and multiply, and both out of Montgomery form against 1
// and q - 1.
#include "fast/karatsuba_ifma_engine.h"

#include <vector>

#include "fast/gmp_engine.h"
#include "fast/ifma_karatsuba_kernels.h"
#include "state/debug_assert.h"

#if defined(__x86_64__)

// The attribute applies per function, so the GMP setup and dispatch code here is built without
// AVX-512. The always_inline kernels can be inlined only into a caller that enables the same
// features, so a new function calling them needs this macro too.
#define TOLVANE_KARATSUBA_IFMA_FUNCTION __attribute__((target("avx512f,avx512ifma")))

namespace {

using ifma::LANES;

// The workspace's vectors at L limbs: q (with the zeros above it that the
// reduction by columns reads), -q^-1 mod R, x, y, then the Montgomery
// functions' scratch.
constexpr size_t workspace_vectors(int L, int base_limbs)
{
    // The four L are q, its inverse, x and y, and the padding belongs to q alone: at L = 40 that
    // is 163 vectors before the scratch. decide_group and run_montgomery carve up their storage by
    // this same sum, so a change to either layout must be made here as well.
    return 4 * static_cast<size_t>(L) + ifma_wide::PADDING_LIMBS +
           static_cast<size_t>(ifma_karatsuba::montgomery_scratch_limbs(L, base_limbs));
}

// The splits of the reduction's short products at L limbs, made once per
// thread for each size (a table of costs up to L); a modulus that points
// at them holds until the thread asks for another size.
struct reduction_plans {
    // Zero matches no real size, so a thread's first request always builds its plans.
    int L = 0, base_limbs = 0;
    karatsuba_short::plan low, high;
};

const reduction_plans& plans_for(int L, int base_limbs)
{
    static thread_local reduction_plans plans;
    // Both numbers form the key, since the splits depend on the base case as well as on L.
    // Replacing the plans overwrites them in place, under any modulus still pointing at them.
    if (plans.L != L || plans.base_limbs != base_limbs)
        plans = {L, base_limbs, ifma_karatsuba::low_plan_for(L, base_limbs),
                 ifma_karatsuba::high_plan_for(L, base_limbs)};
    return plans;
}

TOLVANE_KARATSUBA_IFMA_FUNCTION ifma_karatsuba::modulus modulus_of(int L, const __m512i* q,
                                                                   const __m512i* q_inverse, int base_limbs)
{
    const reduction_plans& plans = plans_for(L, base_limbs);
    // The plans' addresses are those of the thread-local object, so the modulus must stay on the
    // thread that made it.
    return {L, q, q_inverse, base_limbs, &plans.low, &plans.high};
}

// The lane's limbs of the number words[0..count-1] (below 2^(52L)).
void scatter_limbs(const uint64_t* words, int32_t count, uint64_t* limbs, int L, uint64_t* lanes, int lane)
{
    ifma::words_to_limbs(words, count, limbs, L);
    for (int k = 0; k < L; k++)
        lanes[LANES * k + lane] = limbs[k];
}

// inverse[0..count-1] <- -q^-1 mod 2^(64 count), digit by digit: with r = 1 +
// q u so far, the next word of u clears word i of r.  count <= q's buffer,
// q zero above its words; r needs count words.
void negated_inverse(const mp_limb_t* q, int32_t count, mp_limb_t* inverse, mp_limb_t* r)
{
    // Exists only for odd q. With 4-bit words and q = 3 it is 5, as 3 * 5 = 15 = -1 mod 16.
    const mp_limb_t word_inverse = negated_word_inverse(q[0]);
    mpn_zero(r, count);
    // q u + 1 = 0 modulo 2^(64 count) is what makes u the negated inverse, so r starts at 1 with u
    // = 0.
    r[0] = 1;
    for (int32_t i = 0; i < count; i++) {
        inverse[i] = r[i] * word_inverse;
        // Adds q times the new word at position i, which makes r[i] zero and leaves the words
        // below untouched. The carry returned is dropped because it belongs to word `count`,
        // outside the modulus. In the 4-bit example r goes 1, 16, 256 while u becomes 5 + 5 * 16 =
        // 85, and 3 * 85 = 255 = -1 mod 256.
        mpn_addmul_1(r + i, q, count - i, inverse[i]);
    }
}

// Per lane q, -q^-1 mod R and 2R mod q into the workspace's first vectors.
void set_up_lanes(const pass_words& pass, gmp_scratch& s, int32_t words, const int64_t* half_multipliers,
                  int L, uint64_t* q_lanes, uint64_t* inverse_lanes, uint64_t* x_lanes)
{
    const gmp_arena_scope scratch(s.arena);
    const int32_t radix_bit = ifma::LIMB_BITS * L + 1;  // 2R
    // The inverse takes 52L bits rounded up to words; 2R needs the word that holds bit 52L + 1.
    // For L = 40, bit 2081 is bit 33 of word 32, and both counts are 33.
    const int32_t inverse_words = (ifma::LIMB_BITS * L + 63) / 64, radix_words = radix_bit / 64 + 1;
    uint64_t* limbs = s.digit_product;  // L limbs
    for (int l = 0; l < LANES; l++) {
        build_candidate_words(pass, half_multipliers[l], s.q);
        // negated_inverse reads q over all inverse_words words, so whatever the buffer held above
        // the candidate must be cleared first.
        mpn_zero(s.q + words, inverse_words - words);
        int32_t q_words = words;
        // mpn_tdiv_qr demands a divisor whose top word is not zero, and a lane's candidate may be
        // shorter than `words`. The loop ends because q is not zero.
        while (s.q[q_words - 1] == 0)
            q_words--;
        scatter_limbs(s.q, words, limbs, L, q_lanes, l);
        // s.wide is only the running remainder here and is free again for 2R below. The result is
        // an inverse modulo 2^(64 inverse_words), a multiple of R, so its low 52L bits are the
        // inverse modulo R.
        negated_inverse(s.q, inverse_words, s.power, s.wide);
        scatter_limbs(s.power, inverse_words, limbs, L, inverse_lanes, l);
        mpn_zero(s.wide, radix_words);
        s.wide[radix_bit / 64] = mp_limb_t{1} << (radix_bit % 64);
        // The division writes only q_words words of remainder, while the scatter reads `words` of
        // them; without the clearing a short candidate would pick up the previous lane's words.
        mpn_zero(s.one, words);
        // Only the remainder, 2R mod q, is wanted; the quotient buffer is there because the
        // function has to write one.
        mpn_tdiv_qr(s.quotient, s.one, 0, s.wide, radix_words, s.q, q_words);
        scatter_limbs(s.one, words, limbs, L, x_lanes, l);
    }
}

// The lanes where the fully reduced a is 1, and where it is q - 1.
TOLVANE_KARATSUBA_IFMA_FUNCTION void compare_with_plus_minus_one(const __m512i* a, const __m512i* q, int L,
                                                                  __mmask8& one, __mmask8& minus_one)
{
    const __m512i unit = _mm512_set1_epi64(1);
    one = _mm512_cmpeq_epi64_mask(a[0], unit);
    // q is odd, so subtracting 1 changes its lowest limb without a borrow, and the limbs above are
    // compared with q's own.
    minus_one = _mm512_cmpeq_epi64_mask(a[0], _mm512_sub_epi64(q[0], unit));
    for (int k = 1; k < L; k++) {
        one &= _mm512_cmpeq_epi64_mask(a[k], _mm512_setzero_si512());
        minus_one &= _mm512_cmpeq_epi64_mask(a[k], q[k]);
    }
}

TOLVANE_KARATSUBA_IFMA_FUNCTION void decide_group(const pass_words& pass, gmp_scratch& s, int32_t words,
                                                  const int64_t* half_multipliers, uint8_t* verdicts)
{
    const int L = ifma::limbs_for(words);
    // The caller has checked that the workspace holds enough vectors for this size; nothing here
    // checks it again.
    __m512i* v = reinterpret_cast<__m512i*>(s.karatsuba.words);
    __m512i *q = v, *q_inverse = q + L + ifma_wide::PADDING_LIMBS, *x = q_inverse + L, *y = x + L, *scratch = y + L;
    set_up_lanes(pass, s, words, half_multipliers, L, reinterpret_cast<uint64_t*>(q),
                 reinterpret_cast<uint64_t*>(q_inverse), reinterpret_cast<uint64_t*>(x));
    ifma_wide::clear_padding(q, L);
    const ifma_karatsuba::modulus g = modulus_of(L, q, q_inverse, KARATSUBA_BASE_LIMBS);
    // x starts as 2 in Montgomery form, which already accounts for the exponent's top bit, so the
    // ladder begins one bit below. For the exponent 13 = 1101b it goes 2, 2^3, 2^6, 2^13, doubling
    // at each set bit instead of multiplying.
    for (int32_t bit = pass.exponent_bit_count - 2; bit >= 0; bit--)
        ifma_karatsuba::mont_sqr(g, x, exponent_bit(pass, bit), scratch);
    for (int k = 0; k < L; k++)
        y[k] = x[k];
    // y = x stands for the top bit of p. For p = 5 = 101b the loop makes x^2, then x^4 and x^5;
    // for p = 2 it squares once and never multiplies.
    for_prime_bits_below_top(pass, [&](bool set) {
        ifma_karatsuba::mont_sqr(g, y, false, scratch);
        if (set)
            ifma_karatsuba::mont_mul(g, y, x, y, scratch);
    });
    // x is converted only now because the loop above multiplies by its Montgomery form. The
    // comparisons need full reduction, since a residue left below 4q has several representations.
    ifma_karatsuba::from_montgomery(g, x, scratch);
    ifma_karatsuba::from_montgomery(g, y, scratch);
    __mmask8 x_one, x_minus_one, y_one, y_minus_one;
    compare_with_plus_minus_one(x, q, L, x_one, x_minus_one);
    compare_with_plus_minus_one(y, q, L, y_one, y_minus_one);
    // Bit l of each mask belongs to candidate l, so the shift and the & 1 pick out that lane's
    // four answers.
    for (int l = 0; l < LANES; l++)
        verdicts[l] = verdict_from_powers(x_one >> l & 1, x_minus_one >> l & 1, y_one >> l & 1, y_minus_one >> l & 1);
}

// The test and benchmark functions' vectors: the calling thread's own,
// grown to the largest count asked for and kept, so that calls repeated
// for a benchmark do not allocate.
struct alignas(64) vector_slot {
    // One slot has the size and alignment of a vector, which lets the storage be used through
    // __m512i pointers.
    uint64_t lanes[LANES];
};

struct test_vectors {
    __m512i* v;
    explicit test_vectors(size_t count)
    {
        // Shared by all instances on the thread: growing it may move the storage and leave an
        // earlier instance's pointer dangling, so keep one alive at a time. Old contents remain,
        // so a caller must load or clear whatever it reads.
        thread_local std::vector<vector_slot> kept;
        if (kept.size() < count)
            kept.resize(count);
        v = reinterpret_cast<__m512i*>(kept.data());
    }
    __m512i* at(size_t offset) { return v + offset; }
};

TOLVANE_KARATSUBA_IFMA_FUNCTION void load(__m512i* to, const uint64_t* from, int count)
{
    // Unaligned loads, because the callers' word arrays promise no 64-byte alignment.
    for (int k = 0; k < count; k++)
        to[k] = _mm512_loadu_si512(from + LANES * k);
}

TOLVANE_KARATSUBA_IFMA_FUNCTION void store(uint64_t* to, const __m512i* from, int count)
{
    for (int k = 0; k < count; k++)
        _mm512_storeu_si512(to + LANES * k, from[k]);
}

enum class montgomery_operation { square, doubled_square, multiply, from_montgomery, plus_minus_one };

TOLVANE_KARATSUBA_IFMA_FUNCTION void run_montgomery(montgomery_operation operation, int L, const uint64_t* a,
                                                    const uint64_t* b, const uint64_t* q,
                                                    const uint64_t* q_inverse, uint64_t* out, int base_limbs)
{
    test_vectors t(workspace_vectors(L, base_limbs));
    __m512i *m = t.at(0), *inverse = m + L + ifma_wide::PADDING_LIMBS, *x = inverse + L, *y = x + L,
            *scratch = y + L;
    load(m, q, L);
    // The kept storage may hold values from an earlier call at another size, so the zeros above q
    // must be written each time.
    ifma_wide::clear_padding(m, L);
    load(inverse, q_inverse, L);
    load(x, a, L);
    const ifma_karatsuba::modulus g = modulus_of(L, m, inverse, base_limbs);
    switch (operation) {
    case montgomery_operation::square: ifma_karatsuba::mont_sqr(g, x, false, scratch); break;
    case montgomery_operation::doubled_square: ifma_karatsuba::mont_sqr(g, x, true, scratch); break;
    case montgomery_operation::multiply:
        // b is read only in this case; the other operations pass a null pointer for it.
        load(y, b, L);
        ifma_karatsuba::mont_mul(g, x, y, x, scratch);
        break;
    case montgomery_operation::from_montgomery: ifma_karatsuba::from_montgomery(g, x, scratch); break;
    case montgomery_operation::plus_minus_one: {
        ifma_karatsuba::from_montgomery(g, x, scratch);
        __mmask8 one, minus_one;
        compare_with_plus_minus_one(x, m, L, one, minus_one);
        out[0] = one;
        out[1] = minus_one;
        // Returns before the common store, which would write 8L words where the caller supplied
        // room for two masks.
        return;
    }
    }
    store(out, x, L);
}

}  // namespace

size_t karatsuba_ifma_workspace_vectors(int32_t words)
{
    // Must use the same base case as decide_group, or the capacity check would measure a different
    // layout.
    return workspace_vectors(ifma::limbs_for(words), KARATSUBA_BASE_LIMBS);
}

void decide_karatsuba_ifma_group(const pass_words& pass, gmp_scratch& scratch, int32_t words,
                                 const int64_t* half_multipliers, uint8_t* verdicts)
{
    TOLVANE_ASSERT(karatsuba_ifma_takes(pass, words));
    // Also the path taken when mapping the workspace failed, which leaves its count at zero: the
    // group is then decided one candidate at a time.
    if (scratch.karatsuba.vectors < karatsuba_ifma_workspace_vectors(words)) {
        decide_each_by_mpz_powm(pass, scratch, words, half_multipliers, LANES, verdicts);
        return;
    }
    decide_group(pass, scratch, words, half_multipliers, verdicts);
}

TOLVANE_KARATSUBA_IFMA_FUNCTION void karatsuba_ifma_product(int L, const uint64_t* a, const uint64_t* b,
                                                            uint64_t* out, int base_limbs)
{
    test_vectors t(4 * static_cast<size_t>(L) + ifma_karatsuba::scratch_limbs(L, base_limbs));
    __m512i *x = t.at(0), *y = x + L, *product = y + L, *scratch = product + 2 * L;
    load(x, a, L);
    load(y, b, L);
    ifma_karatsuba::product(x, y, L, product, scratch, base_limbs);
    // The columns come out signed and wider than 52 bits, so carries are propagated before they
    // are stored as limbs.
    ifma_karatsuba::normalize(product, 2 * L);
    store(out, product, 2 * L);
}

TOLVANE_KARATSUBA_IFMA_FUNCTION void karatsuba_ifma_square_product(int L, const uint64_t* a, uint64_t* out,
                                                                   int base_limbs)
{
    test_vectors t(3 * static_cast<size_t>(L) + ifma_karatsuba::scratch_limbs(L, base_limbs));
    __m512i *x = t.at(0), *product = x + L, *scratch = product + 2 * L;
    load(x, a, L);
    ifma_karatsuba::square(x, L, product, scratch, base_limbs);
    ifma_karatsuba::normalize(product, 2 * L);
    store(out, product, 2 * L);
}

TOLVANE_KARATSUBA_IFMA_FUNCTION void karatsuba_ifma_short_product(int n, bool high, const uint64_t* a,
                                                                  const uint64_t* b, int64_t* out, int base_limbs)
{
    test_vectors t(4 * static_cast<size_t>(n) + ifma_karatsuba::short_scratch_limbs(n, base_limbs));
    __m512i *x = t.at(0), *y = x + n, *columns = y + n, *scratch = columns + 2 * n;
    load(x, a, n);
    load(y, b, n);
    const karatsuba_short::plan plan = karatsuba_short::plan_short_product(n, base_limbs, high);
    if (high)
        ifma_karatsuba::high_product(x, y, n, columns, scratch, base_limbs, plan.k);
    else
        ifma_karatsuba::low_product(x, y, n, columns, scratch, base_limbs, plan.k);
    // The columns are stored as they are, signed and not normalized, hence the signed output type.
    store(reinterpret_cast<uint64_t*>(out), columns, high ? 2 * n : n);
}

TOLVANE_KARATSUBA_IFMA_FUNCTION int karatsuba_ifma_short_level(int n, int k, bool high, int64_t* t,
                                                               const int64_t* s1, const int64_t* s2,
                                                               int child_bound)
{
    const int m = n - k;
    // Room for 2n columns and two short products of 2m each, the larger case: n = 20 and k = 14
    // give m = 6 and 40 + 24 = 64 vectors. The low variant fills only half of each part.
    test_vectors v(2 * static_cast<size_t>(n) + 4 * static_cast<size_t>(m));
    __m512i *columns = v.at(0), *first = columns + 2 * n, *second = first + 2 * m;
    const int count = high ? 2 * n : n, short_count = high ? 2 * m : m;
    load(columns, reinterpret_cast<const uint64_t*>(t), count);
    load(first, reinterpret_cast<const uint64_t*>(s1), short_count);
    load(second, reinterpret_cast<const uint64_t*>(s2), short_count);
    const int bound = 3 * child_bound;
    const int level_bound = high ? ifma_karatsuba::finish_high_level(columns, n, k, first, second, bound)
                                 : ifma_karatsuba::finish_low_level(columns, n, k, first, second, bound);
    store(reinterpret_cast<uint64_t*>(t), columns, count);
    return level_bound;
}

TOLVANE_KARATSUBA_IFMA_FUNCTION int karatsuba_ifma_combine_level(int n, int64_t* t, const int64_t* m,
                                                                 const uint64_t* sa, const uint64_t* sb,
                                                                 const uint64_t* ca, const uint64_t* cb,
                                                                 int child_bound)
{
    const int h = (n + 1) / 2;
    // The middle product takes 2h + 1 vectors, the two sums h each and the carries 2, which makes
    // 4h + 3 beside the 2n columns. For n = 15, h = 8 that is 30 + 35 = 65.
    test_vectors v(2 * static_cast<size_t>(n) + 4 * static_cast<size_t>(h) + 3);
    __m512i *columns = v.at(0), *middle = columns + 2 * n, *sum_a = middle + 2 * h + 1, *sum_b = sum_a + h,
            *carries = sum_b + h;
    load(columns, reinterpret_cast<const uint64_t*>(t), 2 * n);
    load(middle, reinterpret_cast<const uint64_t*>(m), 2 * h);
    load(sum_a, sa, h);
    load(sum_b, sb, h);
    load(carries, ca, 1);
    load(carries + 1, cb, 1);
    const __mmask8 carry_a = _mm512_test_epi64_mask(carries[0], carries[0]),
                   carry_b = _mm512_test_epi64_mask(carries[1], carries[1]);
    // The sums' top carries are 0 or 1, so their AND is their product, and it belongs 2h limbs up.
    middle[2 * h] = _mm512_and_si512(carries[0], carries[1]);
    // Each carry is paired with the other operand's sum, since (sa + ca B)(sb + cb B) has the
    // cross terms ca sb and cb sa.
    const int bound = ifma_karatsuba::combine_level(columns, middle, n, h, carry_a, sum_b, carry_b, sum_a,
                                                    child_bound, child_bound, child_bound);
    store(reinterpret_cast<uint64_t*>(t), columns, 2 * n);
    return bound;
}

void karatsuba_ifma_square(int L, bool twice, uint64_t* a, const uint64_t* q, const uint64_t* q_inverse,
                           int base_limbs)
{
    run_montgomery(twice ? montgomery_operation::doubled_square : montgomery_operation::square, L, a, nullptr, q,
                   q_inverse, a, base_limbs);
}

void karatsuba_ifma_multiply(int L, const uint64_t* a, const uint64_t* b, const uint64_t* q,
                             const uint64_t* q_inverse, uint64_t* out, int base_limbs)
{
    run_montgomery(montgomery_operation::multiply, L, a, b, q, q_inverse, out, base_limbs);
}

void karatsuba_ifma_from_montgomery(int L, uint64_t* a, const uint64_t* q, const uint64_t* q_inverse,
                                    int base_limbs)
{
    run_montgomery(montgomery_operation::from_montgomery, L, a, nullptr, q, q_inverse, a, base_limbs);
}

void karatsuba_ifma_plus_minus_one_lanes(int L, const uint64_t* a, const uint64_t* q, const uint64_t* q_inverse,
                                         uint8_t& one, uint8_t& minus_one)
{
    uint64_t masks[2];
    run_montgomery(montgomery_operation::plus_minus_one, L, a, nullptr, q, q_inverse, masks, KARATSUBA_BASE_LIMBS);
    one = static_cast<uint8_t>(masks[0]);
    minus_one = static_cast<uint8_t>(masks[1]);
}

#endif

karatsuba_workspace::karatsuba_workspace() = default;

// `words` points into the region and owns nothing itself.
karatsuba_workspace::~karatsuba_workspace() { release_mapped_storage(region); }

bool ready_karatsuba_workspace(karatsuba_workspace& workspace, size_t vectors)
{
    constexpr size_t VECTOR_BYTES = 64;
    if (workspace.vectors >= vectors)
        return true;
    const bool mapped = reserve_mapped_storage(workspace.region, vectors * VECTOR_BYTES);
    // Taken again from the region after each reservation. On failure the null pointer and zero
    // count go together, so the size check keeps the vector path away from the storage.
    workspace.words = mapped ? static_cast<uint64_t*>(workspace.region.base) : nullptr;
    // Counts what the region really holds, which may exceed the request and spare a later, larger
    // one.
    workspace.vectors = mapped ? workspace.region.bytes / VECTOR_BYTES : 0;
    return mapped;
}
