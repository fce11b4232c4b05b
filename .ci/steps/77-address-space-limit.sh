#!/usr/bin/env bash
# A modest limit on the address space (ulimit -v 65536, as clusters set):
# --version, -selftest and a pass of small candidates start and run as
# without it, with one worker and with four (the reference-only build:
# --version and the pass); a pass whose
# storage does not fit (three GMP arenas for the largest pass with -t:2)
# says so and ends with status 6, never by a signal.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages g++ cmake make ninja-build libgmp-dev python3

cmake -S . -B build >/dev/null
cmake --build build -j"$(jobs)" --target tolvane >/dev/null
cmake -S . -B build-ci-reference -G Ninja -DTOLVANE_REFERENCE_ONLY=ON -DTOLVANE_TESTS=OFF -DTOLVANE_WERROR=ON >/dev/null
cmake --build build-ci-reference -j"$(jobs)" --target tolvane >/dev/null

python3 - <<'PY'
import os, resource, subprocess, sys, tempfile, threading
LIMIT = 65536 * 1024
def limited():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))
def run(binary, arguments, marker=None, limit=True):
    """Output and status; a search is stopped once the marker has appeared."""
    with tempfile.TemporaryDirectory() as directory:
        process = subprocess.Popen([binary] + arguments, cwd=directory, stdout=subprocess.PIPE,
                                   preexec_fn=limited if limit else None)
        # A run that hangs is stopped, and its check fails.
        watchdog = threading.Timer(120, process.kill)
        watchdog.start()
        output = b""
        while marker is None or marker not in output:
            chunk = process.stdout.read1(65536)
            if not chunk:
                break
            output += chunk
        if marker is not None and marker in output:
            process.kill()
            output = output[:output.index(marker)]
        status = process.wait()
        watchdog.cancel()
        path = os.path.join(directory, "tolvane.dat")
        stored = open(path, "rb").read() if os.path.exists(path) else b""
        # The lines of the passes up to the marker's; the run may have gone
        # on into the next before it was stopped.
        return output, status, b"".join(l for l in stored.splitlines(True) if b"^3^21 " in l)
failed = False
def check(what, good):
    global failed
    print(f"{what}: {'ok' if good else 'FAILED'}", flush=True)
    failed = failed or not good
# The pass p = 3, e = 21 to m = 4999999 (one divisor, the 64-bit engine).
small = ["-e:21", "-max:9999998"]
end_of_pass = b"Exponent = 21, Multiplier = 10000000         "
for binary in (os.path.abspath("build/tolvane"), os.path.abspath("build-ci-reference/tolvane")):
    name = os.path.relpath(binary)
    output, status, _ = run(binary, ["--version"])
    check(f"{name} --version under ulimit -v 65536", status == 0 and output.startswith(b"tolvane "))
    if "reference" not in name:  # the reference-only build maps nothing beyond its fixed arrays
        output, status, _ = run(binary, ["-selftest"])
        check(f"{name} -selftest under ulimit -v 65536", status == 0 and b" 0 failed" in output)
    free = run(binary, small, end_of_pass, limit=False)
    kept = run(binary, small, end_of_pass)
    check(f"{name} {' '.join(small)} under ulimit -v 65536, as without it",
          kept[0] == free[0] and kept[2] == free[2] and kept[2].count(b"\n") == 1)
    if "reference" not in name:  # workers map their storage per pass, so a few of them start
        crew = run(binary, ["-t:4"] + small, end_of_pass)
        check(f"{name} -t:4 {' '.join(small)} under ulimit -v 65536, as one worker without it",
              crew[0] == free[0] and crew[2] == free[2])
output, status, _ = run(os.path.abspath("build/tolvane"), ["-t:2", "-e:201756", "-min:22", "-max:22"])
check("the largest pass with -t:2 under ulimit -v 65536: message and status 6",
      status == 6 and output == b"Cannot allocate memory for exponent 201756.\n")
sys.exit(1 if failed else 0)
PY
