// The engines under test and the running of one batch; see engine_harness.h.
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "engine_setup.h"
#include "fast/fixed_kernel_engine.h"
#include "fast/pass_words.h"
#include "fast/wide_ifma_engine.h"
#include "fast/engine_table.h"
#ifdef TOLVANE_HAVE_GMP
#include "fast/gmp_engine.h"
#endif
#include "modular_oracle.h"
#include "pass_setup.h"
#include "state/search_state.h"
#include "test_support.h"

namespace harness {

namespace {

// The reference decide_candidate as an engine: each candidate of the pass
// set up in the search state, trimmed as the block scan trims it, decided
// alone.
bool reference_accepts_pass(const pass_words&) { return true; }

void reference_decide(const pass_words&, engine_scratch&, const int64_t* half_multipliers, int32_t count,
                      uint8_t* verdicts)
{
    oracle::big step_value, q;
    limbs_to_mpz(step_value, step, pass_limb_count);
    for (int32_t i = 0; i < count; i++) {
        mpz_mul_ui(q, step_value, static_cast<unsigned long>(half_multipliers[i]));
        mpz_add_ui(q, q, 1);
        oracle::load_modulus(q, pass_limb_count);
        half_multiplier = half_multipliers[i];
        verdicts[i] = reference_verdict_of_modulus();
        limb_count = pass_limb_count;
    }
}

const pass_engine reference_engine = {"reference", reference_accepts_pass, reference_decide};

#ifdef TOLVANE_HAVE_GMP
// The GMP engine's two ways above the fixed kernels, each made to decide
// every candidate at its own word count, so that both meet hits (and x = +-1)
// at every size and for p = 2: the ladder with the reduction by digits at
// six words, where the high part of 7 2^320 + 1 has two words, and mpz_powm
// on the silent rows the engine gives it only from 76 words on.
template <divisor_verdict (*decide_one)(const pass_words&, gmp_scratch&, int64_t, int32_t)>
void decide_each_at_its_words(const pass_words& pass, engine_scratch& scratch, const int64_t* half_multipliers,
                              int32_t count, uint8_t* verdicts)
{
    uint64_t q[CANDIDATE_BUFFER_WORDS];
    for (int32_t i = 0; i < count; i++) {
        const int64_t m = half_multipliers[i];
        verdicts[i] = is_number_one(m) ? VERDICT_NONE
                                       : decide_one(pass, scratch.gmp, m, build_candidate_words(pass, m, q));
    }
}

bool takes_every_pass(const pass_words&) { return true; }

const pass_engine mpn_ladder_engine = {"mpn ladder", takes_every_pass,
                                       decide_each_at_its_words<decide_by_mpn_ladder>};
const pass_engine mpz_powm_engine = {"mpz_powm", takes_every_pass, decide_each_at_its_words<decide_by_mpz_powm>};
#endif

}  // namespace

const engine_under_test ENGINES_UNDER_TEST[] = {
    {"reference", &reference_engine, fixed_kernels::processor, 24},
    {"word64", &word64_engine, fixed_kernels::processor, 0},
    {"word64, scalar", &word64_engine, fixed_kernels::scalar, 0},
    {"multiword", &fixed_kernel_engine, fixed_kernels::processor, 0},
    {"multiword, scalar kernels", &fixed_kernel_engine, fixed_kernels::scalar, 0},
    {"multiword, generic kernels", &fixed_kernel_engine, fixed_kernels::generic, 0},
#ifdef TOLVANE_HAVE_GMP
    {"gmp", &gmp_engine, fixed_kernels::processor, 0},
    {"gmp, without IFMA (the mpn ladder above 10 words)", &gmp_engine, fixed_kernels::scalar, 0},
    {"gmp, mpn ladder at every size", &mpn_ladder_engine, fixed_kernels::processor, 0},
    {"gmp, mpz_powm at every size", &mpz_powm_engine, fixed_kernels::processor, 0},
#endif
};

const int32_t ENGINE_UNDER_TEST_COUNT = sizeof ENGINES_UNDER_TEST / sizeof ENGINES_UNDER_TEST[0];

int32_t candidate_bits(int32_t p, int32_t e, int64_t m)
{
    oracle::big q;
    oracle::candidate_value(q, p, e, m);
    return static_cast<int32_t>(mpz_sizeinbase(q, 2));
}

int32_t candidate_words(int32_t p, int32_t e, int64_t m)
{
    const int32_t words = (candidate_bits(p, e, m) + 2 + 63) / 64;
    return words < 2 ? 2 : words;
}

divisor_verdict oracle_verdict(int32_t p, int32_t e, int64_t m)
{
    static std::map<std::tuple<int32_t, int32_t, int64_t>, divisor_verdict> known;
    const auto key = std::make_tuple(p, e, m);
    const auto found = known.find(key);
    if (found != known.end())
        return found->second;
    const divisor_verdict verdict = gmp_verdict(p, e, m);
    known[key] = verdict;
    return verdict;
}

const char* verdict_name(uint8_t verdict)
{
    switch (verdict) {
    case VERDICT_NONE: return "none";
    case VERDICT_PLUS: return "plus";
    case VERDICT_MINUS: return "minus";
    }
    return "not a verdict";
}

bool run_batch(const engine_under_test& under_test, int32_t p, int32_t e, const std::vector<int64_t>& batch,
               std::vector<uint8_t>& verdicts)
{
    const int64_t first = batch.front(), last = batch.back();
    if (under_test.largest_words > 0 && candidate_words(p, e, last) > under_test.largest_words)
        return false;
    set_up_pass(p, e, first, last);
    static pass_words pass;
    pass = current_pass_words();
    if (under_test.kernels != fixed_kernels::processor)
        pass.use_ifma = false;
    if (under_test.kernels == fixed_kernels::generic)
        pass.use_bmi2 = false;
    if (!under_test.engine->accepts_pass(pass))
        return false;
    // Not a verdict: a lane left unwritten shows, and so does a write past
    // the batch into the guard slots after it.
    constexpr uint8_t MARKER = 0xEE;
    constexpr size_t GUARD = 16;
    std::vector<int64_t> half_multipliers(batch);
    half_multipliers.resize(batch.size() + GUARD, batch.back());
    verdicts.assign(batch.size() + GUARD, MARKER);
    under_test.engine->decide(pass, test_engine_scratch(), half_multipliers.data(),
                              static_cast<int32_t>(batch.size()), verdicts.data());
    for (size_t i = batch.size(); i < verdicts.size(); i++)
        EXPECT_EQ(verdicts[i], MARKER) << under_test.name << " wrote past a batch of " << batch.size();
    verdicts.resize(batch.size());
    return true;
}

std::vector<std::vector<int64_t>> windows_around(int64_t m_hit, int32_t words)
{
    std::vector<std::vector<int64_t>> windows;
    auto add = [&](int64_t start, int32_t length) {
        std::vector<int64_t> w;
        for (int64_t m = start; m < start + length; m++)
            w.push_back(m);
        windows.push_back(w);
    };
    // The hit alone and after its predecessor, so that a batch below 2^64
    // or of one word count holds it even when its successor does not fit.
    add(m_hit, 1);
    if (words > WIDE_IFMA_MAX_WORDS) {
        // Above, where a test costs a tenth of a second or more, only the
        // Karatsuba IFMA kernels' groups: windows of 8 with the hit at each
        // position, one group each (in the slower sanitizer build the first
        // and the last), and one of 9 with the hit in the tail.
        if (m_hit > 8) {
            for (int64_t start = m_hit - 7; start <= m_hit; start++)
#ifdef TOLVANE_SANITIZE_BUILD
                if (start == m_hit - 7 || start == m_hit)
#endif
                    add(start, 8);
            add(m_hit - 8, 9);
        }
        return windows;
    }
    if (m_hit > 0)
        add(m_hit - 1, 2);
    if (words <= 5) {
        // Lengths 11 and 9: two groups of four lanes and a tail of three, or
        // four pairs and a tail of one, or one group of eight and a part.
        for (int64_t start = m_hit > 10 ? m_hit - 10 : 0; start <= m_hit; start++) {
            add(start, 11);
            if (m_hit - start < 9)
                add(start, 9);
        }
        if (words <= 3)
            for (int64_t start = m_hit > 64 ? m_hit - 64 : 0; start <= m_hit; start++)
                add(start, 65);
    } else {
        add(m_hit > 0 ? m_hit - 1 : 0, 3);
        add(m_hit > 2 ? m_hit - 2 : 0, 3);
    }
    if (words >= WIDE_IFMA_MIN_WORDS && words <= WIDE_IFMA_MAX_WORDS && m_hit > 8) {
        // Windows of 9 with the hit at each position: every lane of a group
        // of eight on the wide IFMA kernels, and the tail after it; and one
        // of 17 with the hit in the first lane of the second group.  The
        // slower sanitizer build, whose checks see the kernels' memory
        // whatever lane holds the hit, takes the first lane, the last and
        // the tail.
        for (int64_t start = m_hit - 8; start <= m_hit; start++)
#ifdef TOLVANE_SANITIZE_BUILD
            if (start == m_hit - 8 || start == m_hit - 7 || start == m_hit)
#endif
                add(start, 9);
        add(m_hit - 8, 17);
    }
    return windows;
}

}  // namespace harness
