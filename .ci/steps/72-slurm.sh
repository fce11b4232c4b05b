#!/usr/bin/env bash
# CI: the README's Slurm recipe on a real Slurm.  munged, slurmctld and
# slurmd run on this machine as one cluster of one node: spare ports, a
# munge key, socket and every state and log file under a temporary
# directory, proctrack/linuxproc and no cgroups, no systemd.  The job array
# of split-range --slurm is submitted; part-way two tasks get SIGTERM (as at
# a preemption or scancel), one SIGKILL, and the last runs into the
# SIGTERM that comes ahead of its time limit.  The same script submitted
# again resumes every worker.  Then the union of the workers' tolvane.dat
# must equal one single run, the journals must hold each pass's range once,
# and tolvane-report must say the same of the worker directories, also of
# all but one (a gap made on purpose).  Every daemon is stopped by its
# process id, and every wait is bounded.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages slurm-wlm munge python3

cmake -S . -B build >/dev/null
cmake --build build -j"$(jobs)" --target tolvane tolvane-verify tolvane_version_files

scratch=$(mktemp -d)
chmod 700 "$scratch"
export SLURM_CONF=$scratch/slurm.conf
daemons=()
# Stops the jobs, the daemons by their process ids, then whatever of the
# cluster is left.
cleanup() {
    local pid pids
    if [ -f "$SLURM_CONF" ]; then
        timeout 10 scancel --quiet --full "--jobname=tolvane-ci" 2>/dev/null || true
    fi
    for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${daemons[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    done
    for _ in $(seq 50); do
        pids=$(our_processes)
        [ -n "$pids" ] || break
        for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
        sleep 0.1
    done
    rm -rf "$scratch"
}
# The job steps and workers of this cluster: the processes that hold a file
# under the scratch directory open, or run there.
our_processes() {
    local pid
    for pid in $(pgrep -x slurmstepd || true) $(pgrep -x tolvane || true); do
        case " $(readlink "/proc/$pid/cwd" /proc/"$pid"/fd/* 2>/dev/null | tr '\n' ' ')" in
            *" $scratch/"*) echo "$pid" ;;
        esac
    done
}
trap cleanup EXIT

# wait_until SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.1 s.
wait_until() {
    local limit=$1 what=$2 tries
    shift 2
    for tries in $(seq $((limit * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    echo "timed out after $limit s waiting for $what"
    for log in "$scratch"/*.log; do echo "== $log"; tail -n 20 "$log"; done
    return 1
}

read -r port_ctld port_d < <(python3 -c '
import socket
held = [socket.socket() for _ in range(2)]
for s in held: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in held])')

mkdir -p "$scratch/state" "$scratch/spool" "$scratch/hunt" "$scratch/single"
head -c 1024 /dev/urandom >"$scratch/munge.key"
chmod 600 "$scratch/munge.key"
host=$(hostname -s)
cat >"$SLURM_CONF" <<CONFIG
ClusterName=tolvaneci
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port_ctld
SlurmdPort=$port_d
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$scratch/munge.socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
SlurmdParameters=config_overrides
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
KillWait=5
MinJobAge=600
NodeName=cinode NodeHostname=$host NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=ci Nodes=cinode Default=YES MaxTime=INFINITE State=UP
CONFIG

/usr/sbin/munged --foreground --force --key-file="$scratch/munge.key" --socket="$scratch/munge.socket" \
    --pid-file="$scratch/munged.pid" --log-file="$scratch/munged.log" --seed-file="$scratch/munged.seed" \
    2>"$scratch/munged-output.log" &
daemons+=($!)
wait_until 10 munged test -S "$scratch/munge.socket"
/usr/sbin/slurmctld -D -i >"$scratch/slurmctld-output.log" 2>&1 &
daemons+=($!)
/usr/sbin/slurmd -D -N cinode >"$scratch/slurmd-output.log" 2>&1 &
daemons+=($!)
node_idle() { [ "$(sinfo -h -n cinode -o %T 2>/dev/null)" = idle ]; }
wait_until 30 "the node to come up" node_idle
echo "-- Slurm up on ports $port_ctld and $port_d"

program=$PWD/build/tolvane
source_tree=$PWD
# Four workers over 0 .. 399999998 from e = 5; passes of a tenth of a second
# each.  --time=1 with the signal 59 s ahead: slurmctld looks at time limits
# every 30 s, so every task gets its SIGTERM at that look.
workers=4 last=399999998
scripts/split-range --slurm --program="$program" --time=1 --signal-ahead=59 --job-name=tolvane-ci \
    "$workers" 0 "$last" -e:5 -quiet >"$scratch/hunt.sbatch"
cd "$scratch/hunt"
job=$(sbatch --parsable "$scratch/hunt.sbatch")
echo "-- job array $job submitted"

# Meanwhile one single run over the whole range, to pass 10.
journaled() {  # journaled DIR E
    grep -q " e=$2 " "$1/tolvane.log" 2>/dev/null
}
(cd "$scratch/single" && exec "$program" -e:5 -max:"$last" -resume -quiet >/dev/null) &
single=$!

# A task's state from slurmctld, which keeps ended jobs for MinJobAge; a
# failed query is no state at all.
task_state() {
    local record
    record=$(scontrol -o show job "${job}_$1" 2>/dev/null) || return 1
    record=${record#* JobState=}
    echo "${record%% *}"
}
running() { [ "$(task_state "$1")" = RUNNING ] && [ -f "worker-$1/tolvane.log" ]; }
ended() {
    case $(task_state "$1") in
        COMPLETED | FAILED | CANCELLED | TIMEOUT | PREEMPTED | NODE_FAIL | OUT_OF_MEMORY) return 0 ;;
    esac
    return 1
}
for i in 1 2 3 4; do wait_until 30 "task $i to run" running "$i"; done
# A task that has already met its time limit (a very slow start) makes
# scancel fail; the checks below still see how each one stopped.
scancel --batch --signal=TERM "${job}_1" "${job}_2" || true
scancel --batch --signal=KILL "${job}_3" || true
for i in 1 2 3; do wait_until 30 "task $i to end" ended "$i"; done
echo "-- tasks 1 and 2 stopped by SIGTERM, task 3 by SIGKILL"
grep -q '^Stopped at exponent ' worker-1.out && grep -q '^Stopped at exponent ' worker-2.out ||
    { cat worker-1.out worker-2.out; echo "a worker did not stop cleanly at SIGTERM"; exit 1; }
wait_until 90 "task 4 to stop ahead of its time limit" ended 4
grep -q '^Stopped at exponent ' worker-4.out ||
    { cat worker-4.out; echo "task 4 did not stop cleanly ahead of its time limit"; exit 1; }
echo "-- task 4 stopped by the signal ahead of its time limit"

wait_until 60 "the single run to pass 10" journaled "$scratch/single" 10
kill -INT "$single"
wait "$single" 2>/dev/null || true

# Submitted again: every worker resumes from its checkpoint.
before=()
for i in 1 2 3 4; do before[i]=$(wc -l <"worker-$i/tolvane.log"); done
job=$(sbatch --parsable "$scratch/hunt.sbatch")
echo "-- the same script submitted again: job array $job"
grown() {
    local i
    for i in 1 2 3 4; do
        journaled "worker-$i" 10 && [ "$(wc -l <"worker-$i/tolvane.log")" -gt "${before[i]}" ] || return 1
    done
}
wait_until 60 "every worker to resume and journal one more pass" grown
scancel "$job"
for i in 1 2 3 4; do wait_until 30 "task $i to end" ended "$i"; done
for i in 1 2 3 4; do
    grep -q '^Resuming exponent ' "worker-$i.out" || { cat "worker-$i.out"; echo "worker $i did not resume"; exit 1; }
done

# Passes e = 5 .. 10, whose lines name e + 1 = 6 .. 11.
same_lines_as_single_run 6 11 "$scratch/single/tolvane.dat" worker-*/tolvane.dat
journals_cover 5 10 $((last + 2)) worker-*/tolvane.log
doubled=$(cat worker-*/tolvane.log | awk '{ print $5, $6, $7 }' | sort | uniq -d)
[ -z "$doubled" ] || { echo "passes journaled twice: $doubled"; exit 1; }
echo "slurm: the union equals one run, the journals hold each pass's range once"

echo "-- tolvane-report of the worker directories"
report() { "$source_tree/scripts/report" --verify="$source_tree/build/verify/tolvane-verify" "$@"; }
report worker-1 worker-2 worker-3 worker-4 >"$scratch/report.txt" ||
    { cat "$scratch/report.txt"; echo "the report failed"; exit 1; }
for e in 5 6 7 8 9 10; do
    grep -q "^p = 3, e = $e: covered 0 to $last; gaps none; " "$scratch/report.txt" ||
        { grep "^p = 3, e = $e:" "$scratch/report.txt"; echo "the report's pass $e is not whole"; exit 1; }
done
grep -q '; 0 problems$' "$scratch/report.txt" || { tail -n 1 "$scratch/report.txt"; exit 1; }
# Its divisors of passes 5 .. 10, each once and verified, are the single run's.
sed -n 's/^  \((2^[^:]*\): .*/\1/p' "$scratch/report.txt" >"$scratch/report-divisors.txt"
[ "$(lines_of_passes 6 11 "$scratch/report-divisors.txt")" = \
  "$(lines_of_passes 6 11 "$scratch/single/tolvane.dat" | uniq)" ] ||
    { echo "the report's divisors differ from one run"; exit 1; }
# Worker 3 left out: a gap of its range at every pass.
report worker-1 worker-2 worker-4 >"$scratch/report-gap.txt"
for e in 5 6 7 8 9 10; do
    grep -q "^p = 3, e = $e: covered .*; gaps 200000000 to 299999998; " "$scratch/report-gap.txt" ||
        { grep "^p = 3, e = $e:" "$scratch/report-gap.txt"; echo "the report shows no gap at pass $e"; exit 1; }
done
echo "slurm: the report shows the single run's coverage and divisors, and the gap made on purpose"
cd "$source_tree"
cleanup
trap - EXIT
# Nothing of the cluster is left running (an ended job step may stay a
# zombie for a moment, until init reaps it).
slurm_running() {
    local pid
    for pid in $(pgrep -x slurmctld; pgrep -x slurmd; pgrep -x slurmstepd; pgrep -x munged); do
        case $(ps -o stat= -p "$pid" 2>/dev/null) in
            Z* | '') ;;
            *) echo "$pid" ;;
        esac
    done
}
nothing_left() { [ -z "$(slurm_running)" ]; }
wait_until 10 "the Slurm processes to end" nothing_left ||
    { ps -o pid,args -p "$(slurm_running | tr '\n' ,)0"; exit 1; }
