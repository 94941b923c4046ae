#!/bin/sh
# Inside the private namespace: one simulated controller, and a program upload
# of about 20 MB (some 5,000 slices) by each client in turn, both sending the
# same archive, packed once beforehand. Then the whole of it, packing included,
# from exec to exit: bench_upload as the window's Load does it, against
# `orvanectl upload` (left out when it is not built). Each client runs pinned
# to CPU 0 and the controller to CPU 1 (both to CPU 0 on a machine with one).
# usage: upload.sh BUILD_DIR ROUNDS
set -eu
build=$1 rounds=$2 port=8443 password=bench-password
client_cpu=0
sim_cpu=$(($(nproc) > 1 ? 1 : 0))
scratch=$(mktemp -d)
QT_NO_GLIB=1 taskset -c "$sim_cpu" "$build/sim/orvane-sim" --port "$port" --password "$password" \
    --no-timeline >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$scratch"' EXIT
folder=$scratch/program archive=$scratch/program.zip

# Incompressible files, so that the archive is as large as the folder.
/usr/bin/python3 - "$folder" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20240612)
os.makedirs(os.path.join(root, "data", "frames"))
with open(os.path.join(root, "program.json"), "w") as out:
    out.write('{\n    "id": "bench-upload",\n    "name": "Upload bench",\n    "provider": "python"\n}\n')
with open(os.path.join(root, "main.py"), "w") as out:
    out.write("import time\n\nwhile True:\n    time.sleep(1)\n")
for number in range(20):
    folder = "data" if number < 4 else "data/frames"
    with open(os.path.join(root, folder, f"frame{number:02}.bin"), "wb") as out:
        out.write(rng.randbytes(1_000_000))
PY

pack_start=$(date +%s%N)
archive_bytes=$("$build/bench/bench_archive" "$folder" "$archive")
pack_ns=$(($(date +%s%N) - pack_start))
sleep 1 # the controller is listening by now

orvanectl=$build/src/cli/orvanectl
if [ -x "$orvanectl" ]; then
    . bench/orvanectl_setup.sh
    cli_setup "$orvanectl" "$port" "$password" "$scratch/appdata"
else
    orvanectl=""
fi

# Prints "SECONDS:SLICES:EXCHANGE-CPU:PACK-SECONDS:PROCESS-CPU:CONTROLLER-CPU:
# CONTROLLER-WAIT" for one client run. The controller's time spent waiting for
# a CPU shows how much other work on the machine stretched the run.
measure() {
    read -r cpu_before wait_before _ <"/proc/$sim/schedstat"
    /usr/bin/time -f "%U %S" -o "$scratch/time" taskset -c "$client_cpu" "$@" >"$scratch/out"
    read -r cpu_after wait_after _ <"/proc/$sim/schedstat"
    controller=$(awk -v cpu=$((cpu_after - cpu_before)) -v wait=$((wait_after - wait_before)) \
        'BEGIN {print cpu / 1e9, wait / 1e9}')
    echo "$(cat "$scratch/out") $(awk '{print $1 + $2}' "$scratch/time") $controller" | tr ' ' ':'
}

# Appends "NANOSECONDS-FROM-EXEC-TO-EXIT OUTPUT" of one client run to FILE.
lifetime() {
    file=$1
    shift
    start=$(date +%s%N)
    status=0
    taskset -c "$client_cpu" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "$* ended with $status:" >&2
        cat "$scratch/out" "$scratch/err" >&2
        exit 1
    fi
    echo "$(($(date +%s%N) - start)) $(tr '\n' ' ' <"$scratch/out")" >>"$file"
}

ping_rate=$(taskset -c "$client_cpu" "$build/bench/bench_round_trips" "$port" "$password" 20000 1)
ours="" theirs=""
i=0
while [ "$i" -lt "$rounds" ]; do
    ours="$ours $(measure "$build/bench/bench_upload" "$port" "$password" "$folder" --archive "$archive")"
    theirs="$theirs $(measure /usr/bin/python3 bench/python_upload.py "$port" "$password" "$folder" \
        --archive "$archive")"
    i=$((i + 1))
done
# The whole of it once more, packing included, as the client's Load does it,
# and as the command line does it, in turn.
i=0
while [ "$i" -lt "$rounds" ]; do
    lifetime "$scratch/whole" "$build/bench/bench_upload" "$port" "$password" "$folder"
    if [ -n "$orvanectl" ]; then
        lifetime "$scratch/cli" "$orvanectl" --controller 127.0.0.1 --port "$port" --user admin \
            upload "$folder" --json
    fi
    i=$((i + 1))
done
[ -n "$orvanectl" ] || touch "$scratch/cli"

/usr/bin/python3 - "$archive_bytes" "$pack_ns" "$ping_rate" "$ours" "$theirs" "$scratch/whole" \
    "$scratch/cli" "$build/src/cli/orvanectl" <<'PY'
import json, statistics, sys
archive_bytes, pack_seconds, ping_rate = int(sys.argv[1]), int(sys.argv[2]) / 1e9, float(sys.argv[3])
def runs(text):
    return [tuple(map(float, run.split(":"))) for run in text.split()]
def figures(text):
    results = runs(text)
    slices = int(results[0][1])
    seconds = statistics.median(r[0] for r in results)
    exchange_cpu = statistics.median(r[2] for r in results) / slices * 1e6
    process_cpu = statistics.median(r[4] for r in results) / slices * 1e6
    controller_cpu = statistics.median(r[5] for r in results) / slices * 1e6
    controller_wait = statistics.median(r[6] for r in results)
    return (seconds, slices, exchange_cpu, process_cpu, controller_cpu, controller_wait,
            " ".join(f"{r[0]:.2f}" for r in results))
a = figures(sys.argv[4])
b = figures(sys.argv[5])
def lifetimes(path):
    """Per run: seconds from exec to exit, and what the client printed."""
    with open(path) as file:
        return [(int(line.split(None, 1)[0]) / 1e9, line.split(None, 1)[1].strip())
                for line in file if line.strip()]
whole = lifetimes(sys.argv[6])
whole_pack = statistics.median(float(out.split()[3]) for _, out in whole)
whole_upload = statistics.median(float(out.split()[0]) for _, out in whole)
cli = lifetimes(sys.argv[7])
round_trip_us = 1e6 / ping_rate
print(f"Uploading a {archive_bytes / 1e6:.1f} MB archive ({a[1]} slices of 4000 bytes), "
      f"median of {len(runs(sys.argv[4]))} rounds:")
print("  (client CPU per slice: in the exchange / the whole process; controller: its CPU per slice,\n"
      "   and the time it waited for a CPU that other work held)")
print(f"  {'':28}{'seconds':>8}{'us/slice':>10}{'client CPU/slice':>19}{'controller':>12}"
      f"{'it waited':>11}    rounds (s)")
for label, f in (("OrvaneClient (C++/Qt)", a), ("Python websockets client", b)):
    print(f"  {label:28}{f[0]:8.2f}{f[0] / f[1] * 1e6:10.0f}{f[2]:9.0f} /{f[3]:5.0f} us"
          f"{f[4]:9.0f} us{f[5]:9.2f} s    {f[6]}")
print(f"  ratio{b[0] / a[0]:30.2f}x faster{b[2] / a[2]:8.2f}x /{b[3] / a[3]:5.2f}x less CPU")
print(f"  one ping round trip (one request at a time): {round_trip_us:.0f} us; "
      f"{a[1]} of them: {a[1] * round_trip_us / 1e6:.2f} s; "
      f"the C++ upload takes {a[0] / (a[1] * round_trip_us / 1e6):.2f}x that")
print(f"  packing the folder (build_upload_archive, bench_archive process): {pack_seconds:.2f} s; "
      f"packing and uploading in one bench_upload: {whole_pack:.2f} s + {whole_upload:.2f} s")
print(f"  packing included, from exec to exit, median of {len(whole)} runs each in turn:")
window = statistics.median(seconds for seconds, _ in whole)
label = "bench_upload (as the window's Load)"
print(f"    {label:38}{window:6.2f} s    rounds (s) "
      + " ".join(f"{seconds:.2f}" for seconds, _ in whole))
if not cli:
    print(f"    orvanectl upload: not measured ({sys.argv[8]} is not built)")
else:
    own = statistics.median(float(json.loads(out)["seconds"]) for _, out in cli)
    command_line = statistics.median(seconds for seconds, _ in cli)
    print(f"    {'orvanectl upload FOLDER --json':38}{command_line:6.2f} s    rounds (s) "
          + " ".join(f"{seconds:.2f}" for seconds, _ in cli)
          + f"; its own \"seconds\": {own:.2f}")
    pairwise = statistics.median(c[0] / w[0] for w, c in zip(whole, cli))
    print(f"    orvanectl / window: {command_line / window:.3f}x (run by run: {pairwise:.3f}x) "
          f"(target: within 5%)")
PY
