// The mutable state of the engines for one worker: whatever an engine writes
// while it decides a batch (the 64-bit and fixed-kernel engines keep theirs
// on the stack; the GMP engine its buffers, mpz results and arena).
#pragma once

#if defined(TOLVANE_HAVE_GMP)
#include "fast/gmp_engine.h"
#endif

struct engine_scratch {
#if defined(TOLVANE_HAVE_GMP)
    gmp_scratch gmp;
#endif
};
