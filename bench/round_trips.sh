#!/bin/sh
# Inside the private namespace: one simulated controller, both clients in turn,
# first one request at a time, then with WINDOW requests awaiting replies.
# Each client runs pinned to CPU 0 and the controller to CPU 1 (both to CPU 0
# on a machine with one), so that the two clients meet the same conditions.
set -eu
count=$1 rounds=$2 window=$3 port=8443 password=bench-password
client_cpu=0
sim_cpu=$(($(nproc) > 1 ? 1 : 0))
scratch=$(mktemp -d)
QT_NO_GLIB=1 taskset -c "$sim_cpu" build/sim/orvane-sim --port "$port" --password "$password" --no-timeline >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$scratch"' EXIT
sleep 1

# Prints "RATE CPU-SECONDS" for one client run.
measure() {
    /usr/bin/time -f "%U %S" -o "$scratch/time" taskset -c "$client_cpu" "$@" >"$scratch/rate"
    echo "$(cat "$scratch/rate") $(awk '{print $1 + $2}' "$scratch/time")"
}

for w in 1 "$window"; do
    ours="" theirs=""
    i=0
    while [ "$i" -lt "$rounds" ]; do
        ours="$ours $(measure build/bench/bench_round_trips "$port" "$password" "$count" "$w" | tr ' ' ':')"
        theirs="$theirs $(measure /usr/bin/python3 bench/python_round_trips.py "$port" "$password" "$count" "$w" | tr ' ' ':')"
        i=$((i + 1))
    done
    /usr/bin/python3 - "$count" "$w" "$ours" "$theirs" <<'PY'
import statistics, sys
count, window = int(sys.argv[1]), sys.argv[2]
def figures(runs):
    pairs = [tuple(map(float, run.split(":"))) for run in runs.split()]
    rates = [rate for rate, _ in pairs]
    cpu_us = statistics.median(cpu for _, cpu in pairs) / count * 1e6
    return statistics.median(rates), cpu_us, " ".join(f"{r:.0f}" for r in rates)
a, a_cpu, a_runs = figures(sys.argv[3])
b, b_cpu, b_runs = figures(sys.argv[4])
print(f"{window} request(s) awaiting replies at most, median of {len(sys.argv[3].split())} rounds of {count}:")
print(f"                              round trips/s   client CPU per round trip   rounds")
print(f"  OrvaneClient (C++/Qt)         {a:10.0f}      {a_cpu:10.1f} us             {a_runs}")
print(f"  Python websockets client      {b:10.0f}      {b_cpu:10.1f} us             {b_runs}")
print(f"  ratio                         {a / b:10.2f}x     {b_cpu / a_cpu:10.2f}x less CPU")
PY
done
