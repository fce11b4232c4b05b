#!/usr/bin/env bash
# Real searches under the checkers: passes with many divisors and the pass of
# the largest size (9995 limbs) in the AddressSanitizer and
# UndefinedBehaviorSanitizer build, and a short search under valgrind
# memcheck.  A checker's report, a wrong status or lines other than those of
# the plain build fail the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ cmake make ninja-build valgrind

root="$PWD"
cmake -S . -B build >/dev/null
cmake --build build -j"$(jobs)" --target tolvane
configure_sanitizer_build >/dev/null
cmake --build build-sanitize -j"$(jobs)" --target tolvane

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# result_lines FILE: the result lines of a saved standard output.
result_lines() { tr '\r' '\n' <"$1" | grep ' has a divisor ' || true; }

# search NAME SECONDS COMMAND...: runs a search that never ends by itself in
# a directory of its own for SECONDS, then stops it with SIGINT.
search() {
    local name="$1" seconds="$2"
    shift 2
    mkdir -p "$work/$name"
    local status=0
    (cd "$work/$name" && timeout -s INT "$seconds" "$@" >out 2>err) || status=$?
    if [ "$status" -ne 124 ]; then
        echo "$name: ended with status $status before it was stopped"
        cat "$work/$name/err"
        exit 1
    fi
    if [ -s "$work/$name/err" ]; then
        echo "$name: report on standard error"
        cat "$work/$name/err"
        exit 1
    fi
}

# same_lines NAME: the lines found under a checker are the first lines of
# the plain build's search, and there are several.
same_lines() {
    local name="$1" found
    found="$(result_lines "$work/$name/out" | wc -l)"
    if [ "$found" -lt 10 ]; then
        echo "$name: only $found result lines"
        exit 1
    fi
    if ! cmp -s <(result_lines "$work/$name/out") <(result_lines "$work/plain/out" | head -n "$found"); then
        echo "$name: result lines differ from the plain build's"
        diff <(result_lines "$work/$name/out") <(result_lines "$work/plain/out" | head -n "$found") || true
        exit 1
    fi
    echo "$name: $found result lines, as in the plain build"
}

# p = 3 from e = 5 over the multipliers 0 to 100000: short passes, most of
# them with a divisor.  The searches run two at a time, each a process of
# one thread on a core of its own (CI has two).
search plain 6 "$root/build/tolvane" -e:5 -max:100000 &
plain=$!
search sanitized 6 "$root/build-sanitize/tolvane" -e:5 -max:100000 &
sanitized=$!
wait "$plain"
wait "$sanitized"
same_lines sanitized

# Beside the search under memcheck, the largest pass: e = 201756 needs 9995
# limbs.  -min:8 above -max:0 gives the single candidate 8 * 3^201757 + 1,
# which 5 divides (3^4 = 1 mod 5), so the sieve strikes it out and only the
# set-up of the pass is exercised.  Its status line is printed (period 0),
# then the next pass is too large.
search memcheck 10 valgrind -q --error-exitcode=1 --exit-on-first-error=yes \
    "$root/build/tolvane" -e:5 -max:100000 &
memcheck=$!
mkdir -p "$work/largest"
status=0
(cd "$work/largest" && timeout 300 "$root/build-sanitize/tolvane" -e:201756 -min:8 -max:0 >out 2>err) ||
    status=$?
wait "$memcheck"
same_lines memcheck
expected="$(printf 'Exponent = 201756, Multiplier = %-16s               \rExponent too large.\n_' 10)"
if [ "$status" -ne 2 ] || [ -s "$work/largest/err" ] || [ "$(cat "$work/largest/out"; echo _)" != "$expected" ]; then
    echo "largest pass: status $status, output:"
    od -c "$work/largest/out" | head
    cat "$work/largest/err"
    exit 1
fi
echo "largest pass: status 2 after the 9995-limb pass"
