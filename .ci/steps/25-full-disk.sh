#!/usr/bin/env bash
# A disk that fills in the middle of a result line: a 64 KiB tmpfs, filled
# up with tolvane.dat ending 40 bytes before a page boundary, so that the
# first line of the run gets 40 bytes and then ENOSPC.  tolvane.dat must be
# left exactly as it was (no torn line), the line shown with the message and
# status 3; once space is freed, the next run's lines must start on lines of
# their own, also after a fragment such as an older version left.  Mounting
# needs root; elsewhere the suite's file size limit tests cover the logic.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ cmake make

root="$PWD"
cmake -S . -B build >/dev/null
cmake --build build -j"$(jobs)" --target tolvane tolvane-verify

work="$(mktemp -d)"
disk="$work/disk"
mkdir "$disk"
if ! mount -t tmpfs -o size=64k tmpfs "$disk" 2>/dev/null; then
    echo "full disk: cannot mount a tmpfs here (not root?); skipped"
    rm -rf "$work"
    exit 0
fi
trap 'umount "$disk"; rm -rf "$work"' EXIT

line1='(2^3^6 - 1)/(2^3^5 - 1) has a divisor 520 * 3^6 + 1'
line2='(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2478 * 3^7 + 1'
line3='(2^3^7 + 1)/(2^3^6 + 1) has a divisor 2766 * 3^7 + 1'
fragment='(2^3^9 + 1)/(2^3^8 + 1) has a divisor '

# 78 whole lines of 52 bytes: 4056 bytes, 40 short of the first page's end.
for _ in $(seq 78); do printf '%s\n' "$line1"; done >"$disk/tolvane.dat"
cp "$disk/tolvane.dat" "$work/before"
dd if=/dev/zero of="$disk/filler" bs=4096 count=64 2>/dev/null || true
[ "$(df --output=avail -B1 "$disk" | tail -n 1 | tr -d ' ')" -eq 0 ] ||
    { echo "full disk: the tmpfs is not full"; exit 1; }

status=0
(cd "$disk" && timeout 60 "$root/build/tolvane" -e:5 -max:100000 >"$work/out") || status=$?
expected="$(printf '%s\nCannot write results file tolvane.dat.\n_' "$line1")"
if [ "$status" -ne 3 ] || [ "$(cat "$work/out"; echo _)" != "$expected" ]; then
    echo "full disk: status $status, output:"
    od -c "$work/out" | head
    exit 1
fi
if ! cmp "$disk/tolvane.dat" "$work/before"; then
    echo "full disk: tolvane.dat changed:"
    tail -c 200 "$disk/tolvane.dat" | od -c | tail -n 5
    exit 1
fi
echo "full disk: the torn line was cut off, status 3"

# runs_on WANTED: with the filler gone, a run until it is stopped; then
# tolvane.dat must be WANTED followed by the run's first three lines.
runs_on() {
    local wanted="$1" status=0
    (cd "$disk" && timeout -s INT 3 "$root/build/tolvane" -e:5 -max:100000 >"$work/out") || status=$?
    [ "$status" -eq 124 ] || { echo "full disk: the next run ended with status $status"; exit 1; }
    { cat "$wanted"; printf '%s\n%s\n%s\n' "$line1" "$line2" "$line3"; } >"$work/expected"
    if ! cmp -s <(head -c "$(stat -c %s "$work/expected")" "$disk/tolvane.dat") "$work/expected"; then
        echo "full disk: the next run's lines do not follow on lines of their own:"
        diff <(head -n "$(wc -l <"$work/expected")" "$disk/tolvane.dat") "$work/expected" | head
        exit 1
    fi
}

rm "$disk/filler"
runs_on "$work/before"
echo "full disk: with space again the next run's lines follow whole"

# A fragment at the end, as an older version left it: the first line of the
# run starts after a line feed, and every line after the fragment checks out.
printf '%s' "$fragment" >"$disk/tolvane.dat"
printf '%s\n' "$fragment" >"$work/before"
runs_on "$work/before"
"$root/build/verify/tolvane-verify" <(tail -n +2 "$disk/tolvane.dat") >/dev/null ||
    { echo "full disk: tolvane-verify rejects a line after the fragment"; exit 1; }
echo "full disk: after a fragment the next run starts on a fresh line"
