#!/bin/sh
# Inside the private namespace, under an X server: the simulated controller's
# steady load (--soak) on the client's main window, with its log tail window
# open, for MINUTES.
# usage: soak.sh BUILD_DIR MINUTES
set -eu
build=$1 minutes=$2 rpc_port=8443 ssh_port=2222 password=bench-password
QT_NO_GLIB=1 "$build/sim/orvane-sim" --port "$rpc_port" --ssh-port "$ssh_port" \
    --password "$password" --no-timeline --soak >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null' EXIT
. "$(dirname "$0")/peers.sh"
export_peers "$sim"
sleep 1

# The machine may be shared: its load goes with the figures.
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
status=0
"$build/bench/bench_soak" "$rpc_port" "$ssh_port" "$password" "$minutes" || status=$?
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
