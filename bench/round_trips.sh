#!/bin/sh
# Inside the private namespace: one simulated controller, both clients in turn.
set -eu
count=$1 rounds=$2 port=8443 password=bench-password
build/sim/orvane-sim --port "$port" --password "$password" --no-timeline >/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null' EXIT
sleep 1

ours="" theirs=""
i=0
while [ "$i" -lt "$rounds" ]; do
    ours="$ours $(build/bench/bench_round_trips "$port" "$password" "$count")"
    theirs="$theirs $(/usr/bin/python3 bench/python_round_trips.py "$port" "$password" "$count")"
    i=$((i + 1))
done
/usr/bin/python3 - "$count" "$ours" "$theirs" <<'PY'
import statistics, sys
count, ours, theirs = int(sys.argv[1]), sys.argv[2].split(), sys.argv[3].split()
a, b = statistics.median(map(float, ours)), statistics.median(map(float, theirs))
print(f"round trips per second, median of {len(ours)} rounds of {count}:")
print(f"  OrvaneClient (C++/Qt)         {a:10.0f}   rounds: {' '.join(ours)}")
print(f"  Python websockets client      {b:10.0f}   rounds: {' '.join(theirs)}")
print(f"  ratio                         {a / b:10.2f}x (target: at least 3x)")
PY
