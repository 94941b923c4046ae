#!/bin/sh
# Inside the private namespace, under an X server: one simulated controller
# sending numbered program log lines at a steady RATE a second, and three
# clients in turn, each a fresh process with the main window shown, for
# SECONDS each after a 2-s warm-up: the window recording every line to disk
# itself, recording off while each line is appended with QFile on the GUI
# thread, and nothing recorded.
# usage: record.sh BUILD_DIR SECONDS [RATE]
# Each client runs pinned to CPU 0, its threads with it; the controller (and
# the X server, when the caller pinned it) keeps the CPU this script was given.
set -eu
build=$1 seconds=$2 rate=${3:-10000} port=8443 password=bench-password
scratch=$(mktemp -d)
QT_NO_GLIB=1 "$build/sim/orvane-sim" --port "$port" --password "$password" --no-timeline \
    --no-ssh --log-flood-rate "$rate" >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$scratch"' EXIT
sleep 1
kill -0 "$sim" 2>/dev/null || { echo "record.sh: the simulated controller did not start" >&2; exit 1; }

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for side in recording qfile off; do
    taskset -c 0 "$build/bench/bench_record" "$side" "$port" "$password" "$seconds" \
        >"$scratch/$side" 2>"$scratch/$side.err" ||
        { cat "$scratch/$side.err" >&2; exit 1; }
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

/usr/bin/python3 - "$seconds" "$rate" "$(stat -f -c %T "${TMPDIR:-/tmp}")" "$load_start" \
    "$load_end" "$(nproc --all)" "$(cat "$scratch/recording")" "$(cat "$scratch/qfile")" \
    "$(cat "$scratch/off")" <<'PY'
import os, sys
seconds, rate, filesystem, load_start, load_end, cpus = sys.argv[1:7]
seconds, rate = int(seconds), int(rate)
def figures(line):
    f = dict(item.split("=", 1) for item in line.split())
    return {k: (v if k == "in_order" else float(v)) for k, v in f.items()}
sides = {
    "recording (Orvane Client)": figures(sys.argv[7]),
    "QFile on the GUI thread": figures(sys.argv[8]),
    "not recording": figures(sys.argv[9]),
}
print(f"Recording received lines to disk: {rate} numbered program log lines/s from the "
      f"controller, {seconds} s each after a 2-s warm-up, main window shown under "
      f"{os.environ.get('QT_QPA_PLATFORM', 'xcb')}, each client a fresh process on CPU 0 "
      f"(of {cpus}), files on {filesystem};")
print(f"  load average {load_start} at the start, {load_end} at the end")
columns = [("lines/s", "received", 10), ("lowest 1 s", "received", 11), ("longest", "stall", 10),
           ("gaps", ">50 ms", 7), ("CPU", "client", 7), ("CPU", "GUI", 6), ("GUI", "starved", 8),
           ("lines", "in file", 10), ("file", "MiB", 7), ("final", "flush", 9),
           ("all in file", "in order", 12)]
for row in (0, 1):
    print(f"  {'':27}" + "".join(f"{c[row]:>{c[2]}}" for c in columns))
for name, f in sides.items():
    recorded = f["in_order"] != "-"
    lines = f"{f['file_lines']:10.0f}" if recorded else f"{'-':>10}"
    size = f"{f['file_mib']:7.1f}" if recorded else f"{'-':>7}"
    flush = f"{f['flush_ms']:6.1f} ms" if recorded else f"{'-':>9}"
    print(f"  {name:27}{f['received_per_s']:10.0f}{f['lowest_received_per_s']:11.0f}"
          f"{f['longest_gap_ms']:7.1f} ms{f['gaps_over_50_ms']:7.0f}"
          f"{f['cpu_share'] * 100:6.0f}%{f['gui_running_share'] * 100:5.0f}%"
          f"{f['gui_starved_share'] * 100:7.0f}%"
          f"{lines}{size}{flush}{f['in_order']:>12}")
print("  (CPU client: every thread of the process; CPU GUI: the GUI thread alone; GUI starved:"
      " its time waiting for a CPU;\n   lines in file: since the first line received, warm-up"
      " included; final flush: writing out what was still queued at the end)")
for name, f in sides.items():
    notes = []
    if f["in_order"] not in ("yes", "-"):
        notes.append(f"of {f['received_total']:.0f} lines received: {f.get('missing', 0):.0f} "
                     f"missing, {f.get('twice', 0):.0f} twice, {f.get('out_of_order', 0):.0f} out "
                     f"of order, {f.get('foreign', 0):.0f} never received")
    if f["received_breaks"] or f["received_unnumbered"]:
        notes.append(f"{f['received_breaks']:.0f} breaks in the numbers received, "
                     f"{f['received_unnumbered']:.0f} lines without a number")
    if f.get("file_other_lines", 0):
        notes.append(f"{f['file_other_lines']:.0f} other lines in the file")
    if f["write_failures"]:
        notes.append(f"{f['write_failures']:.0f} failed writes or pauses")
    if notes:
        print(f"  {name}: " + "; ".join(notes))

def verdict(f):
    keeps_up = f["received_per_s"] >= 0.97 * rate
    return (keeps_up and f["longest_gap_ms"] <= 50 and f["gaps_over_50_ms"] == 0
            and f["in_order"] == "yes" and f["received_breaks"] == 0)
ours, other, _ = sides.values()
print(f"  target: at {rate} lines/s (at least 97 % of it received), no stall over 50 ms with "
      f"recording on, every line in the file in order (received {ours['received_per_s']:.0f} "
      f"lines/s, longest stall {ours['longest_gap_ms']:.1f} ms, in order: {ours['in_order']}): "
      f"{'met' if verdict(ours) else 'missed'} (QFile on the GUI thread: "
      f"{'met' if verdict(other) else 'missed'}, longest stall {other['longest_gap_ms']:.1f} ms)")
PY
