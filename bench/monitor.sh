#!/bin/sh
# Inside the private namespace, under an X server: one simulated controller
# flooding log lines as fast as each client reads them, and both clients in
# turn for SECONDS each, shown on the X server, each pane keeping LINES_KEPT
# lines. Lines appended are counted (dropped ones included), not the lines a
# full pane holds.
# usage: monitor.sh BUILD_DIR SECONDS LINES_KEPT
# Each client runs pinned to CPU 0; the controller (and the X server, when the
# caller pinned it) keeps the CPU this script was given.
set -eu
build=$1 seconds=$2 lines_kept=$3 port=8443 password=bench-password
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
        "$lines_kept" >"$scratch/$side" 2>"$scratch/$side.err" ||
        { cat "$scratch/$side.err" >&2; exit 1; }
done

/usr/bin/python3 - "$seconds" "$(cat "$scratch/window")" "$(cat "$scratch/plain")" <<'PY'
import math, os, sys
seconds = int(sys.argv[1])
texts = ("counted_by", "count_short", "kept_in_order")
lists = ("shown_each_second", "received_each_second", "shown_each_10s", "received_each_10s")
def figures(line):
    f = dict(item.split("=", 1) for item in line.split())
    f = {key: ([int(n) for n in value.split(",") if n] if key in lists
               else value if key in texts else float(value))
         for key, value in f.items()}
    # Memory per character added after the warm-up; a pane whose bound was
    # full by then adds none (its memory stays as it was: RSS warm -> end).
    added = f["end_characters"] - f["warm_characters"]
    grown = (f["end_rss_kib"] - f["warm_rss_kib"]) * 1024
    f["bytes_per_character"] = (grown / added if added > 0.1 * f["end_characters"]
                                else float("nan"))
    return f
def ratio(a, b):
    return a / b if b else float("nan")
sides = {
    "Orvane Client monitor": figures(sys.argv[2]),
    "plain QPlainTextEdit::appendPlainText": figures(sys.argv[3]),
}
a, b = sides.values()
print(f"Program log monitor under a flood of log lines, {seconds} s each after a 2-s warm-up "
      f"counted in, {a['lines_kept']:.0f} lines kept (plain: maximumBlockCount), "
      f"platform {os.environ.get('QT_QPA_PLATFORM', 'xcb')}, "
      f"load average {os.getloadavg()[0]:.2f}; lines APPENDED counted, dropped ones included:")
columns = [("lines/s", "received", 9), ("lines/s", "shown", 9), ("lowest 1 s", "shown", 11),
           ("longest", "stall", 10), ("gaps", ">50 ms", 7), ("CPU client", "(starved)", 13),
           ("CPU X", "server", 7), ("CPU", "sim", 5), ("RSS warm", "-> end", 15),
           ("chars", "kept", 8), ("RSS", "/char", 8), ("in", "order", 6)]
def per_character(f):
    # "-": the bound was full by the warm-up's end, so no characters were added.
    b = f["bytes_per_character"]
    return f"{'-':>8}" if math.isnan(b) else f"{b:6.1f} B"
for row in (0, 1):
    print(f"  {'':39}" + "".join(f"{c[row]:>{c[2]}}" for c in columns))
for name, f in sides.items():
    print(f"  {name:39}{f['received_per_s']:9.0f}{f['shown_per_s']:9.0f}"
          f"{f['lowest_shown_per_s']:11.0f}{f['longest_gap_ms']:7.1f} ms{f['gaps_over_50_ms']:7.0f}"
          f"{f['cpu_share'] * 100:7.0f}% ({f['gui_starved_share'] * 100:2.0f}%)"
          f"{f['x_server_cpu_share'] * 100:6.0f}%{f['controller_cpu_share'] * 100:4.0f}%"
          f"{f['warm_rss_kib'] / 1024:6.0f}->{f['end_rss_kib'] / 1024:5.0f} MiB"
          f"{f['end_characters'] / 1e6:6.1f} M{per_character(f)}"
          f"{f['kept_in_order']:>6}")
print(f"  {'ratio (client to plain)':39}{ratio(a['received_per_s'], b['received_per_s']):8.2f}x"
      f"{ratio(a['shown_per_s'], b['shown_per_s']):8.2f}x"
      f"{ratio(a['lowest_shown_per_s'], b['lowest_shown_per_s']):10.2f}x"
      f"{ratio(a['longest_gap_ms'], b['longest_gap_ms']):9.2f}x{'':61}"
      + (f"{ratio(a['bytes_per_character'], b['bytes_per_character']):7.2f}x"
         if not math.isnan(a['bytes_per_character'] + b['bytes_per_character']) else ""))
print("  (starved: the GUI thread's time waiting for a CPU taken by other processes)")
other = a["end_other_characters"] - a["warm_other_characters"]
if other > 0.1 * a["end_other_characters"] and not math.isnan(a["bytes_per_character"]):
    both = (a["end_rss_kib"] - a["warm_rss_kib"]) * 1024 / (
        a["end_characters"] - a["warm_characters"] + other)
    print(f"  The window's hidden debug pane took {other / 1e6:.1f} M characters of traffic after the"
          f" warm-up as well; its memory is in the window's RSS\n"
          f"  ({both:.1f} B of RSS per character of both panes).")

def phases(f):
    """Shown and received rates before and after the bound filled; None when it never did."""
    if f["fill_s"] < 0:
        return None
    before = (f.get("before_shown_per_s", math.nan), f.get("before_received_per_s", math.nan))
    after = (f.get("after_shown_per_s", math.nan), f.get("after_received_per_s", math.nan))
    return before, after

print("  Lines a second shown / received in each 10 s, and before and after the bound filled:")
for name, f in sides.items():
    windows = "  ".join(f"{s}/{r}" for s, r in zip(f["shown_each_10s"], f["received_each_10s"]))
    print(f"    {name}: {windows}")
    p = phases(f)
    if p is None:
        print(f"      the bound of {f['lines_kept']:.0f} lines never filled")
    else:
        (bs, br), (as_, ar) = p
        print(f"      before the bound filled (0-{f['fill_s']:.2f} s): {bs:.0f} / {br:.0f} "
              f"({ratio(bs, br):.2f}), longest stall {f['longest_gap_before_ms']:.1f} ms; "
              f"after: {as_:.0f} / {ar:.0f} ({ratio(as_, ar):.2f}), "
              f"longest stall {f['longest_gap_after_ms']:.1f} ms")
    if f["count_short"] == "yes":
        print(f"      (the count is short: the pane dropped all it held between two looks)")
    each = f["shown_each_second"][2:]
    if len(each) >= 4:
        tenth = max(1, min(10, len(each) // 2))
        print(f"      {sum(each[:tenth]) / tenth:.0f} lines/s shown in the first {tenth} s after "
              f"the warm-up, {sum(each[-tenth:]) / tenth:.0f} in the last {tenth} s; longest "
              f"stall ended at {f['longest_gap_at_s']:.1f} s")
print(f"  newest lines kept in order: {a['kept_in_order']} (the window's monitor pane held "
      f"{a['held_after_check']:.0f} lines of {a['expected_held']:.0f} expected after "
      f"{a['checked_lines']:.0f} lines received; counted by {a['counted_by']})")

# The target: the pane shows everything that arrives (within 3 %), before
# the bound fills as after it, with no stall over 50 ms.
keep_up = 0.97
p = phases(a)
met = (p is not None and a["shown_per_s"] >= keep_up * a["received_per_s"]
       and all(s >= keep_up * r for s, r in p)
       and a["longest_gap_ms"] <= 50 and a["kept_in_order"] == "yes"
       and a["count_short"] == "no")
print(f"  target: every line received shown (at least {keep_up:.0%} of the received rate) before "
      f"and after the bound fills, no stall over 50 ms (shown {a['shown_per_s']:.0f} of "
      f"{a['received_per_s']:.0f} lines/s received, longest stall {a['longest_gap_ms']:.1f} ms): "
      f"{'met' if met else 'missed'}")
PY
