#!/bin/sh
# Inside the private namespace, under an X server: one simulated controller
# flooding log lines as fast as each client reads them, and both clients in
# turn for SECONDS each, shown on the X server.
# usage: monitor.sh BUILD_DIR SECONDS
# Each client runs pinned to CPU 0; the controller (and the X server, when the
# caller pinned it) keeps the CPU this script was given.
set -eu
build=$1 seconds=$2 port=8443 password=bench-password
scratch=$(mktemp -d)
QT_NO_GLIB=1 "$build/sim/orvane-sim" --port "$port" --password "$password" --no-timeline \
    --log-flood >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$scratch"' EXIT
. "$(dirname "$0")/peers.sh"
export_peers "$sim"
sleep 1

for side in window plain; do
    taskset -c 0 "$build/bench/bench_monitor" "$side" "$port" "$password" "$seconds" \
        >"$scratch/$side" 2>"$scratch/$side.err" ||
        { cat "$scratch/$side.err" >&2; exit 1; }
done

/usr/bin/python3 - "$seconds" "$(cat "$scratch/window")" "$(cat "$scratch/plain")" <<'PY'
import os, sys
seconds = int(sys.argv[1])
def figures(line):
    f = dict(item.split("=") for item in line.split())
    f["shown_each_second"] = [int(n) for n in f["shown_each_second"].split(",")]
    f = {key: (value if key in ("all_lines_kept", "shown_each_second") else float(value))
         for key, value in f.items()}
    added = f["end_characters"] - f["warm_characters"]
    grown = (f["end_rss_kib"] - f["warm_rss_kib"]) * 1024
    f["bytes_per_character"] = grown / added if added > 0 else float("nan")
    return f
sides = {
    "Orvane Client monitor": figures(sys.argv[2]),
    "plain QPlainTextEdit::appendPlainText": figures(sys.argv[3]),
}
print(f"Program log monitor under a flood of log lines, {seconds} s each after a 2-s warm-up "
      f"counted in, platform {os.environ.get('QT_QPA_PLATFORM', 'xcb')}:")
columns = [("lines/s", "received", 9), ("lines/s", "shown", 9), ("lowest 1 s", "shown", 11),
           ("longest", "stall", 10), ("gaps", ">50 ms", 7), ("CPU client", "(starved)", 13),
           ("CPU X", "server", 7), ("CPU", "sim", 5), ("RSS warm", "-> end", 15),
           ("chars", "kept", 8), ("RSS", "/char", 8), ("all", "kept", 6)]
for row in (0, 1):
    print(f"  {'':39}" + "".join(f"{c[row]:>{c[2]}}" for c in columns))
for name, f in sides.items():
    print(f"  {name:39}{f['received_per_s']:9.0f}{f['shown_per_s']:9.0f}"
          f"{f['lowest_shown_per_s']:11.0f}{f['longest_gap_ms']:7.1f} ms{f['gaps_over_50_ms']:7.0f}"
          f"{f['cpu_share'] * 100:7.0f}% ({f['gui_starved_share'] * 100:2.0f}%)"
          f"{f['x_server_cpu_share'] * 100:6.0f}%{f['controller_cpu_share'] * 100:4.0f}%"
          f"{f['warm_rss_kib'] / 1024:6.0f}->{f['end_rss_kib'] / 1024:5.0f} MiB"
          f"{f['end_characters'] / 1e6:6.1f} M{f['bytes_per_character']:6.1f} B"
          f"{f['all_lines_kept']:>6}")
a, b = sides.values()
print(f"  {'ratio (client to plain)':39}{a['received_per_s'] / b['received_per_s']:8.2f}x"
      f"{a['shown_per_s'] / b['shown_per_s']:8.2f}x"
      f"{a['lowest_shown_per_s'] / b['lowest_shown_per_s']:10.2f}x"
      f"{a['longest_gap_ms'] / b['longest_gap_ms']:9.2f}x{'':61}"
      f"{a['bytes_per_character'] / b['bytes_per_character']:7.2f}x")
print("  (starved: the GUI thread's time waiting for a CPU taken by other processes)")
other = a["end_other_characters"] - a["warm_other_characters"]
if other > 0:
    both = (a["end_rss_kib"] - a["warm_rss_kib"]) * 1024 / (
        a["end_characters"] - a["warm_characters"] + other)
    print(f"  The window's hidden debug pane took {other / 1e6:.1f} M characters of traffic after the"
          f" warm-up as well; its memory is in the window's RSS\n"
          f"  ({both:.1f} B of RSS per character of both panes).")
for name, f in sides.items():
    each = f["shown_each_second"][2:]
    if len(each) >= 4:
        tenth = max(1, min(10, len(each) // 2))
        print(f"  {name}: {sum(each[:tenth]) / tenth:.0f} lines/s in the first {tenth} s after the "
              f"warm-up, {sum(each[-tenth:]) / tenth:.0f} in the last {tenth} s; longest stall "
              f"ended at {f['longest_gap_at_s']:.1f} s")
print(f"  all lines kept: {a['all_lines_kept']} (the window's monitor pane, "
      f"{a['checked_lines']:.0f} lines checked in order before the run)")
met = (a["shown_per_s"] >= 10000 and a["lowest_shown_per_s"] >= 10000
       and a["longest_gap_ms"] <= 50 and a["all_lines_kept"] == "yes")
print(f"  target: at least 10,000 lines/s for {seconds} s with no stall over 50 ms "
      f"(lowest 1-s window {a['lowest_shown_per_s']:.0f} lines/s, longest stall "
      f"{a['longest_gap_ms']:.1f} ms): {'met' if met else 'missed'}")
PY
