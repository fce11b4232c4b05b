// The scan of one pass, by the engine that suits its candidates.
#pragma once

#include <cstdint>

// Walks the current pass; the reference block scan unless a faster engine
// of identical output is built in and takes the pass.
void scan_pass(int64_t report_interval);
