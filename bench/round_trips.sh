#!/bin/sh
# Inside the private namespace: one simulated controller, both clients in turn,
# first one request at a time, then with WINDOW requests awaiting replies.
set -eu
count=$1 rounds=$2 window=$3 port=8443 password=bench-password
QT_NO_GLIB=1 taskset -c 1 build/sim/orvane-sim --port "$port" --password "$password" --no-timeline >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null' EXIT
sleep 1

for w in 1 "$window"; do
    ours="" theirs=""
    i=0
    while [ "$i" -lt "$rounds" ]; do
        ours="$ours $(taskset -c 0 build/bench/bench_round_trips "$port" "$password" "$count" "$w")"
        theirs="$theirs $(taskset -c 0 /usr/bin/python3 bench/python_round_trips.py "$port" "$password" "$count" "$w")"
        i=$((i + 1))
    done
    /usr/bin/python3 - "$count" "$w" "$ours" "$theirs" <<'PY'
import statistics, sys
count, window, ours, theirs = int(sys.argv[1]), sys.argv[2], sys.argv[3].split(), sys.argv[4].split()
a, b = statistics.median(map(float, ours)), statistics.median(map(float, theirs))
print(f"round trips per second, {window} awaiting at most, median of {len(ours)} rounds of {count}:")
print(f"  OrvaneClient (C++/Qt)         {a:10.0f}   rounds: {' '.join(ours)}")
print(f"  Python websockets client      {b:10.0f}   rounds: {' '.join(theirs)}")
print(f"  ratio                         {a / b:10.2f}x")
PY
done
