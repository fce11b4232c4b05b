#!/usr/bin/env bash
# CI: one build for two checks.  The whole project compiled by clang++ (not
# only the multi-word kernels) as a Debug build, so that the debug-only
# assertions (TOLVANE_ASSERT) are on, and without GMP, so that candidates
# above 10 words stay with the reference engine; warnings are errors, and
# the whole suite must pass on what it built: a precondition broken anywhere
# in the search or the engines stops the test that broke it.  It is
# optimised lightly and has no debug information (-O1), which leaves the
# assertions on and takes far less time.  (The sanitizer build has the
# assertions on too, with GMP.)
#
# The files this build compiles otherwise than the ones CI builds are then
# compiled in the two configurations left: by clang++ with GMP (the GMP
# engine's files, and those that test for it: the front end's checks), and
# by g++ without GMP, the multi-word kernels by g++ itself at -O3, as where
# clang++ is not installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages clang g++ cmake ninja-build libgtest-dev libgmp-dev python3

# configure DIR OPTION...: a Ninja build with warnings as errors and its
# compile commands, without the benchmarks.
configure() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DTOLVANE_WERROR=ON \
        -DTOLVANE_BENCHMARKS=OFF "$@" >/dev/null
}
clang_debug=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1)
gmp_macros='TOLVANE_HAVE_GMP|TOLVANE_ENGINE_GMP'

configure build-clang-debug "${clang_debug[@]}" -DTOLVANE_USE_GMP=OFF
cmake --build build-clang-debug -j"$(jobs)"
ctest --test-dir build-clang-debug -j"$(jobs)" --output-on-failure -E "$GMP_BOUND_ROWS"

echo "-- clang++ with GMP: the files of the GMP engine and those that test for it"
configure build-clang-gmp "${clang_debug[@]}"
cmake --build build-clang-gmp --target tolvane_version_files >/dev/null
python3 .ci/check-configuration-sources build-clang-gmp build-clang-debug "$gmp_macros" --syntax-only \
    --jobs "$(jobs)"

echo "-- g++ without GMP, the kernels by g++: the files that test for GMP, and the kernels"
configure build-no-gmp -DTOLVANE_USE_GMP=OFF -DTOLVANE_KERNEL_CLANG=OFF
cmake --build build-no-gmp -j"$(jobs)" --target tolvane_version_files tolvane_kernels >/dev/null
python3 .ci/check-configuration-sources build-no-gmp build-clang-debug "$gmp_macros" --jobs "$(jobs)"
