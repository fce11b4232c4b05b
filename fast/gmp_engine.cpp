// The engine for candidates above 10 words, built on GMP.  Up to
// GMP_POWM_MIN_WORDS words: GMP's low-level squaring and products (mpn_sqr,
// mpn_mul_n: Karatsuba and Toom above their thresholds) with a word-by-word
// Montgomery reduction of our own and the base-2 ladder, whose set bits cost
// a doubling instead of a product.  From there on GMP's own mpz_powm, whose
// subquadratic reduction outruns the quadratic one here.  Smaller candidates
// of the same pass go to the fixed kernels.
#include <gmp.h>

#include <cstring>

#include "fast/multiword_engine.h"
#include "fast/multiword_kernels.h"
#include "state/search_state.h"

static_assert(GMP_LIMB_BITS == 64 && GMP_NAIL_BITS == 0, "a GMP limb must be one 64-bit word");

namespace {

// The candidate under test and its Montgomery constants, R = 2^(64n).
mp_limb_t q[PASS_WORD_CAPACITY + 2];
mp_limb_t twice_q[PASS_WORD_CAPACITY + 2];
mp_limb_t one[PASS_WORD_CAPACITY + 2];        // R mod q
mp_limb_t minus_one[PASS_WORD_CAPACITY + 2];  // q - (R mod q)
mp_limb_t power[PASS_WORD_CAPACITY + 2];      // the running power, in [0, 2q)
mp_limb_t base[PASS_WORD_CAPACITY + 2];       // x, fully reduced
mp_limb_t wide[3 * PASS_WORD_CAPACITY + 8];   // products and R itself
mp_limb_t quotient[PASS_WORD_CAPACITY + 4];
mp_limb_t q_inverse;  // -q^-1 mod 2^64

// For p = 2 the candidate q = m 2^(e+2) + 1 is 1 modulo 2^(64d) with
// d = floor((e + 2)/64) words, so -q^-1 = -1 modulo 2^(64d): a Montgomery
// digit of d words finds its quotient u = -t mod 2^(64d) without a product,
// and u q = u + u H 2^(64d) needs only the two words or so of
// H = (q - 1)/2^(64d) = m 2^((e+2) mod 64).  The radix is R = 2^(64dk) for
// the k = ceil(n/d) digits (two above 10 words): about 4n word products per
// reduction where the general one takes n^2.
int32_t digit_words;  // d; 0 when the general reduction is used
int32_t digit_count;  // k
int32_t high_words;   // words of H
mp_limb_t digit_quotient[PASS_WORD_CAPACITY + 2];
mp_limb_t digit_product[2 * PASS_WORD_CAPACITY + 4];

// The results of mpz_powm, sized at start-up for the largest candidate so
// that no pass allocates them or lets them grow.
mpz_t powm_x, powm_y, powm_sum;

bool set_up_powm_results()
{
    mpz_init2(powm_x, 64 * PASS_WORD_CAPACITY);
    mpz_init2(powm_y, 64 * PASS_WORD_CAPACITY);
    mpz_init2(powm_sum, 64 * PASS_WORD_CAPACITY);
    return true;
}

const bool powm_results_ready = set_up_powm_results();

// mpz_powm takes its scratch (the window table, products) from GMP's
// allocator once it is too large for the stack, from about 76 words on.
// During the call that allocator is pointed at this fixed arena, handed out
// from the bottom and emptied after the call, so that the search allocates
// nothing; a call that needed more would fall back to GMP's own functions.
constexpr size_t POWM_ARENA_BYTES = size_t{48} << 20;
alignas(64) unsigned char powm_arena[POWM_ARENA_BYTES];
size_t powm_arena_used;
void* (*gmp_allocate)(size_t);
void* (*gmp_reallocate)(void*, size_t, size_t);
void (*gmp_free)(void*, size_t);

bool in_arena(const void* block)
{
    const unsigned char* b = static_cast<const unsigned char*>(block);
    return b >= powm_arena && b < powm_arena + POWM_ARENA_BYTES;
}

void* arena_allocate(size_t size)
{
    const size_t rounded = (size + 63) & ~size_t{63};
    if (rounded > POWM_ARENA_BYTES - powm_arena_used)
        return gmp_allocate(size);
    void* block = powm_arena + powm_arena_used;
    powm_arena_used += rounded;
    return block;
}

void* arena_reallocate(void* block, size_t old_size, size_t new_size)
{
    if (!in_arena(block))
        return gmp_reallocate(block, old_size, new_size);
    void* moved = arena_allocate(new_size);
    std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
    return moved;
}

void arena_free(void* block, size_t size)
{
    if (!in_arena(block))
        gmp_free(block, size);
}

int32_t significant_words(const mp_limb_t* a, int32_t n)
{
    while (n > 0 && a[n - 1] == 0)
        n--;
    return n;
}

// out[0..n-1] <- t R^-1 mod q in [0, 2q), for t[0..2n-1] < qR.  Row i adds
// u q 2^(64i), clearing word i, and parks its carry there; the parked carries
// belong to words n to 2n - 1 and are added at the end.  n^2 + n products.
void reduce(mp_limb_t* t, int32_t n, mp_limb_t* out)
{
    for (int32_t i = 0; i < n; i++)
        t[i] = mpn_addmul_1(t + i, q, n, t[i] * q_inverse);
    mpn_add_n(out, t + n, t, n);  // (t + U q)/R < 2q < R: no carry out
}

// out[0..n-1] <- t R^-1 mod q in [0, 2q) for p = 2, R = 2^(64dk), for
// t[0..2n-1] < qR; t is read up to word dk + n, zero above 2n.  Digit j:
// t_j + u = c 2^(64d) (c = 1 unless t_j = 0), then u H joins the words
// above.
void reduce_by_digits(mp_limb_t* t, int32_t n, mp_limb_t* out)
{
    const int32_t d = digit_words, length = d * digit_count + n + 1;
    mpn_zero(t + 2 * n, length - 2 * n);
    for (int32_t j = 0; j < digit_count; j++) {
        const mp_limb_t carry = mpn_neg(digit_quotient, t + j * d, d);
        mpn_mul(digit_product, digit_quotient, d, q + d, high_words);  // d >= high_words
        mp_limb_t* rest = t + (j + 1) * d;
        const int32_t rest_words = length - (j + 1) * d;  // >= n + 1 >= d + high_words
        mpn_add(rest, rest, rest_words, digit_product, d + high_words);
        mpn_add_1(rest, rest, rest_words, carry);
    }
    mpn_copyi(out, t + d * digit_count, n);  // (t + U q)/R < 2q < 2^(64n)
}

void reduce_product(mp_limb_t* t, int32_t n, mp_limb_t* out)
{
    if (digit_words > 0)
        reduce_by_digits(t, n, out);
    else
        reduce(t, n, out);
}

void square(mp_limb_t* a, int32_t n)
{
    mpn_sqr(wide, a, n);
    reduce_product(wide, n, a);
}

void multiply(mp_limb_t* a, const mp_limb_t* b, int32_t n)
{
    mpn_mul_n(wide, a, b, n);
    reduce_product(wide, n, a);
}

// a <- 2a mod q in [0, 2q), for a < 2q (4q < R, so 2a fits n words).
void double_power(mp_limb_t* a, int32_t n)
{
    mpn_lshift(a, a, n, 1);
    if (mpn_cmp(a, twice_q, n) >= 0)
        mpn_sub_n(a, a, twice_q, n);
}

void reduce_fully(mp_limb_t* a, int32_t n)
{
    if (mpn_cmp(a, q, n) >= 0)
        mpn_sub_n(a, a, q, n);
}

uint8_t verdict_of(bool x_one, bool x_minus_one, bool y_one, bool y_minus_one)
{
    if (y_minus_one && !x_minus_one)
        return VERDICT_PLUS;
    if (y_one && !x_one)
        return VERDICT_MINUS;
    return VERDICT_NONE;
}

}  // namespace

uint8_t decide_by_mpn_ladder(int64_t m, int32_t n)
{
    build_candidate_words(m, q);
    const int32_t q_words = significant_words(q, n);
    mpn_lshift(twice_q, q, n, 1);
    q_inverse = multiword::negated_inverse(q[0]);

    // The digits of the reduction: words of 64 bits, or for p = 2 the low
    // words of q that are 1, 0, ..., 0.
    digit_words = 0;
    int32_t radix_words = n;
    if (prime == 2 && 2 * ((exponent + 2) / 64) >= q_words) {
        digit_words = (exponent + 2) / 64;
        digit_count = (n + digit_words - 1) / digit_words;
        high_words = q_words - digit_words;
        radix_words = digit_words * digit_count;
    }

    // R mod q by a division of R by the significant words of q.
    mpn_zero(wide, radix_words);
    wide[radix_words] = 1;
    mpn_zero(one, n);
    mpn_tdiv_qr(quotient, one, 0, wide, radix_words + 1, q, q_words);
    mpn_sub_n(minus_one, q, one, n);

    mpn_copyi(power, one, n);
    double_power(power, n);  // 2 in Montgomery form
    for (int32_t bit = pass_exponent_bit_count - 2; bit >= 0; bit--) {
        square(power, n);
        if (pass_exponent_bit(bit))
            double_power(power, n);
    }
    mpn_copyi(base, power, n);
    reduce_fully(base, n);
    const bool x_one = mpn_cmp(base, one, n) == 0;
    const bool x_minus_one = mpn_cmp(base, minus_one, n) == 0;

    const uint32_t p = static_cast<uint32_t>(prime);
    for (int32_t bit = 30 - __builtin_clz(p); bit >= 0; bit--) {
        square(power, n);
        if ((p >> bit) & 1)
            multiply(power, base, n);
    }
    reduce_fully(power, n);
    return verdict_of(x_one, x_minus_one, mpn_cmp(power, one, n) == 0,
                      mpn_cmp(power, minus_one, n) == 0);
}

uint8_t decide_by_mpz_powm(int64_t m, int32_t n)
{
    build_candidate_words(m, q);
    mpz_t modulus, exponent_view;
    mpz_roinit_n(modulus, q, significant_words(q, n));
    mpz_roinit_n(exponent_view, pass_exponent_words, (pass_exponent_bit_count + 63) / 64);
    mp_get_memory_functions(&gmp_allocate, &gmp_reallocate, &gmp_free);
    mp_set_memory_functions(arena_allocate, arena_reallocate, arena_free);
    powm_arena_used = 0;
    mpz_set_ui(powm_y, 2);
    mpz_powm(powm_x, powm_y, exponent_view, modulus);
    const bool x_one = mpz_cmp_ui(powm_x, 1) == 0;
    mpz_add_ui(powm_sum, powm_x, 1);
    const bool x_minus_one = mpz_cmp(powm_sum, modulus) == 0;
    mpz_powm_ui(powm_y, powm_x, static_cast<unsigned long>(prime), modulus);
    mpz_add_ui(powm_sum, powm_y, 1);
    mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_free);
    return verdict_of(x_one, x_minus_one, mpz_cmp_ui(powm_y, 1) == 0,
                      mpz_cmp(powm_sum, modulus) == 0);
}

namespace {

void decide_run(int32_t words, const int64_t* half_multipliers, int32_t count,
                uint8_t* verdicts)
{
    if (words <= FIXED_KERNEL_MAX_WORDS) {
        decide_fixed_words(words, half_multipliers, count, verdicts);
        return;
    }
    // For p = 2 the ladder's reduction is linear, and it stays ahead at
    // every size.
    const bool ladder = words < GMP_POWM_MIN_WORDS || prime == 2;
    for (int32_t i = 0; i < count; i++)
        verdicts[i] = ladder ? decide_by_mpn_ladder(half_multipliers[i], words)
                             : decide_by_mpz_powm(half_multipliers[i], words);
}

bool gmp_accepts_pass() { return true; }

void gmp_begin_pass()
{
    TOLVANE_ASSERT(powm_results_ready);
    load_multiword_pass();
}

void gmp_decide(const int64_t* half_multipliers, int32_t count, uint8_t* verdicts)
{
    decide_by_word_count(half_multipliers, count, verdicts, decide_run);
}

}  // namespace

const pass_engine gmp_engine = {"gmp", gmp_accepts_pass, gmp_begin_pass, gmp_decide};
