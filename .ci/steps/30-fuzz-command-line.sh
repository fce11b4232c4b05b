#!/usr/bin/env bash
# Fuzzes the command line and the decisions before the search for a bounded
# time, starting from the seed corpus.  Any crash, sanitizer report or failed
# check of the target fails the step.  FUZZ_SECONDS sets the time (60).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages clang libclang-rt-14-dev cmake make

seconds="${FUZZ_SECONDS:-60}"
cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_WERROR=ON >/dev/null
cmake --build build-fuzz -j"$(jobs)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# New inputs go to a scratch corpus, a crashing input to build-fuzz/.
build-fuzz/command_line_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build-fuzz/ -print_final_stats=1 "$work" fuzz/corpus 2>"$work/log" || {
    tail -n 60 "$work/log"
    exit 1
}
grep -E '^(Done|stat::number_of_executed_units)' "$work/log" || true
