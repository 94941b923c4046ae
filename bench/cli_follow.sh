#!/bin/sh
# Inside the private namespace: a simulated controller that sends log lines as
# fast as its client reads them (--log-flood), followed to a pipe by
# `orvanectl logs --follow` and by a Python websockets client doing the same,
# each for a short and a long run: lines a second, and the peak memory of the
# two runs, which stays flat when nothing piles up.
# usage: cli_follow.sh BUILD_DIR SECONDS
set -eu
seconds=$2
. bench/orvanectl_setup.sh
start_controller "$1" 8445 bench-password --no-timeline --log-flood
orvanectl=$build/src/cli/orvanectl
cli_setup "$orvanectl" "$port" "$password" "$scratch/appdata"
digest=$(certificate_digest "$port")

# Prints "LINES PEAK-KB" for one client following for $1 seconds.
follow() {
    duration=$1
    shift
    lines=$(/usr/bin/time -f "%M" -o "$scratch/peak" taskset -c "$client_cpu" "$@" | wc -l)
    echo "$lines $(cat "$scratch/peak")"
}

short=$(awk -v s="$seconds" 'BEGIN {print s / 4}')
echo "Following the log to a pipe (wc -l), the controller sending as fast as it is read:"
printf '  %-34s %14s %14s %16s\n' "" "lines/s" "peak, ${short} s" "peak, ${seconds} s"
for client in orvanectl python; do
    set --
    for duration in "$short" "$seconds"; do
        if [ "$client" = orvanectl ]; then
            figures=$(follow "$duration" "$orvanectl" --controller 127.0.0.1 --port "$port" \
                --user admin logs --timeout "$duration")
            name="orvanectl logs (C++/Qt)"
        else
            figures=$(follow "$duration" /usr/bin/python3 bench/python_follow.py "$port" admin \
                "SHA256:$digest" "$duration")
            name="Python websockets client"
        fi
        set -- "$@" $figures
    done
    # $1 $2: the short run's lines and peak; $3 $4: the long run's.
    awk -v name="$name" -v lines="$3" -v s="$seconds" -v p1="$2" -v p2="$4" \
        'BEGIN {printf "  %-34s %14.0f %11.1f MB %13.1f MB\n", name, lines / s, p1 / 1024, p2 / 1024}'
done
echo "  (target: orvanectl keeps up with 10,000 lines a second, its peak memory flat)"
