#!/usr/bin/env bash
# CI: the whole project compiled by clang++ (not only the multi-word kernels)
# as a Debug build, so the debug-only assertions (TOLVANE_ASSERT) are on,
# with warnings as errors, and the suite (less GMP_BOUND_ROWS, lib.sh) run
# on what it built: a precondition broken anywhere in the search or the
# engines stops the test that broke it.  One build serves both checks, which
# keeps CI short; it is optimised lightly and has no debug information
# (-O1), which leaves the assertions on and takes far less time.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages clang cmake make libgtest-dev libgmp-dev

cmake -S . -B build-clang-debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
    -DTOLVANE_WERROR=ON -DTOLVANE_BENCHMARKS=OFF >/dev/null
cmake --build build-clang-debug -j"$(jobs)"
ctest --test-dir build-clang-debug -j"$(jobs)" --output-on-failure -E "$GMP_BOUND_ROWS"
