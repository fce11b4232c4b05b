// The ordered list of engines: the fast scan gives a pass to the first one
// that accepts it, and leaves it to the reference scan when none does.
#include "fast/engine_table.h"

#include "fast/multiword_engine.h"
#include "fast/word64_engine.h"

const pass_engine* const PASS_ENGINES[] = {
    &word64_engine,
    &multiword_engine,  // 2 to 10 words
#ifdef TOLVANE_HAVE_GMP
    &gmp_engine,  // everything else, the small candidates on the fixed kernels
#endif
};

const int32_t PASS_ENGINE_COUNT = sizeof PASS_ENGINES / sizeof PASS_ENGINES[0];
