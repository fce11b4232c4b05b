// The mutable state of the engines for one worker: whatever an engine writes
// while it decides a batch (the 64-bit and fixed-kernel engines keep theirs
// on the stack; the GMP engine its buffers, mpz results and arena).
#pragma once

#include <cstddef>

#include "fast/pass_words.h"

#if defined(TOLVANE_HAVE_GMP)
#include "fast/gmp_engine.h"
#include "fast/karatsuba_ifma_engine.h"
#include "fast/p2_ifma_engine.h"
#endif

struct engine_scratch {
#if defined(TOLVANE_HAVE_GMP)
    gmp_scratch gmp;
#endif
};

#if defined(TOLVANE_HAVE_GMP) && defined(__x86_64__)
// The vectors the IFMA kernels above the wide ones need for the pass's
// largest candidate, and so for all of them; none where they do not run.
inline size_t ifma_workspace_vectors(const pass_words& pass)
{
    const int32_t words = largest_candidate_words(pass);
    if (karatsuba_ifma_takes(pass, words))
        return karatsuba_ifma_workspace_vectors(words);
    return p2_ifma_takes(pass, words) ? p2_ifma_workspace_vectors(words) : 0;
}
#endif

// The bytes ready_engine_scratch reserves for the pass (at most; GMP
// touches them only as it needs them).
inline size_t engine_scratch_bytes([[maybe_unused]] const pass_words& pass)
{
#if defined(TOLVANE_HAVE_GMP) && defined(__x86_64__)
    return gmp_scratch_bytes(largest_candidate_words(pass)) + 64 * ifma_workspace_vectors(pass);
#elif defined(TOLVANE_HAVE_GMP)
    return gmp_scratch_bytes(largest_candidate_words(pass));
#else
    return 0;
#endif
}

// Readies the scratch for every candidate of the pass (the GMP arena and
// the IFMA kernels' vectors reserved, or grown, for the largest); outside
// any search loop.  False when the memory cannot be had.
inline bool ready_engine_scratch([[maybe_unused]] engine_scratch& scratch,
                                 [[maybe_unused]] const pass_words& pass)
{
#if defined(TOLVANE_HAVE_GMP) && defined(__x86_64__)
    return ready_gmp_scratch(scratch.gmp, largest_candidate_words(pass)) &&
           ready_karatsuba_workspace(scratch.gmp.karatsuba, ifma_workspace_vectors(pass));
#elif defined(TOLVANE_HAVE_GMP)
    return ready_gmp_scratch(scratch.gmp, largest_candidate_words(pass));
#else
    return true;
#endif
}
