#!/usr/bin/env bash
# The long reliability checks, run by hand: the command-line fuzz target for
# longer (FUZZ_SECONDS, default 1800), the interruption, shared-file and
# resume tests with more kill points (KILL_POINTS per signal and trigger,
# default 10; the resume tests kill KILL_POINTS times 6 runs in a row) under
# several seeds (SEEDS, default "1 2 3 4 5"), and the allocation count of a
# single candidate of each largest pass (9995 limbs; minutes each).
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS="${FUZZ_SECONDS:-1800}" bash .ci/steps/30-fuzz-command-line.sh

cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)"
for seed in ${SEEDS:-1 2 3 4 5}; do
    echo "== kill points with seed $seed"
    TOLVANE_TEST_SEED="$seed" TOLVANE_KILL_POINTS="${KILL_POINTS:-10}" \
        build/tests/tolvane_tests --gtest_filter='Interruption.*:ConcurrentAppends.*:Resume.*'
done
echo "== allocations in the largest passes"
build/tests/allocation/allocation_count --largest
echo "== long reliability checks passed"
