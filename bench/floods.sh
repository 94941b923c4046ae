#!/bin/sh
# Inside the private namespace, under an X server: for each flood, a sender of
# it in a process of its own and the window taking it.
# usage: floods.sh BUILD_DIR
set -eu
build=$1 rpc_port=8443 ssh_port=2222 password=bench-password
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for scenario in programs log tail; do
    QT_NO_GLIB=1 "$build/bench/bench_floods" sender "$scenario" "$rpc_port" "$ssh_port" \
        "$password" >/dev/null 2>&1 &
    sender=$!
    sleep 2
    "$build/bench/bench_floods" window "$scenario" "$rpc_port" "$ssh_port" "$password" \
        >>"$scratch/window" 2>"$scratch/window.err" ||
        { cat "$scratch/window.err" >&2; kill $sender; exit 1; }
    kill $sender
    wait $sender 2>/dev/null || true
done
/usr/bin/python3 - "$scratch/window" <<'PY'
import sys
titles = {"programs": "programs reply of 10,000 hostile entries",
          "log": "burst of 100,000 log notifications",
          "tail": "200,000 log tail lines, tail window open"}
print("Floods against the window: the longest stall of its thread and the worst wait of a queued"
      " event (what a click waits for) while taking the flood, then a press of Disconnect")
print(f"  {'':44}{'taken in':>10}{'longest':>10}{'worst':>10}{'link':>12}{'click':>10}{'shown':>14}")
print(f"  {'':44}{'':>10}{'stall':>10}{'wait':>10}{'closed':>12}{'took':>10}{'Disconnected':>14}")
met = True
for line in open(sys.argv[1]):
    f = dict(item.split("=") for item in line.split())
    link = float(f["link_closed_ms"])
    closed = f"{link:.1f} ms" if link >= 0 else "no"
    print(f"  {titles[f['scenario']]:44}{float(f['seconds']):9.2f}s"
          f"{float(f['longest_stall_ms']):8.0f}ms{float(f['worst_event_wait_ms']):8.0f}ms"
          f"{closed:>12}{float(f['click_ms']):7.0f} ms{float(f['disconnected_shown_ms']):11.0f} ms")
    met = (met and max(float(f["longest_stall_ms"]), float(f["worst_event_wait_ms"]),
                       float(f["click_ms"])) < 1000
           and 0 <= link < 100)
print(f"  target: no stall, wait or click of a second or more, and Disconnect closing the link "
      f"within 100 ms: {'met' if met else 'missed'}")
PY
