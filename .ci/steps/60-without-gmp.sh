#!/usr/bin/env bash
# CI: the build without GMP and with the multi-word kernels compiled by the
# project's compiler itself: candidates above 10 words then stay with the
# reference engine, and the whole suite must still pass.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ cmake make libgtest-dev libgmp-dev

cmake -S . -B build-no-gmp -DTOLVANE_USE_GMP=OFF -DTOLVANE_KERNEL_CLANG=OFF -DTOLVANE_WERROR=ON -DTOLVANE_BENCHMARKS=OFF
cmake --build build-no-gmp -j"$(jobs)"
ctest --test-dir build-no-gmp -j"$(jobs)" --output-on-failure
