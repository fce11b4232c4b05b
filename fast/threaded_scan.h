// The fast scan of a pass with several workers, each on a thread of its own
// with its own scan_worker (the crew, fast/scan_crew.h), and the output of
// the one-worker scan byte for byte: the workers decide contiguous
// stretches of the pass, and the calling thread writes their result lines
// and the status lines strictly in the order of m.
#pragma once

#include <cstdint>

#include "fast/fast_scan.h"
#include "fast/pass_words.h"

// Walks the current pass, whose words are `words`, with the running crew,
// as fast_scan_pass does with one worker (and its groups: tests set them).
fast_scan_result threaded_scan_pass(const pass_words& words, int64_t report_interval,
                                    int32_t group = ENGINE_GROUP_SIZE);
