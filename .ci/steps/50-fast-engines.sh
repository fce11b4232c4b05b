#!/usr/bin/env bash
# The fast engines: the reference-only build (no engine symbol, no GMP in
# it), short differential runs of it against the fast build and one that
# sieves every pass deep, and the
# benchmark built and run once, briefly, so that it keeps compiling and
# running.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages g++ cmake make ninja-build libgmp-dev libbenchmark-dev python3

cmake -S . -B build-ci-reference -G Ninja -DTOLVANE_REFERENCE_ONLY=ON -DTOLVANE_TESTS=OFF -DTOLVANE_WERROR=ON >/dev/null
cmake --build build-ci-reference -j"$(jobs)" --target tolvane
# The reference-only program holds no engine and no GMP: none of the
# engines' tables, scans, passes in words or deciding routines is defined
# in it.  (The self-test's entry point names the engine type in its
# signature, which compiles to nothing of the engines.)
if nm -C --defined-only build-ci-reference/tolvane |
    grep -E 'PASS_ENGINE|engine_for_pass|word64|multiword|gmp_|fast_scan|fast_pass|scan_worker|pass_words|decide_fixed|decide_by|mpz_|mpn_'; then
    echo "engine symbols in the reference-only program" >&2
    exit 1
fi
if ldd build-ci-reference/tolvane | grep -q libgmp; then
    echo "the reference-only program links GMP" >&2
    exit 1
fi
# The fast build is the one the README's test command made in build/.
cmake -S . -B build >/dev/null
cmake --build build -j"$(jobs)"
# And a fast build whose every pass sieves deep, for the deeper sieve's rule.
cmake -S . -B build-ci-deep -G Ninja -DTOLVANE_TESTS=OFF -DTOLVANE_WERROR=ON \
    -DTOLVANE_FIXED_DEEP_SIEVE_BOUND="$(python3 -c 'print(1 << 24)')" >/dev/null
cmake --build build-ci-deep -j"$(jobs)" --target tolvane
python3 scripts/differential-runs --short --reference build-ci-reference/tolvane \
    --fast build/tolvane --fast-deep build-ci-deep/tolvane --timeout 120
if [ -x build/bench/tolvane_bench ]; then
    build/bench/tolvane_bench --benchmark_min_time=0.01 \
        --benchmark_filter='BM_montgomery_product/(1|16)$|BM_word64_divisor_test/3/5|BM_divisor_test/3/20'
fi
