#!/bin/sh
# Packing a large program folder for upload, against zip(1) on the same folder:
# 5,000 files, about 100 MB, mostly text with some incompressible binary files.
# The folder is made once, the same every time; then the two take turns, RUNS
# times each after one untimed run each to fill the page cache.
# usage: archive.sh BUILD_DIR RUNS
set -eu
build=$1 runs=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
folder=$scratch/program

/usr/bin/python3 - "$folder" <<'PY'
import os, random, sys

root = sys.argv[1]
rng = random.Random(20240611)
files, total = 5000, 100_000_000
binary_share, binary_count = 0.25, 400  # bytes and files that do not compress
stamp = 1_700_000_000  # every file and folder the same time: the same archive each run

syllables = "ka lo mi ne ru ta vo si pe da go zu ri ma te no lu fa xi be".split()
words = ["".join(rng.choices(syllables, k=rng.randint(1, 4))) for _ in range(1500)]
names = [w + rng.choice(["", "_id", "_count", "_state", "_value", "s"]) for w in words]

def phrase(n):
    return " ".join(rng.choices(words, k=n))

def python_line():
    n, m = rng.choice(names), rng.choice(names)
    return rng.choice([
        f"def {n}(self, {m}, timeout={rng.randint(1, 600)}):",
        f"    {n} = self.{m}.get({m!r}, {rng.randint(0, 9999)})",
        f"        return {n}.{m}({rng.choice(names)})",
        f"    # {phrase(rng.randint(3, 12))}",
        f"import {n}" if rng.random() < 0.5 else f"from {n} import {m}",
        f"    if {n} > {rng.randint(0, 100)} and not {m}:",
        f"        for {n} in range({rng.randint(1, 64)}):",
        f"            logger.info(\"{phrase(rng.randint(2, 8))}: %s\", {m})",
        "",
    ])

def line_of(kind):
    if kind == "py":
        return python_line()
    if kind == "json":
        n = rng.choice(names)
        return rng.choice([f'    "{n}": {rng.randint(0, 100000)},',
                           f'    "{n}": "{phrase(rng.randint(1, 5))}",',
                           f'    "{n}": {rng.random() * 1000:.4f},', f'  "{n}": {{', "  },"])
    if kind == "csv":
        return (f"2024-05-{rng.randint(1, 31):02}T{rng.randint(0, 23):02}:{rng.randint(0, 59):02}:"
                f"{rng.randint(0, 59):02},{rng.choice(names)},{rng.gauss(20, 5):.3f},"
                f"{rng.gauss(1013, 8):.2f},{rng.choice(['OK', 'OK', 'OK', 'WARN', 'FAULT'])}")
    if kind == "log":
        return (f"2024-05-{rng.randint(1, 31):02} {rng.randint(0, 23):02}:{rng.randint(0, 59):02}:"
                f"{rng.randint(0, 59):02}.{rng.randint(0, 999):03} "
                f"{rng.choice(['INFO', 'INFO', 'DEBUG', 'WARNING', 'ERROR'])} "
                f"[{rng.choice(names)}] {phrase(rng.randint(3, 14))}")
    return phrase(rng.randint(4, 18)).capitalize() + "."  # md, txt

text_kinds = ["py"] * 5 + ["json"] * 2 + ["csv"] * 2 + ["log", "md", "txt"]
pools = {kind: [line_of(kind) for _ in range(4000)] for kind in set(text_kinds)}
binary_kinds = ["png", "bin", "npy", "so"]

folders = [""]
for top in ["lib", "data", "assets", "models", "tests", "docs", "config", "tools"]:
    folders.append(top)
    for _ in range(rng.randint(4, 10)):
        middle = f"{top}/{rng.choice(words)}{len(folders)}"
        folders.append(middle)
        for _ in range(rng.randint(0, 5)):
            folders.append(f"{middle}/{rng.choice(words)}{len(folders)}")

def sizes(count, share_of_total):
    drawn = [rng.lognormvariate(0, 1.3) for _ in range(count)]
    scale = total * share_of_total / sum(drawn)
    return [max(64, int(d * scale)) for d in drawn]

entries = [("text", s) for s in sizes(files - 2 - binary_count, 1 - binary_share)]
entries += [("binary", s) for s in sizes(binary_count, binary_share)]
rng.shuffle(entries)

for folder in folders:
    os.makedirs(os.path.join(root, folder), exist_ok=True)
with open(os.path.join(root, "program.json"), "w") as out:
    out.write('{\n    "id": "bench-archive",\n    "name": "Archive bench",\n'
              '    "provider": "python"\n}\n')
with open(os.path.join(root, "main.py"), "w") as out:
    out.write("\n".join(python_line() for _ in range(300)) + "\n")
for number, (nature, size) in enumerate(entries):
    folder = rng.choice(folders)
    if nature == "binary":
        name, data = f"{rng.choice(words)}{number}.{rng.choice(binary_kinds)}", rng.randbytes(size)
    else:
        kind = rng.choice(text_kinds)
        lines = rng.choices(pools[kind], k=size // 16 + 8)  # more than enough, then cut
        name, data = f"{rng.choice(words)}{number}.{kind}", "\n".join(lines).encode()[:size]
    with open(os.path.join(root, folder, name), "wb") as out:
        out.write(data)
for here, _, names_here in os.walk(root, topdown=False):
    for name in names_here:
        os.utime(os.path.join(here, name), (stamp, stamp))
    os.utime(here, (stamp, stamp))
PY

/usr/bin/python3 - "$build/bench/bench_archive" "$folder" "$scratch/zip.zip" "$runs" <<'PY'
import os, resource, statistics, subprocess, sys, time

bench_archive, folder, zip_out, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def client():
    done = subprocess.run([bench_archive, folder], check=True, capture_output=True, text=True)
    return int(done.stdout)

def zip_tool():
    if os.path.exists(zip_out):
        os.remove(zip_out)  # zip would update the old archive instead
    subprocess.run(["zip", "-r", "-q", zip_out, "."], cwd=folder, check=True)
    return os.path.getsize(zip_out)

def timed(side):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    size = side()
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    return seconds, cpu, size

count = sum(len(names) for _, _, names in os.walk(folder))
size = sum(os.path.getsize(os.path.join(here, name))
           for here, _, names in os.walk(folder) for name in names)
timed(client), timed(zip_tool)  # the page cache holds the folder from here on
ours, theirs = [], []
for _ in range(runs):
    ours.append(timed(client))
    theirs.append(timed(zip_tool))

def row(label, results):
    seconds = statistics.median(r[0] for r in results)
    cpu = statistics.median(r[1] for r in results)
    runs = " ".join(f"{r[0]:.2f}" for r in results)
    print(f"  {label:32}{seconds:8.2f} s {cpu:8.2f} s {results[0][2] / 1e6:10.1f} MB    {runs}")
    return seconds, cpu

print(f"Packing a program folder of {count} files, {size / 1e6:.1f} MB "
      f"(median of {runs} runs each, taking turns):")
print(f"  {'':32}{'wall':>10}{'CPU':>11}{'archive':>13}    runs (s)")
a = row("build_upload_archive (libzip)", ours)
b = row("zip -r -q (Info-ZIP)", theirs)
print(f"  ratio                           {a[0] / b[0]:8.2f}x {a[1] / b[1]:8.2f}x zip's time")
PY
