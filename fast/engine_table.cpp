// The ordered list of engines: the fast scan gives a pass to the first one
// that accepts it, and leaves it to the reference scan when none does.
#include "fast/engine_table.h"

#include "fast/multiword_engine.h"
#include "fast/word64_engine.h"
#if defined(TOLVANE_HAVE_GMP)
#include "fast/gmp_engine.h"
#endif

const pass_engine* const PASS_ENGINES[] = {
    &word64_engine,
    &multiword_engine,  // 2 to 10 words
#if defined(TOLVANE_HAVE_GMP)
    &gmp_engine,  // everything else, the small candidates on the fixed kernels
#endif
};

const int32_t PASS_ENGINE_COUNT = sizeof PASS_ENGINES / sizeof PASS_ENGINES[0];

const pass_engine* engine_for_pass(const pass_words& pass)
{
    for (int32_t i = 0; i < PASS_ENGINE_COUNT; i++)
        if (PASS_ENGINES[i]->accepts_pass(pass))
            return PASS_ENGINES[i];
    return nullptr;
}
