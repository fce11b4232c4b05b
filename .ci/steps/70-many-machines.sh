#!/usr/bin/env bash
# CI: the README's recipe for several machines, run for real over ssh.  An
# sshd on 127.0.0.1 with a host key and a client key made for this run
# listens on two spare ports; an ssh configuration names them alpha and
# beta, two "machines" with homes of their own (parallel's --workdir).  The
# split is started with parallel --sshlogin, stopped part-way by SIGINT to
# parallel and by SIGKILL to the workers, and started again with the same
# command lines until every worker has journaled its passes 5 to 12.  Then
# the union of the workers' tolvane.dat must equal one single run over the
# whole range, and the journals must cover it with no gap and no overlap.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
need_packages openssh-server openssh-client parallel python3

cmake -S . -B build >/dev/null
cmake --build build -j"$(jobs)" --target tolvane tolvane_version_files

scratch=$(mktemp -d)
sshd_pid=
cleanup() {
    if [ -n "$sshd_pid" ]; then
        kill "$sshd_pid" 2>/dev/null || true
        wait "$sshd_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# Two free ports on the loopback address.
read -r port_alpha port_beta < <(python3 -c '
import socket
ports = []
held = []
for _ in range(2):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); held.append(s); ports.append(s.getsockname()[1])
print(*ports)')

ssh-keygen -q -t ed25519 -N '' -C tolvane-ci-host -f "$scratch/host_key"
ssh-keygen -q -t ed25519 -N '' -C tolvane-ci-client -f "$scratch/client_key"
cp "$scratch/client_key.pub" "$scratch/authorized_keys"
chmod 600 "$scratch/authorized_keys"
mkdir -p /run/sshd
user=$(id -un)
cat >"$scratch/sshd_config" <<CONFIG
ListenAddress 127.0.0.1:$port_alpha
ListenAddress 127.0.0.1:$port_beta
HostKey $scratch/host_key
AuthorizedKeysFile $scratch/authorized_keys
PidFile $scratch/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers $user
UsePAM no
StrictModes no
MaxStartups 50
CONFIG
/usr/sbin/sshd -D -e -f "$scratch/sshd_config" 2>"$scratch/sshd.log" &
sshd_pid=$!

{
    for host in alpha beta; do
        port=$port_alpha
        [ "$host" = alpha ] || port=$port_beta
        echo "Host $host"
        echo "    HostName 127.0.0.1"
        echo "    Port $port"
        echo "    User $user"
        echo "    IdentityFile $scratch/client_key"
        echo "    IdentitiesOnly yes"
        echo "    BatchMode yes"
        echo "    UserKnownHostsFile $scratch/known_hosts"
        echo "    StrictHostKeyChecking yes"
        echo "    ControlMaster no"
    done
} >"$scratch/ssh_config"
for port in "$port_alpha" "$port_beta"; do
    echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$scratch/host_key.pub")" >>"$scratch/known_hosts"
done
ssh="ssh -F $scratch/ssh_config"
for attempt in $(seq 50); do
    $ssh alpha true 2>/dev/null && $ssh beta true 2>/dev/null && break
    [ "$attempt" -lt 50 ] || { cat "$scratch/sshd.log"; echo "sshd did not answer"; exit 1; }
    sleep 0.1
done

program=$PWD/build/tolvane
mkdir -p "$scratch/alpha" "$scratch/beta" "$scratch/single"
# The recipe: eight workers over 0 .. 7999998 from e = 5, four on each
# machine, each machine fed its own lines so that a re-run sends every
# worker back to the machine that holds its checkpoint.
scripts/split-range --directories --program="$program" 8 0 7999998 -e:5 -quiet >"$scratch/workers.txt"
run=0
run_recipe() {
    run=$((run + 1))
    sed -n 1,4p "$scratch/workers.txt" |
        parallel --ssh "$ssh" --sshlogin 4/alpha --workdir "$scratch/alpha" --line-buffer \
            >>"$scratch/output-alpha.txt" 2>&1 &
    local alpha=$!
    sed -n 5,8p "$scratch/workers.txt" |
        parallel --ssh "$ssh" --sshlogin 4/beta --workdir "$scratch/beta" --line-buffer \
            >>"$scratch/output-beta.txt" 2>&1 &
    local beta=$!
    echo "$alpha $beta"
}

# Whether worker directory $1 has journaled pass 12 of its range.
journaled_to_the_end() {
    grep -q ' e=12 ' "$1/tolvane.log" 2>/dev/null
}
all_done() {
    local d
    for d in "$scratch"/alpha/worker-1 "$scratch"/alpha/worker-2 "$scratch"/alpha/worker-3 \
             "$scratch"/alpha/worker-4 "$scratch"/beta/worker-5 "$scratch"/beta/worker-6 \
             "$scratch"/beta/worker-7 "$scratch"/beta/worker-8; do
        journaled_to_the_end "$d" || return 1
    done
}
# The workers' process ids: the tolvane processes whose working directory
# lies under the scratch tree.
worker_pids() {
    local pid
    for pid in $(pgrep -x tolvane || true); do
        case $(readlink "/proc/$pid/cwd" 2>/dev/null) in
            "$scratch"/*) echo "$pid" ;;
        esac
    done
}
# Stops both parallels with the signal, then kills every worker left, until
# none has been seen for a second: a job whose ssh session was still being
# set up may start its worker after parallel is gone.
stop_recipe() {  # stop_recipe SIGNAL PARALLEL_PIDS...
    local signal=$1 quiet=0 pid pids
    shift
    if [ $# -gt 0 ]; then
        kill "-$signal" "$@" 2>/dev/null || true
        wait "$@" 2>/dev/null || true
    fi
    while [ "$quiet" -lt 10 ]; do
        pids=$(worker_pids)
        if [ -n "$pids" ]; then
            quiet=0
            for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
        else
            quiet=$((quiet + 1))
        fi
        sleep 0.1
    done
}

echo "-- first run, stopped part-way by SIGINT to parallel"
read -r alpha beta < <(run_recipe)
sleep 1
stop_recipe INT "$alpha" "$beta"
echo "-- second run, the same command lines, workers killed"
read -r alpha beta < <(run_recipe)
sleep 0.7
stop_recipe KILL "$alpha" "$beta"
echo "-- third run, to the end of pass 12"
read -r alpha beta < <(run_recipe)
for second in $(seq 600); do
    all_done && break
    if [ "$second" -eq 600 ]; then
        for d in "$scratch"/alpha/worker-* "$scratch"/beta/worker-*; do
            echo "$d: $(tail -n 1 "$d/tolvane.log" 2>/dev/null)"
        done
        cat "$scratch/output-alpha.txt" "$scratch/output-beta.txt"
        echo "the workers did not finish"
        exit 1
    fi
    sleep 0.1
done
stop_recipe INT "$alpha" "$beta"

echo "-- one single run over the whole range"
(cd "$scratch/single" && exec "$program" -e:5 -max:7999998 -resume -quiet >/dev/null) &
single=$!
while ! journaled_to_the_end "$scratch/single"; do sleep 0.1; done
kill -INT "$single"
wait "$single" 2>/dev/null || true

# The compared passes: e = 5 .. 12, whose lines name e + 1 = 6 .. 13.
same_lines_as_single_run 6 13 "$scratch"/single/tolvane.dat \
    "$scratch"/alpha/worker-*/tolvane.dat "$scratch"/beta/worker-*/tolvane.dat
journals_cover 5 12 8000000 "$scratch"/alpha/worker-*/tolvane.log "$scratch"/beta/worker-*/tolvane.log
echo "many machines: the union equals one run, the journals cover the range"

echo "-- the example of split-range --help, as shown"
example=$(scripts/split-range --help | sed -n 's/^Example: split-range /scripts\/split-range /p')
[ -n "$example" ] || { echo "no example in split-range --help"; exit 1; }
mkdir -p "$scratch/example" "$scratch/bin"
ln -s "$program" "$scratch/bin/tolvane"
# The example as printed, with the script named by its path in this tree
# and the built program first in the PATH.
example=${example/#scripts\/split-range/$PWD\/scripts\/split-range}
(cd "$scratch/example" && PATH="$scratch/bin:$PATH" && eval "$example" >"$scratch/example.txt" 2>&1) &
example_pid=$!
# parallel --line-buffer shows the workers' result lines while they run.
for attempt in $(seq 100); do
    grep -q ' has a divisor ' "$scratch/example.txt" 2>/dev/null && break
    [ "$attempt" -lt 100 ] || { cat "$scratch/example.txt"; echo "the example showed no result line"; exit 1; }
    sleep 0.1
done
# Stop the workers themselves, as Ctrl-C would; parallel then ends.
for pid in $(worker_pids); do kill -INT "$pid" 2>/dev/null || true; done
wait "$example_pid" 2>/dev/null || true
stop_recipe INT
for i in 1 2 3 4; do
    [ -s "$scratch/example/worker-$i/tolvane.dat" ] || [ -f "$scratch/example/worker-$i/tolvane.log" ] ||
        { echo "example worker $i left no record"; exit 1; }
done
grep -q $'\r' "$scratch/example.txt" && { echo "the quiet example printed status lines"; exit 1; }
echo "the --help example runs as shown"
