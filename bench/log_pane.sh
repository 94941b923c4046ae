#!/bin/sh
# The log pane view in-process against a QPlainTextEdit (maximumBlockCount,
# appendPlainText), each side in a process of its own, shown on the X server.
# usage: log_pane.sh BUILD_DIR SECONDS RATE LINES_KEPT
set -eu
build=$1 seconds=$2 rate=$3 lines_kept=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for side in view plain; do
    "$build/bench/bench_log_pane" "$side" "$seconds" "$rate" "$lines_kept" \
        >"$scratch/$side" 2>"$scratch/$side.err" || { cat "$scratch/$side.err" >&2; exit 1; }
done

/usr/bin/python3 - "$seconds" "$rate" "$scratch/view" "$scratch/plain" <<'PY'
import os, sys
seconds, rate = int(sys.argv[1]), int(sys.argv[2])
def figures(path):
    with open(path) as file:
        return {k: float(v) for k, v in (line.strip().split("=", 1) for line in file if "=" in line)}
v, p = figures(sys.argv[3]), figures(sys.argv[4])
def memory(f, growth, text):
    return f[growth] * 1024 / f[text] if f[text] else float("nan")
for f in (v, p):
    f["memory_ratio"] = memory(f, "rss_growth_kib", "text_bytes")
    f["find_memory_ratio"] = memory(f, "find_rss_growth_kib", "find_text_bytes")
print(f"Log pane in-process: lines handed at {rate} a second for {seconds} s, "
      f"{v['lines_kept']:.0f} kept, load average {os.getloadavg()[0]:.2f}:")
rows = [
    ("lines handed", "handed", "{:.0f}"),
    ("lines handed a second", "handed_per_s", "{:.0f}"),
    ("lines appended (dropped ones included)", "appended", "{:.0f}"),
    ("  as the monitor and log tail benchmarks count them", "appended_as_the_window_benchmarks_count",
     "{:.0f}"),
    ("lines held at the end", "held", "{:.0f}"),
    ("bound filled at (s)", "fill_s", "{:.2f}"),
    ("newest painted within (ms, worst)", "worst_paint_latency_ms", "{:.1f}"),
    ("paints that showed a newer line", "paints_with_newest", "{:.0f}"),
    ("longest event-loop stall (ms)", "longest_gap_ms", "{:.1f}"),
    ("stalls over 50 ms", "gaps_over_50_ms", "{:.0f}"),
    ("GUI thread waiting for a CPU (share of the run)", "gui_starved_share", "{:.2f}"),
    ("RSS growth / text bytes kept", "memory_ratio", "{:.2f}"),
    ("filter over 100,000 lines, to the paint (ms, worst)", "filter_worst_ms", "{:.1f}"),
    ("  warnings only (ms)", "filter_2_ms", "{:.1f}"),
    ("  errors only (ms)", "filter_4_ms", "{:.1f}"),
    ("  every line again (ms)", "filter_0_ms", "{:.1f}"),
    ("RSS growth / text bytes, 1,000,000 lines", "find_memory_ratio", "{:.2f}"),
    ("Find over 1,000,000 lines, the call (ms)", "find_call_ms", "{:.1f}"),
    ("Find over 1,000,000 lines, to the paint (ms)", "find_painted_ms", "{:.1f}"),
    ("Find of a text found nowhere (ms)", "find_nowhere_ms", "{:.1f}"),
]
print(f"  {'':54}{'LogPaneView':>14}{'QPlainTextEdit':>16}{'ratio':>8}")
for label, key, form in rows:
    a, b = v.get(key, float("nan")), p.get(key, float("nan"))
    ratio = a / b if b else float("nan")
    print(f"  {label:54}{form.format(a):>14}{form.format(b):>16}{ratio:8.2f}")
checks = {
    "every line handed kept (appended)": v["appended"] == v["handed"],
    "the bound held": v["held"] == min(v["handed"], v["lines_kept"]),
    "newest painted within 100 ms": 0 <= v["worst_paint_latency_ms"] <= 100,
    "no stall over 50 ms": v["longest_gap_ms"] <= 50,
    "memory at most 1.3x the text kept": v["memory_ratio"] <= 1.3,
    "filter shown within 100 ms": 0 <= v["filter_worst_ms"] <= 100,
    "Find shown within 200 ms": v["find_found"] == 1 and v["find_shown"] == 1
                                and 0 <= v["find_painted_ms"] <= 200,
}
for name, ok in checks.items():
    print(f"  target: {name}: {'met' if ok else 'missed'}")
print(f"  targets: {'met' if all(checks.values()) else 'missed'}")
PY
