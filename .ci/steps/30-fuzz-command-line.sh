#!/usr/bin/env bash
# Fuzzes the command line and the decisions before the search for a bounded
# time, starting from the seed corpus, on every core: FUZZ_WORKERS processes
# (the cores) share the corpus for FUZZ_SECONDS.  By default they run as
# many inputs as one process did in a minute: 80 s of processor time
# between them, for the restarts of fork mode's workers (40 s each on two
# cores).  Any crash, hang, memory blow-up, sanitizer report or failed check
# of the target fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages clang libclang-rt-14-dev cmake ninja-build

workers="${FUZZ_WORKERS:-$(jobs)}"
seconds="${FUZZ_SECONDS:-$(((80 + workers - 1) / workers))}"
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_WERROR=ON >/dev/null
cmake --build build-fuzz -j"$(jobs)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# New inputs go to a scratch corpus, a crashing input to build-fuzz/.
# Fork mode would let hangs and memory blow-ups pass by default: not here.
build-fuzz/command_line_fuzz -fork="$workers" -ignore_timeouts=0 -ignore_ooms=0 -ignore_crashes=0 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build-fuzz/ -print_final_stats=1 "$work" fuzz/corpus 2>"$work/log" || {
    tail -n 60 "$work/log"
    exit 1
}
grep -E '^(Done|stat::number_of_executed_units|#[0-9]+: cov:)' "$work/log" | tail -n 3 || true
