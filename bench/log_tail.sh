#!/bin/sh
# Inside the private namespace, under an X server: the simulated controller's
# "log:tail" flooding numbered lines, read for SECONDS by OpenSSH's ssh into a
# line count, then by the client into its shown log tail window.
# usage: log_tail.sh BUILD_DIR SECONDS
set -eu
build=$1 seconds=$2 rpc_port=8443 ssh_port=2222 password=bench-password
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
    >"$scratch/client" 2>"$scratch/client.err" || { cat "$scratch/client.err" >&2; exit 1; }
# The same client with its window closed: the lines its worker delivers, one
# queued signal each, with nothing done to them.
"$build/bench/bench_log_tail" "$rpc_port" "$ssh_port" "$password" "$seconds" received \
    >"$scratch/received" 2>"$scratch/client.err" || { cat "$scratch/client.err" >&2; exit 1; }

/usr/bin/python3 - "$seconds" "$ssh_lines" "$(cat "$scratch/client")" "$(cat "$scratch/received")" <<'PY'
import sys
seconds, ssh_lines = int(sys.argv[1]), int(sys.argv[2])
f = dict(item.split("=") for item in sys.argv[3].split())
r = dict(item.split("=") for item in sys.argv[4].split())
client = float(f["shown_per_s"])
received = float(r["shown_per_s"])
ssh = ssh_lines / (seconds + 1)
print(f"Log tail under a flood, {seconds} s each (ssh: {seconds + 1} s including its log-in):")
print(f"  {'Orvane Client, lines shown in its log tail window':52}{client:10.0f} lines/s"
      f"  (lowest 1 s: {int(f['lowest_per_s'])}, longest event-loop stall: "
      f"{f['longest_gap_ms']} ms)")
print(f"  {'the same, window closed: lines received, one signal each':52}{received:10.0f} lines/s"
      f"  ({received / ssh:.2f}x ssh)")
print(f"  {'OpenSSH ssh reading log:tail into a line count':52}{ssh:10.0f} lines/s")
print(f"  ratio: {client / ssh:.2f}x")
print(f"  target: at least 0.5x with the window responsive: "
      f"{'met' if client / ssh >= 0.5 and int(f['longest_gap_ms']) <= 100 else 'missed'}")
PY
