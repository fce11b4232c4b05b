// The routines built on GMP for candidates above 10 words.  Up to
// GMP_POWM_MIN_WORDS words: GMP's low-level squaring and products (mpn_sqr,
// mpn_mul_n: Karatsuba and Toom above their thresholds) with a word-by-word
// Montgomery reduction of our own and the base-2 ladder, whose set bits cost
// a doubling instead of a product.  From there on GMP's own mpz_powm, whose
// subquadratic reduction outruns the quadratic one here.  The kernel table
// (fast/engine_table.cpp) puts the IFMA kernels ahead of them where the
// processor has them.
#include "fast/gmp_engine.h"

#include "fast/engine_scratch.h"

static_assert(GMP_LIMB_BITS == 64 && GMP_NAIL_BITS == 0, "a GMP limb must be one 64-bit word");

// For p = 2 the candidate q = m 2^(e+2) + 1 is 1 modulo 2^(64d) with
// d = floor((e + 2)/64) words, so -q^-1 = -1 modulo 2^(64d): a Montgomery
// digit of d words finds its quotient u = -t mod 2^(64d) without a product,
// and u q = u + u H 2^(64d) needs only the two words or so of
// H = (q - 1)/2^(64d) = m 2^((e+2) mod 64).  The radix is R = 2^(64dk) for
// the k = ceil(n/d) digits (two above 10 words): about 4n word products per
// reduction where the general one takes n^2.

gmp_scratch::gmp_scratch()
{
    mpz_init2(powm_x, 64 * PASS_WORD_CAPACITY);
    mpz_init2(powm_y, 64 * PASS_WORD_CAPACITY);
    mpz_init2(powm_sum, 64 * PASS_WORD_CAPACITY);
    install_gmp_arena_functions();
}

gmp_scratch::~gmp_scratch()
{
    mpz_clear(powm_x);
    mpz_clear(powm_y);
    mpz_clear(powm_sum);
    gmp_arena_release(arena);
}

bool ready_gmp_scratch(gmp_scratch& scratch, int32_t words)
{
    const size_t bytes = gmp_scratch_bytes(words);
    return scratch.arena.capacity >= bytes || gmp_arena_reserve(scratch.arena, bytes);
}

namespace {

int32_t significant_words(const mp_limb_t* a, int32_t n)
{
    while (n > 0 && a[n - 1] == 0)
        n--;
    return n;
}

// out[0..n-1] <- t R^-1 mod q in [0, 2q), for t[0..2n-1] < qR.  Row i adds
// u q 2^(64i), clearing word i, and parks its carry there; the parked carries
// belong to words n to 2n - 1 and are added at the end.  n^2 + n products.
void reduce(gmp_scratch& s, mp_limb_t* t, int32_t n, mp_limb_t* out)
{
    for (int32_t i = 0; i < n; i++)
        t[i] = mpn_addmul_1(t + i, s.q, n, t[i] * s.q_inverse);
    mpn_add_n(out, t + n, t, n);  // (t + U q)/R < 2q < R: no carry out
}

// out[0..n-1] <- t R^-1 mod q in [0, 2q) for p = 2, R = 2^(64dk), for
// t[0..2n-1] < qR; t is read up to word dk + n, zero above 2n.  Digit j:
// t_j + u = c 2^(64d) (c = 1 unless t_j = 0), then u H joins the words
// above.
void reduce_by_digits(gmp_scratch& s, mp_limb_t* t, int32_t n, mp_limb_t* out)
{
    const int32_t d = s.digit_words, length = d * s.digit_count + n + 1;
    mpn_zero(t + 2 * n, length - 2 * n);
    for (int32_t j = 0; j < s.digit_count; j++) {
        const mp_limb_t carry = mpn_neg(s.digit_quotient, t + j * d, d);
        mpn_mul(s.digit_product, s.digit_quotient, d, s.q + d, s.high_words);  // d >= high_words
        mp_limb_t* rest = t + (j + 1) * d;
        const int32_t rest_words = length - (j + 1) * d;  // >= n + 1 >= d + high_words
        mpn_add(rest, rest, rest_words, s.digit_product, d + s.high_words);
        mpn_add_1(rest, rest, rest_words, carry);
    }
    mpn_copyi(out, t + d * s.digit_count, n);  // (t + U q)/R < 2q < 2^(64n)
}

void reduce_product(gmp_scratch& s, mp_limb_t* t, int32_t n, mp_limb_t* out)
{
    if (s.digit_words > 0)
        reduce_by_digits(s, t, n, out);
    else
        reduce(s, t, n, out);
}

void square(gmp_scratch& s, mp_limb_t* a, int32_t n)
{
    mpn_sqr(s.wide, a, n);
    reduce_product(s, s.wide, n, a);
}

void multiply(gmp_scratch& s, mp_limb_t* a, const mp_limb_t* b, int32_t n)
{
    mpn_mul_n(s.wide, a, b, n);
    reduce_product(s, s.wide, n, a);
}

// a <- 2a mod q in [0, 2q), for a < 2q (4q < R, so 2a fits n words).
void double_power(gmp_scratch& s, mp_limb_t* a, int32_t n)
{
    mpn_lshift(a, a, n, 1);
    if (mpn_cmp(a, s.twice_q, n) >= 0)
        mpn_sub_n(a, a, s.twice_q, n);
}

void reduce_fully(const gmp_scratch& s, mp_limb_t* a, int32_t n)
{
    if (mpn_cmp(a, s.q, n) >= 0)
        mpn_sub_n(a, a, s.q, n);
}

}  // namespace

divisor_verdict decide_by_mpn_ladder(const pass_words& pass, gmp_scratch& s, int64_t m, int32_t n)
{
    const gmp_arena_scope scratch(s.arena);
    build_candidate_words(pass, m, s.q);
    const int32_t q_words = significant_words(s.q, n);
    mpn_lshift(s.twice_q, s.q, n, 1);
    s.q_inverse = negated_word_inverse(s.q[0]);

    // The digits of the reduction: words of 64 bits, or for p = 2 the low
    // words of q that are 1, 0, ..., 0.
    s.digit_words = 0;
    int32_t radix_words = n;
    if (pass.prime == 2 && 2 * ((pass.exponent + 2) / 64) >= q_words) {
        s.digit_words = (pass.exponent + 2) / 64;
        s.digit_count = (n + s.digit_words - 1) / s.digit_words;
        s.high_words = q_words - s.digit_words;
        radix_words = s.digit_words * s.digit_count;
    }

    // R mod q by a division of R by the significant words of q.
    mpn_zero(s.wide, radix_words);
    s.wide[radix_words] = 1;
    mpn_zero(s.one, n);
    mpn_tdiv_qr(s.quotient, s.one, 0, s.wide, radix_words + 1, s.q, q_words);
    mpn_sub_n(s.minus_one, s.q, s.one, n);

    mpn_copyi(s.power, s.one, n);
    double_power(s, s.power, n);  // 2 in Montgomery form
    for (int32_t bit = pass.exponent_bit_count - 2; bit >= 0; bit--) {
        square(s, s.power, n);
        if (exponent_bit(pass, bit))
            double_power(s, s.power, n);
    }
    mpn_copyi(s.base, s.power, n);
    reduce_fully(s, s.base, n);
    const bool x_one = mpn_cmp(s.base, s.one, n) == 0;
    const bool x_minus_one = mpn_cmp(s.base, s.minus_one, n) == 0;

    for_prime_bits_below_top(pass, [&](bool set) {
        square(s, s.power, n);
        if (set)
            multiply(s, s.power, s.base, n);
    });
    reduce_fully(s, s.power, n);
    return verdict_from_powers(x_one, x_minus_one, mpn_cmp(s.power, s.one, n) == 0,
                               mpn_cmp(s.power, s.minus_one, n) == 0);
}

divisor_verdict decide_by_mpz_powm(const pass_words& pass, gmp_scratch& s, int64_t m, int32_t n)
{
    const gmp_arena_scope scratch(s.arena);
    build_candidate_words(pass, m, s.q);
    mpz_t modulus, exponent_view;
    mpz_roinit_n(modulus, s.q, significant_words(s.q, n));
    mpz_roinit_n(exponent_view, pass.exponent_words, (pass.exponent_bit_count + 63) / 64);
    mpz_set_ui(s.powm_y, 2);
    mpz_powm(s.powm_x, s.powm_y, exponent_view, modulus);
    const bool x_one = mpz_cmp_ui(s.powm_x, 1) == 0;
    mpz_add_ui(s.powm_sum, s.powm_x, 1);
    const bool x_minus_one = mpz_cmp(s.powm_sum, modulus) == 0;
    mpz_powm_ui(s.powm_y, s.powm_x, static_cast<unsigned long>(pass.prime), modulus);
    mpz_add_ui(s.powm_sum, s.powm_y, 1);
    return verdict_from_powers(x_one, x_minus_one, mpz_cmp_ui(s.powm_y, 1) == 0,
                               mpz_cmp(s.powm_sum, modulus) == 0);
}

int32_t decide_mpn_ladder_run(const pass_words& pass, engine_scratch& scratch, int32_t words,
                              const int64_t* half_multipliers, int32_t count, uint8_t* verdicts)
{
    for (int32_t i = 0; i < count; i++)
        verdicts[i] = decide_by_mpn_ladder(pass, scratch.gmp, half_multipliers[i], words);
    return count;
}

void decide_each_by_mpz_powm(const pass_words& pass, gmp_scratch& scratch, int32_t words,
                             const int64_t* half_multipliers, int32_t count, uint8_t* verdicts)
{
    for (int32_t i = 0; i < count; i++)
        verdicts[i] = decide_by_mpz_powm(pass, scratch, half_multipliers[i], words);
}

int32_t decide_mpz_powm_run(const pass_words& pass, engine_scratch& scratch, int32_t words,
                            const int64_t* half_multipliers, int32_t count, uint8_t* verdicts)
{
    decide_each_by_mpz_powm(pass, scratch.gmp, words, half_multipliers, count, verdicts);
    return count;
}
