// The --version text: the project version and git commit of the build
// (tolvane_version.h, generated at build time), then the engines in the
// order the fast scan asks them, and the reference engine, which takes
// every pass that none of them takes.
#include "cli/version.h"

#include <cstdio>

#include "state/interface_texts.h"
#include "tolvane_version.h"
#if defined(TOLVANE_FAST_ENGINES)
#include "fast/engine_table.h"
#endif

void print_version()
{
    std::printf(VERSION_FORMAT, TOLVANE_VERSION_TEXT);
    std::fputs(VERSION_ENGINES, stdout);
#if defined(TOLVANE_FAST_ENGINES)
    for (int32_t i = 0; i < PASS_ENGINE_COUNT; i++)
        std::printf(VERSION_ENGINE_NAME_FORMAT, PASS_ENGINES[i]->name);
#endif
    std::printf(VERSION_ENGINE_NAME_FORMAT, VERSION_REFERENCE_ENGINE);
    std::fputs("\n", stdout);
}
