#!/bin/sh
# Inside the private namespace, under an X server: the simulated controller's
# "log:tail" flooding numbered lines, read for SECONDS by OpenSSH's ssh into a
# line count, then by the client into its shown log tail window, which keeps
# LINES_KEPT lines. Lines appended are counted (dropped ones included), not
# the lines a full pane holds.
# usage: log_tail.sh BUILD_DIR SECONDS LINES_KEPT
set -eu
build=$1 seconds=$2 lines_kept=$3 rpc_port=8443 ssh_port=2222 password=bench-password
scratch=$(mktemp -d)
"$build/sim/orvane-sim" --port "$rpc_port" --ssh-port "$ssh_port" --password "$password" \
    --no-timeline --ssh-flood >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$scratch"' EXIT
sleep 1

# ssh reads the password from SSH_ASKPASS; the host key is new to it each time.
printf '#!/bin/sh\necho %s\n' "$password" >"$scratch/askpass"
chmod +x "$scratch/askpass"
ssh_lines=$(SSH_ASKPASS="$scratch/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY=${DISPLAY:-:0} \
    timeout "$((seconds + 1))" ssh -p "$ssh_port" -F /dev/null \
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \
    -o PreferredAuthentications=password -o PubkeyAuthentication=no \
    admin@127.0.0.1 log:tail </dev/null 2>"$scratch/ssh.err" | wc -l) || true
[ "$ssh_lines" -gt 0 ] || { cat "$scratch/ssh.err" >&2; exit 1; }

"$build/bench/bench_log_tail" "$rpc_port" "$ssh_port" "$password" "$seconds" \
    "$lines_kept" >"$scratch/client" 2>"$scratch/client.err" || { cat "$scratch/client.err" >&2; exit 1; }
# The same client with its window closed: the lines its worker delivers, one
# queued signal each, with nothing done to them.
"$build/bench/bench_log_tail" "$rpc_port" "$ssh_port" "$password" "$seconds" \
    "$lines_kept" received \
    >"$scratch/received" 2>"$scratch/client.err" || { cat "$scratch/client.err" >&2; exit 1; }

/usr/bin/python3 - "$seconds" "$ssh_lines" "$(cat "$scratch/client")" "$(cat "$scratch/received")" <<'PY'
import math, os, sys
seconds, ssh_lines = int(sys.argv[1]), int(sys.argv[2])
def figures(line):
    return dict(item.split("=", 1) for item in line.split())
f = figures(sys.argv[3])
r = figures(sys.argv[4])
def number(d, key):
    return float(d[key]) if key in d else math.nan
def ratio(a, b):
    return a / b if b else math.nan
shown = number(f, "shown_per_s")
received = number(f, "received_per_s")
closed = number(r, "received_per_s")
ssh = ssh_lines / (seconds + 1)
print(f"Log tail under a flood, {seconds} s each (ssh: {seconds + 1} s including its log-in), "
      f"{f['lines_kept']} lines kept, load average {os.getloadavg()[0]:.2f}; "
      f"lines APPENDED counted, dropped ones included:")
print(f"  {'Orvane Client, lines shown in its log tail window':58}{shown:10.0f} lines/s"
      f"  (lowest 1 s: {f['lowest_per_s']}, longest event-loop stall: {f['longest_gap_ms']} ms)")
print(f"  {'the same run: lines received by the window':58}{received:10.0f} lines/s"
      f"  (shown/received {ratio(shown, received):.2f})")
print(f"  {'the same, window closed: lines received, one signal each':58}{closed:10.0f} lines/s"
      f"  ({ratio(closed, ssh):.2f}x ssh)")
print(f"  {'OpenSSH ssh reading log:tail into a line count':58}{ssh:10.0f} lines/s")
print(f"  ratio shown to ssh: {ratio(shown, ssh):.2f}x")
windows = "  ".join(f"{s}/{r}" for s, r in zip(f["shown_each_10s"].split(","),
                                              f["received_each_10s"].split(",")))
print(f"  lines a second shown / received in each 10 s: {windows}")
fill = float(f["fill_s"])
phases = None
if fill < 0:
    print(f"  the bound of {f['lines_kept']} lines never filled")
else:
    phases = ((number(f, "before_shown_per_s"), number(f, "before_received_per_s")),
              (number(f, "after_shown_per_s"), number(f, "after_received_per_s")))
    (bs, br), (as_, ar) = phases
    print(f"  before the bound filled (0-{fill:.2f} s): {bs:.0f} / {br:.0f} ({ratio(bs, br):.2f}),"
          f" longest stall {f['longest_gap_before_ms']} ms; after: {as_:.0f} / {ar:.0f} "
          f"({ratio(as_, ar):.2f}), longest stall {f['longest_gap_after_ms']} ms")
if f["count_short"] == "yes":
    print("  (the count is short: the pane dropped all it held between two looks)")
print(f"  counted by {f['counted_by']}")
# The target: the window shows everything that arrives (within 3 %), before
# the bound fills as after it, with no stall over 50 ms.
keep_up = 0.97
met = (phases is not None and shown >= keep_up * received
       and all(s >= keep_up * r for s, r in phases)
       and float(f["longest_gap_ms"]) <= 50 and f["count_short"] == "no")
print(f"  target: every line received shown (at least {keep_up:.0%} of the received rate) before "
      f"and after the bound fills, no stall over 50 ms: {'met' if met else 'missed'}")
PY
