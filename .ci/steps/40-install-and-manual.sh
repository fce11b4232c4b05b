#!/usr/bin/env bash
# CI: installs into a temporary prefix and once more with DESTDIR, runs the
# installed programs, renders the man pages with man -l (no warning allowed)
# and checks that every message of the program is documented in its man page
# and in the README; finally that the program configures and builds where
# GoogleTest and Google Benchmark are missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages man-db groff-base

cmake -S . -B build >/dev/null
cmake --build build -j"$(jobs)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

check_tree() {  # check_tree ROOT: the installed files under ROOT
    local root=$1 f
    for f in bin/tolvane bin/tolvane-verify bin/tolvane-split-range bin/tolvane-report; do
        [ -x "$root/$f" ] || { echo "not installed: $f"; exit 1; }
    done
    for f in tolvane tolvane-verify tolvane-split-range tolvane-report; do
        [ -f "$root/share/man/man1/$f.1" ] || { echo "not installed: the man page $f.1"; exit 1; }
    done
}

echo "-- cmake --install --prefix"
prefix=$scratch/prefix
cmake --install build --prefix "$prefix" >/dev/null
check_tree "$prefix"

echo "-- cmake --install with DESTDIR"
DESTDIR=$scratch/stage cmake --install build --prefix /opt/tolvane >/dev/null
check_tree "$scratch/stage/opt/tolvane"

echo "-- the installed programs run"
set +e
(cd "$scratch" && "$prefix/bin/tolvane" >usage.txt)
status=$?
set -e
[ "$status" -eq 1 ] || { echo "tolvane without arguments: exit status $status"; exit 1; }
grep -q '^Command line: tolvane \[-p:prime\] -e:exponent$' "$scratch/usage.txt"
"$prefix/bin/tolvane-verify" --help | grep -q '^Usage: tolvane-verify'
"$prefix/bin/tolvane-split-range" 2 0 2 -e:9 | grep -qx 'tolvane -e:9 -min:2 -max:2 -resume'
echo "-- every installed tool names the same version"
version=$("$prefix/bin/tolvane" --version | sed -n '1s/^tolvane //p')
[ -n "$version" ] || { echo "tolvane --version printed no version"; exit 1; }
[ "$("$prefix/bin/tolvane-verify" --version)" = "tolvane-verify $version" ] ||
    { echo "tolvane-verify --version differs from $version"; exit 1; }
[ "$("$prefix/bin/tolvane-split-range" --version)" = "tolvane-split-range $version" ] ||
    { echo "tolvane-split-range --version differs from $version"; exit 1; }
[ "$("$prefix/bin/tolvane-report" --version)" = "tolvane-report $version" ] ||
    { echo "tolvane-report --version differs from $version"; exit 1; }

echo "-- man -l renders the pages without warnings"
for page in "$prefix"/share/man/man1/tolvane*.1; do
    warnings=$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
    LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^EXIT STATUS' ||
        { echo "$page: no EXIT STATUS section"; exit 1; }
done
page=$prefix/share/man/man1/tolvane.1
LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null >"$scratch/page.txt"

echo "-- every message is documented"
# The texts of the messages, without their line feed, from the one header
# that holds them.
sed -n 's/^constexpr const char MESSAGE_[A-Z_]*\[\] = "\(.*\)\\n";$/\1/p' state/interface_texts.h \
    >"$scratch/messages.txt"
[ -s "$scratch/messages.txt" ] || { echo "no messages found in state/interface_texts.h"; exit 1; }
# The rendered page joins words across lines: compare with blanks squeezed.
tr -s ' \n' '  ' <"$scratch/page.txt" >"$scratch/page-flat.txt"
tr -s ' \n' '  ' <README.md >"$scratch/readme-flat.txt"
while IFS= read -r message; do
    grep -qF -- "$message" "$scratch/page-flat.txt" || { echo "man page lacks: $message"; exit 1; }
    grep -qF -- "$message" "$scratch/readme-flat.txt" || { echo "README lacks: $message"; exit 1; }
done <"$scratch/messages.txt"
echo "-- without GoogleTest and Google Benchmark: the program and its tools alone"
# The tests and the benchmarks are left out with a message; the engines do
# not depend on either, so the reference-only program (seconds to build)
# shows it.
cmake -S . -B "$scratch/no-gtest" -DTOLVANE_REFERENCE_ONLY=ON -DTOLVANE_WERROR=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$scratch/no-gtest.log"
grep -q 'GoogleTest not found (libgtest-dev): the tests are not built' "$scratch/no-gtest.log" ||
    { echo "no message for the tests left out"; cat "$scratch/no-gtest.log"; exit 1; }
grep -q 'Google Benchmark not found (libbenchmark-dev): the benchmarks are not built' "$scratch/no-gtest.log" ||
    { echo "no message for the benchmarks left out"; exit 1; }
cmake --build "$scratch/no-gtest" -j"$(jobs)" >/dev/null
"$scratch/no-gtest/tolvane" --version | grep -q '^engines: reference$' ||
    { echo "the program built without GoogleTest does not run"; exit 1; }
echo "install and manual checked"
