#!/usr/bin/env bash
# CI: the Debug build, with the debug-only assertions (TOLVANE_ASSERT) on,
# runs the whole suite: a precondition broken anywhere in the search or the
# engines stops the test that broke it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ cmake make libgtest-dev libgmp-dev

cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_WERROR=ON >/dev/null
cmake --build build-debug -j"$(jobs)"
ctest --test-dir build-debug -j"$(jobs)" --output-on-failure
