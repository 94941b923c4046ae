#!/bin/sh
# Inside the private namespace, under an X server: the simulated controller's
# steady load (--soak) on the client's main window, with its log tail window
# open and every line recorded to disk, for MINUTES; with DROP_EVERY_S, the
# controller drops every link that often (down 200 ms each time).
# usage: soak.sh BUILD_DIR MINUTES [DROP_EVERY_S]
set -eu
build=$1 minutes=$2 drop_every=${3:-0} rpc_port=8443 ssh_port=2222 password=bench-password
work=$(mktemp -d)
mkfifo "$work/restarts"
QT_NO_GLIB=1 "$build/sim/orvane-sim" --port "$rpc_port" --ssh-port "$ssh_port" \
    --password "$password" --no-timeline --soak --restarts-on-stdin \
    <"$work/restarts" >/dev/null 2>&1 &
sim=$!
# Held open for the whole run, so that the controller never reads an end.
exec 3>"$work/restarts"
dropper=
trap 'kill $sim $dropper 2>/dev/null; rm -rf "$work"' EXIT
if [ "$drop_every" -gt 0 ]; then
    (while sleep "$drop_every"; do echo "restart 200" >&3; done) &
    dropper=$!
fi
. "$(dirname "$0")/peers.sh"
export_peers "$sim"
sleep 1

# The machine may be shared: its load goes with the figures.
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
status=0
"$build/bench/bench_soak" "$rpc_port" "$ssh_port" "$password" "$minutes" "$drop_every" || status=$?
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
