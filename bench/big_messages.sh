#!/bin/sh
# Inside the private namespace, under an X server: a sender of big messages
# in a process of its own, then the window and the plain client in turn, each
# asking for the same three messages.
# usage: big_messages.sh BUILD_DIR
set -eu
build=$1 port=8443 password=bench-password
scratch=$(mktemp -d)
QT_NO_GLIB=1 "$build/bench/bench_big_messages" sender "$port" "$password" >/dev/null 2>&1 &
sender=$!
trap 'kill $sender 2>/dev/null; rm -rf "$scratch"' EXIT
sleep 5 # the sender writes its 330 MB of messages before it listens

# One process per message and side, so that each peak is that message's own.
for message in 0 1 2; do
    for side in window plain; do
        "$build/bench/bench_big_messages" "$side" "$port" "$password" "$message" \
            >>"$scratch/$side" 2>"$scratch/$side.err" ||
            { cat "$scratch/$side.err" >&2; exit 1; }
    done
done

/usr/bin/python3 - "$scratch/window" "$scratch/plain" <<'PY'
import sys
def rows(path):
    out = {}
    for line in open(path):
        f = dict(item.split("=") for item in line.split())
        name = f.pop("name")
        out[name] = {k: float(v) for k, v in f.items()}
    return out
window, plain = rows(sys.argv[1]), rows(sys.argv[2])
names = {"array_of_empty_objects": "126 MB array of empty objects",
         "string_100mb": "100 MB string (a notification the window does not know)",
         "log_line_100mb": "100 MB log line"}
print("Big messages: the window (read on the connection's own thread) against a plain client "
      "parsing with nlohmann::json::parse on its window's thread")
print(f"  {'':58}{'handled':>10}{'longest':>10}{'peak':>10}{'peak /':>8}")
print(f"  {'':58}{'after':>10}{'stall':>10}{'memory':>10}{'message':>8}")
met = True
for key, title in names.items():
    for side, f in (("window", window.get(key)), ("plain", plain.get(key))):
        if f is None:
            continue
        print(f"  {title + ' - ' + side:58}{f['seconds']:9.2f}s{f['longest_stall_ms']:8.0f}ms"
              f"{f['peak_mib']:6.0f} MiB{f['peak_mib'] / f['message_mib']:7.1f}x")
        if side == "window":
            met = met and f["longest_stall_ms"] <= 100 and f["peak_mib"] <= 4 * f["message_mib"]
print(f"  target: no stall over 100 ms and a peak within 4x the message, in the window: "
      f"{'met' if met else 'missed'}")
PY
