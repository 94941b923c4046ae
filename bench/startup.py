#!/usr/bin/env python3
"""Time from process start to the first paint of the window: the client's main
window against an empty Qt Widgets window, in alternating runs.

usage: startup.py BUILD_DIR [RUNS]
Runs under whatever display is set (bench/run provides Xvfb); each client run
starts from an empty data folder, as a first start does.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def one_run(program, env):
    env = dict(env, BENCH_T0_NS=str(time.monotonic_ns()))
    start = time.monotonic_ns()
    out = subprocess.run([program], env=env, capture_output=True, text=True, check=True).stdout
    total = time.monotonic_ns() - start
    shown = next(int(line.split()[1]) for line in out.splitlines() if line.startswith("shown_ns"))
    return shown / 1e6, total / 1e6


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    programs = {
        "Orvane Client main window": os.path.join(build, "bench", "bench_startup_client"),
        "empty Qt Widgets window": os.path.join(build, "bench", "bench_startup_empty"),
    }
    shown = {name: [] for name in programs}
    total = {name: [] for name in programs}
    with tempfile.TemporaryDirectory() as scratch:
        for run in range(runs + 2):  # the first two warm the caches and are dropped
            for name, program in programs.items():
                appdata = os.path.join(scratch, str(run))
                os.makedirs(appdata, exist_ok=True)
                s, t = one_run(program, dict(os.environ, APPDATA=appdata))
                if run >= 2:
                    shown[name].append(s)
                    total[name].append(t)

    print(f"Start-up, {runs} runs each, platform {os.environ.get('QT_QPA_PLATFORM', 'xcb')}:")
    print(f"  {'':28}{'shown (median)':>16}{'min':>10}{'whole run':>12}")
    for name in programs:
        print(f"  {name:28}{statistics.median(shown[name]):13.1f} ms"
              f"{min(shown[name]):7.1f} ms{statistics.median(total[name]):9.1f} ms")
    ratio = statistics.median(shown["Orvane Client main window"]) / statistics.median(
        shown["empty Qt Widgets window"])
    print(f"  ratio to the empty window: {ratio:.2f}x (target: at most 1.35x)")


if __name__ == "__main__":
    main()
