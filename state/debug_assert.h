// Debug-only precondition checks: compiled out in Release builds so that the
// search keeps no error path.
#pragma once

#ifdef NDEBUG
#define TOLVANE_ASSERT(condition) ((void)0)
#else
#include <cassert>
#define TOLVANE_ASSERT(condition) assert(condition)
#endif
