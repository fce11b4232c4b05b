# Helpers shared by the CI steps.  Sourced, never run.

# need_packages PKG...: installs the Debian packages that are missing.  Steps
# that run side by side (start_lane) install one at a time, under the lock
# in TOLVANE_CI_LOCKS (a directory .ci/run makes).
need_packages() {
    [ -n "$(missing_packages "$@")" ] || return 0
    local lock=
    if [ -n "${TOLVANE_CI_LOCKS:-}" ]; then
        exec {lock}>"$TOLVANE_CI_LOCKS/packages"
        flock "$lock"
    fi
    local missing
    missing=$(missing_packages "$@")
    if [ -n "$missing" ]; then
        echo "installing: $missing"
        if [ -z "${TOLVANE_APT_UPDATED:-}" ]; then
            apt-get update -qq
            export TOLVANE_APT_UPDATED=1
        fi
        # shellcheck disable=SC2086  # the names are words
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
    fi
    [ -z "$lock" ] || exec {lock}>&-
}
missing_packages() {  # missing_packages PKG...: those not installed
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
    done
}

jobs() { nproc 2>/dev/null || echo 2; }

# run_step STEP: one step of .ci/steps between its name and its seconds; its
# status is the step's.
run_step() {
    local step=$1 started=$SECONDS status=0
    echo "== $step"
    bash "$step" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "== $step: FAILED with status $status after $((SECONDS - started)) s"
        return "$status"
    fi
    echo "== $step: $((SECONDS - started)) s"
}

# start_lane STEP...: runs the steps one after another in the background,
# beside what the run does meanwhile; the first that fails ends the lane.
# Their output waits in a file until join_lane shows it whole.  One lane at
# a time.
start_lane() {
    lane_log=$(mktemp)
    lane_steps="$*"
    lane_started=$SECONDS
    (
        for step in "$@"; do
            run_step "$step" || exit
        done
    ) >"$lane_log" 2>&1 </dev/null &
    lane_pid=$!
}

# join_lane: waits for the lane, shows its output, and returns its status.
join_lane() {
    local status=0
    [ -n "${lane_pid:-}" ] || return 0
    wait "$lane_pid" || status=$?
    lane_pid=
    echo "== lane of $lane_steps, beside the steps above: $((SECONDS - lane_started)) s"
    cat "$lane_log"
    rm -f "$lane_log"
    [ "$status" -eq 0 ] || echo "== the lane FAILED with status $status"
    return "$status"
}

# step_file NN: the step of .ci/steps whose name starts with NN.
step_file() {
    local file
    for file in .ci/steps/"$1"-*.sh; do
        [ -e "$file" ] || { echo "no step $1 in .ci/steps" >&2; return 1; }
        echo "$file"
    done
}

# checker_flags: the configure option of the sanitizer builds.  Their
# reports need file and line, which line tables alone give (-g1): full debug
# information makes the sanitizer build take markedly longer on two cores.
checker_flags() { echo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"; }

# configure_sanitizer_build: the AddressSanitizer and
# UndefinedBehaviorSanitizer build in build-sanitize, a Ninja build (which
# compiles the tests while the engines are still being compiled).  Its
# flags are checker_flags' but for NDEBUG: the debug-only assertions
# (TOLVANE_ASSERT) are on, also in the GMP engine, which the clang++ Debug
# build (without GMP) does not compile.
configure_sanitizer_build() {
    cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1" -DTOLVANE_SANITIZE=ON -DTOLVANE_WERROR=ON \
        -DTOLVANE_BENCHMARKS=OFF
}

# same_lines_as_single_run A_FIRST A_LAST SINGLE_DAT WORKER_DAT...: the
# result lines of passes whose lines name a = A_FIRST .. A_LAST (pass e
# names a = e + 1) in the workers' files together equal those of one single
# run, and no worker line is stored twice.
same_lines_as_single_run() {
    local first=$1 last=$2 single=$3 expected found dups
    shift 3
    expected=$(lines_of_passes "$first" "$last" "$single")
    found=$(lines_of_passes "$first" "$last" "$@")
    [ -n "$expected" ] || { echo "the single run found no divisor"; return 1; }
    [ "$expected" = "$found" ] ||
        { diff <(echo "$expected") <(echo "$found") | head; echo "the union differs from one run"; return 1; }
    dups=$(cat "$@" | sort | uniq -d)
    [ -z "$dups" ] || { echo "lines stored twice: $dups"; return 1; }
}
lines_of_passes() {  # lines_of_passes A_FIRST A_LAST FILE...
    awk -F'[ ^]' -v lo="$1" -v hi="$2" '$3 >= lo && $3 <= hi' "${@:3}" | sort
}

# journals_cover E_FIRST E_LAST END JOURNAL...: for every pass E_FIRST ..
# E_LAST the journals hold the workers' ranges once each, side by side from
# 0 to END (the last multiplier plus 2).
journals_cover() {
    local first=$1 last=$2 end=$3 e next min max
    shift 3
    for e in $(seq "$first" "$last"); do
        next=0
        while read -r min max; do
            [ "$min" -eq "$next" ] || { echo "pass $e: gap or overlap at $next (next range from $min)"; return 1; }
            next=$((max + 2))
        done < <(cat "$@" | grep " e=$e " | sed 's/.* min=\([0-9]*\) max=\([0-9]*\) .*/\1 \2/' | sort -n)
        [ "$next" -eq "$end" ] || { echo "pass $e: covered up to $next only"; return 1; }
    done
}

# The engine rows whose time is GMP's own (mpz_powm and the mpn ladder at
# every size, the ladder without IFMA): minutes of processor time each run,
# the same in every build, since GMP is not instrumented.  The README's
# build runs them; the sanitizer build, whose checks would see only the same
# few lines of glue again, leaves them out (the Debug build has no GMP).
GMP_BOUND_ROWS='EveryEngine\..*/gmp(mpzpowmateverysize|mpnladderateverysize|withoutIFMA)'
