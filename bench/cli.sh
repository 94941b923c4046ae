#!/bin/sh
# Inside the private namespace: one simulated controller, and a one-shot
# program listing, from exec to exit, by `orvanectl programs` and by a Python
# websockets client doing the same work (connect, check the pin, log in, list,
# print), in alternating runs. The clients run pinned to CPU 0 and the
# controller to CPU 1 (both to CPU 0 on a machine with one).
# usage: cli.sh BUILD_DIR RUNS
set -eu
runs=$2
. bench/orvanectl_setup.sh
start_controller "$1" 8443 bench-password --no-timeline
orvanectl=$build/src/cli/orvanectl
cli_setup "$orvanectl" "$port" "$password" "$scratch/appdata"
digest=$(certificate_digest "$port")
# Both clients must trust the same certificate, or they do not do the same work.
if ! "$orvanectl" pin show 127.0.0.1 2>&1 | tr -d ':' | grep -qi "$digest"; then
    echo "note: orvanectl's pin for 127.0.0.1 is not SHA256:$digest:" >&2
    "$orvanectl" pin show 127.0.0.1 >&2 || true
fi

/usr/bin/python3 - "$runs" "$client_cpu" "$scratch" "$orvanectl" --controller 127.0.0.1 \
    --port "$port" --user admin programs -- \
    /usr/bin/python3 bench/python_programs.py "$port" admin "SHA256:$digest" <<'PY'
import os, statistics, sys, time

runs, cpu, scratch = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
split = sys.argv.index("--")
commands = {"orvanectl programs (C++/Qt)": sys.argv[4:split],
            "Python websockets client": sys.argv[split + 1:]}
os.sched_setaffinity(0, {cpu})  # the clients inherit it: no taskset in what is timed

def one_run(argv):
    """Wall seconds from exec to exit, CPU seconds, peak kB; the output."""
    out, err = os.path.join(scratch, "out"), os.path.join(scratch, "err")
    flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
    actions = [(os.POSIX_SPAWN_OPEN, 1, out, flags, 0o600),
               (os.POSIX_SPAWN_OPEN, 2, err, flags, 0o600)]
    start = time.monotonic_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = (time.monotonic_ns() - start) / 1e9
    text = open(out, encoding="utf-8", errors="replace").read()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} ended with {os.waitstatus_to_exitcode(status)}:\n"
                 f"{text}{open(err, encoding='utf-8', errors='replace').read()}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, text

def rows(text):
    """The listing without its header: each line's id and state, and the line."""
    return [(line.split()[:2], line.rstrip()) for line in text.splitlines()[1:] if line.strip()]

def same_listing(one, other):
    """The same ids and states in the same order, each line ending in the
    same name (orvanectl may show more columns between)."""
    return len(one) == len(other) and all(
        a[0] == b[0] and a[1].endswith(b[1].split(None, 2)[2]) for a, b in zip(one, other))

figures = {name: [] for name in commands}
listings = {}
for run in range(runs + 2):  # the first two warm the caches and are dropped
    for name, argv in commands.items():
        wall, cpu_seconds, peak, text = one_run(argv)
        listings[name] = rows(text)
        if run >= 2:
            figures[name].append((wall, cpu_seconds, peak))

a, b = commands
if not same_listing(listings[a], listings[b]):
    print(f"note: the listings differ:\n  {a}: {listings[a]}\n  {b}: {listings[b]}")
print(f"One-shot `programs` ({len(listings[a])} programs), exec to exit, {runs} runs each "
      f"in turn, median:")
print(f"  {'':30}{'wall':>10}{'min':>10}{'CPU':>10}{'peak memory':>14}")
medians = {}
for name, runs_of in figures.items():
    wall = statistics.median(f[0] for f in runs_of)
    medians[name] = wall
    print(f"  {name:30}{wall * 1e3:7.1f} ms{min(f[0] for f in runs_of) * 1e3:7.1f} ms"
          f"{statistics.median(f[1] for f in runs_of) * 1e3:7.1f} ms"
          f"{statistics.median(f[2] for f in runs_of) / 1024:10.1f} MB")
pairwise = statistics.median(y[0] / x[0] for x, y in zip(figures[a], figures[b]))
print(f"  ratio, Python / orvanectl: {medians[b] / medians[a]:.2f}x (run by run: {pairwise:.2f}x) "
      f"(target: orvanectl at least 3x faster)")
PY
