#!/usr/bin/env bash
# CI: the whole project compiled by clang++ (not only the multi-word kernels),
# warnings as errors, and the suite run on what it built.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages clang cmake make libgtest-dev libgmp-dev

cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_WERROR=ON >/dev/null
cmake --build build-clang -j"$(jobs)"
ctest --test-dir build-clang -j"$(jobs)" --output-on-failure
