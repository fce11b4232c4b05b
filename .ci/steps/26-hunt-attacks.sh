#!/usr/bin/env bash
# A resumable hunt under attack.  First a kill storm: 36 runs of
# "-t:3 -resume" over one directory, each killed by SIGKILL (every sixth by
# SIGINT) at a moment from a fixed seed, then a last run to the end of the
# compared passes; its tolvane.dat must hold exactly the lines of an
# uninterrupted run, none twice, and its journal every pass once.  Then the
# link and FIFO attacks on the files of a hunt: a link (to a file of the
# user, or dangling) or a FIFO under the name of the checkpoint, its
# temporary file, its lock, the journal or tolvane.dat; each run must end
# at once with its status, write no link's target, create no file through a
# dangling link.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ cmake make

root="$PWD"
cmake -S . -B build >/dev/null
cmake --build build -j"$(jobs)" --target tolvane
tolvane="$root/build/tolvane"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "hunt attacks: $*"; exit 1; }

# Passes 5 to 120 of p = 3 over the multipliers 0 to 1999998 hold some 40
# lines; the storm's kills land all over them.
hunt=(-e:5 -max:1999998)
compared_below=121
checkpoint=tolvane-p3-e5-0-1999998.checkpoint

# lines_below FILE: the result lines of passes below the compared bound.
lines_below() {
    awk -v below="$compared_below" -F'[\\^ ]' '/has a divisor/ { if ($3 - 1 < below) print }' "$1"
}

# until_journal_has DIR E COMMAND...: runs COMMAND in DIR until its journal
# records pass E, then kills it.
until_journal_has() {
    local dir="$1" e="$2"
    shift 2
    (cd "$dir" && exec "$@" >/dev/null) &
    local pid=$! waited=0
    until grep -q " e=$e min=" "$dir/tolvane.log" 2>/dev/null; do
        sleep 0.05
        waited=$((waited + 1))
        [ "$waited" -lt 1200 ] || { kill -KILL "$pid"; fail "no journal line of pass $e in 60 s"; }
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

echo "== the uninterrupted run"
mkdir "$work/whole"
until_journal_has "$work/whole" $((compared_below - 1)) "$tolvane" "${hunt[@]}" -resume -quiet
lines_below "$work/whole/tolvane.dat" >"$work/expected"
[ "$(wc -l <"$work/expected")" -ge 10 ] || fail "the uninterrupted run found too few lines"

echo "== the kill storm"
mkdir "$work/storm"
RANDOM=23
kills=36
for i in $(seq "$kills"); do
    # Moments from 0.02 to 0.6 s; every other run saves at every batch.
    moment="0.$(printf '%02d' $((2 + RANDOM % 59)))"
    interval=-checkpoint:0
    [ $((i % 2)) -eq 0 ] && interval=-checkpoint:60
    signal=KILL
    [ $((i % 6)) -eq 0 ] && signal=INT
    { (cd "$work/storm" && exec timeout -s "$signal" "$moment" "$tolvane" "${hunt[@]}" -t:3 -resume "$interval" -quiet \
        >>"$work/storm.out") || true; } 2>/dev/null
    # Where the kill left the hunt: the pass and multiplier of its checkpoint.
    awk '/^e / { e = $2 } /^watermark / { printf " %s:%s", e, $2 }' "$work/storm/$checkpoint" >>"$work/points"
done
echo "checkpoints after the kills (e:multiplier):$(cat "$work/points")"
[ "$(grep -c '^Resuming' "$work/storm.out")" -ge $((kills - 1)) ] || fail "the runs of the storm did not resume"
until_journal_has "$work/storm" $((compared_below - 1)) "$tolvane" "${hunt[@]}" -t:3 -resume -quiet
lines_below "$work/storm/tolvane.dat" >"$work/got"
cmp -s "$work/expected" "$work/got" || { diff "$work/expected" "$work/got" || true; fail "the kill storm's lines differ"; }
[ -z "$(sort "$work/storm/tolvane.dat" | uniq -d)" ] || fail "a line stored twice in the kill storm"
for e in $(seq 5 $((compared_below - 1))); do
    [ "$(grep -c " e=$e min=0 max=1999998 " "$work/storm/tolvane.log")" -eq 1 ] ||
        fail "pass $e not journaled exactly once"
done
echo "kill storm: $kills interruptions of -t:3 -resume, the union is the uninterrupted run"

echo "== link and FIFO attacks"
# attack NAME PLANT STATUS: PLANT (shell commands, $$ the program's process
# id) in a fresh directory, then a resumable run that must end with STATUS
# within 5 s and leave the precious file and the link targets alone.
attacks=0
attack() {
    local name="$1" plant="$2" want="$3" dir status=0
    dir="$(mktemp -d "$work/attack.XXXXXX")"
    echo precious >"$dir/precious"
    (cd "$dir" && exec timeout -s KILL 5 sh -c "$plant && exec \"\$0\" -e:5 -max:99998 -resume -quiet" "$tolvane" \
        >"$dir/.out") || status=$?
    [ "$status" -eq "$want" ] || { cat "$dir/.out"; fail "$name: status $status, not $want"; }
    [ "$(cat "$dir/precious")" = precious ] || fail "$name: the link's target was written"
    [ ! -e "$dir/victim" ] || fail "$name: a file was created through a dangling link"
    attacks=$((attacks + 1))
}
c=tolvane-p3-e5-0-99998.checkpoint
for kind in "ln -s precious" "ln -s victim" mkfifo; do
    attack "checkpoint: $kind" "$kind $c" 4
    attack "lock: $kind" "$kind $c.lock" 4
    attack "temporary file: $kind" "$kind $c.tmp.\$\$" 4
    attack "journal: $kind" "$kind tolvane.log" 4
done
attack "tolvane.dat: FIFO" "mkfifo tolvane.dat" 3
attack "tolvane.dat: directory" "mkdir tolvane.dat" 3

# The default run waits on a FIFO tolvane.dat as documented, and SIGINT
# still ends it at once.
mkdir "$work/fifo"
mkfifo "$work/fifo/tolvane.dat"
(cd "$work/fifo" && exec "$tolvane" -e:5 >/dev/null) &
pid=$!
# Until the subshell has become the program: a SIGINT to the subshell
# before its exec is lost, and the program would wait on for ever.
for _ in $(seq 100); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$tolvane")" ] && break
    sleep 0.05
done
sleep 0.3
kill -INT "$pid"
for _ in $(seq 20); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "the default run on a FIFO outlived SIGINT by a second"
fi
wait "$pid" 2>/dev/null || true
echo "attacks: $attacks refused at once, nothing written through a link; SIGINT ends a wait on a FIFO"
