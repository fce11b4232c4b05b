#!/usr/bin/env bash
# Several workers: the fast build's one-worker runs against -t:N, byte for
# byte, over the short list of differential cases; then the ThreadSanitizer
# build runs the threaded tests, a failed write with workers, and short
# threaded searches with hits, which must match the plain build's.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages g++ cmake make ninja-build libgtest-dev libgmp-dev python3

cmake -S . -B build >/dev/null
cmake --build build -j"$(jobs)" --target tolvane
python3 scripts/differential-runs --short --threads 2,3,8,64 --fast build/tolvane --timeout 300

# The checker's build compiles the program and the threaded tests alone
# (THREAD_CHECKED_TESTS in tests/CMakeLists.txt), not the kernel suites; a
# file of threaded tests left out of that list fails the step.
threaded='ThreadedScan|ThreadedHunt'
for file in $(grep -lE "^TEST(_[FP])?\(($threaded)," tests/*.cpp); do
    sed -n '/^set(THREAD_CHECKED_TESTS$/,/^)$/p' tests/CMakeLists.txt | grep -qx "  ${file#tests/}" ||
        { echo "$file holds threaded tests but is not in THREAD_CHECKED_TESTS"; exit 1; }
done
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$(checker_flags)" -DTOLVANE_TSAN=ON \
    -DTOLVANE_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan -j"$(jobs)" --target tolvane tolvane_threaded_tests
filter='ThreadedScan.*:ThreadedHunt.*:ProgramRun.ResultsFileThatCannotBeWritten:ProgramRun.SearchesThatStart'
listed=$(build-tsan/tests/tolvane_threaded_tests --gtest_list_tests --gtest_filter="$filter")
for name in ResultsFileThatCannotBeWritten SearchesThatStart; do
    grep -qx "  $name" <<<"$listed" || { echo "ProgramRun.$name is not in the threaded tests"; exit 1; }
done
# A report stops the program with status 66, which no test or run expects.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66"
build-tsan/tests/tolvane_threaded_tests --gtest_filter="$filter"
# Threaded searches with hits in the 64-bit, 2-word and GMP engines, p = 2
# and 13, each until the status line that ends its last pass.
python3 - <<'PY'
import os, subprocess, sys, tempfile
cases = [  # arguments, first exponent, passes, last half-multiplier
    (["-p:2", "-e:10", "-max:9999998"], 10, 3, 4999999),
    (["-p:13", "-e:18", "-max:9999998"], 18, 1, 4999999),
    (["-p:2", "-e:1944", "-max:998"], 1944, 1, 499),
]
def run(binary, arguments, marker):
    with tempfile.TemporaryDirectory() as directory:
        process = subprocess.Popen([binary] + arguments, cwd=directory, stdout=subprocess.PIPE)
        output = b""
        while marker not in output:
            chunk = process.stdout.read1(65536)
            if not chunk:
                sys.exit(f"{binary} {' '.join(arguments)} ended with status {process.wait()}")
            output += chunk
        process.kill()
        process.wait()
        path = os.path.join(directory, "tolvane.dat")
        return output, open(path, "rb").read() if os.path.exists(path) else b""
failed = False
for arguments, e, passes, last in cases:
    marker = f"Exponent = {e + passes - 1}, Multiplier = {2 * (last + 1):<16}               \r".encode()
    plain = run(os.path.abspath("build/tolvane"), arguments, marker)
    checked = run(os.path.abspath("build-tsan/tolvane"), arguments + ["-t:4"], marker)
    lines = plain[1].count(b"\n")
    same = checked == plain and lines > 0
    print(f"{' '.join(arguments)} -t:4 under ThreadSanitizer: {lines} result lines, "
          + ("as in the plain build" if same else "DIFFERENT from the plain build"), flush=True)
    failed = failed or not same
sys.exit(1 if failed else 0)
PY

# Workers that cannot be had (here their address space: 1024 workers'
# storage and stacks do not fit the limit) are refused before the search
# starts, with a message and status 1.
status=0
output="$(ulimit -v 500000; cd "$(mktemp -d)" && "$OLDPWD/build/tolvane" -e:5 -t:1024)" || status=$?
if [ "$status" -ne 1 ] || [ "$output" != "Cannot start the workers of -t." ]; then
    echo "workers beyond the memory: status $status, output: $output"
    exit 1
fi
echo "workers beyond the memory: refused with status 1"
