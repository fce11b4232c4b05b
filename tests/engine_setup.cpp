// The engines' view of the current pass for the tests; see engine_setup.h.
#include "engine_setup.h"

#include <algorithm>

namespace {
pass_words test_pass;
engine_scratch test_scratch;
}  // namespace

pass_words& current_pass_words()
{
    load_pass_words(test_pass);
    return test_pass;
}

engine_scratch& test_engine_scratch()
{
#if defined(TOLVANE_HAVE_GMP)
    // GMP's arena and the IFMA kernels' vectors for the largest candidate,
    // as a worker's before the largest pass, so that the benchmarks time no
    // allocation either.
    static const bool reserved = ready_gmp_scratch(test_scratch.gmp, PASS_WORD_CAPACITY);
    (void)reserved;
#if defined(__x86_64__)
    static const bool vectors_reserved =
        ready_karatsuba_workspace(test_scratch.gmp.karatsuba,
                                  std::max(karatsuba_ifma_workspace_vectors(PASS_WORD_CAPACITY),
                                           p2_ifma_workspace_vectors(PASS_WORD_CAPACITY)));
    (void)vectors_reserved;
#endif
#endif
    return test_scratch;
}

bool engine_accepts_current_pass(const pass_engine& engine)
{
    return engine.accepts_pass(current_pass_words());
}

void engine_decide(const pass_engine& engine, const int64_t* ms, int32_t count, uint8_t* verdicts)
{
    engine.decide(current_pass_words(), test_engine_scratch(), ms, count, verdicts);
}
