#!/bin/sh
# Inside the private namespace: one simulated controller, restarted ROUNDS
# times through its standard input (orvane-sim --restarts-on-stdin), each time
# away for 200 to 3000 ms from one fixed pseudo-random sequence. Under those
# restarts, one client after the other keeps its link up: bench_reconnect, the
# session core as `orvanectl logs --follow --reconnect` uses it, and a Python
# websockets client reconnecting by the library's own back-off
# (bench/python_reconnect.py). Each logs in again on every return; a link
# stays up 2 s before the next restart. That is less than the 60 s after
# which the session core starts a new series, so its waits go on from the
# series' state and grow over the rounds up to 60 s, as for a controller that
# keeps going away; websockets starts its back-off afresh on every link.
# Measured per round, on the monotonic clock all three processes share:
#   back: from the controller listening again to the client logged in again;
#   late: from the time the try that succeeded was due (the session core's
#         last `lost` signal plus its wait) to logged in again. Target for the
#         session core: at most 200 ms on every round.
# The clients run pinned to CPU 0 and the controller to CPU 1 (both to CPU 0
# on a machine with one).
# usage: reconnect.sh BUILD_DIR ROUNDS
set -eu
if [ "$#" -ne 2 ]; then
    echo "usage: reconnect.sh BUILD_DIR ROUNDS" >&2
    exit 2
fi
build=$1 rounds=$2
case $rounds in
    '' | *[!0-9]* | 0)
        echo "reconnect.sh: ROUNDS is a whole number above 0, not \"$rounds\"" >&2
        exit 2 ;;
esac
for program in "$build/bench/bench_reconnect" "$build/sim/orvane-sim"; do
    if [ ! -x "$program" ]; then
        echo "$program: no such program (build it, or give BENCH_BUILD a folder that has it)" >&2
        exit 1
    fi
done
client_cpu=0
sim_cpu=$(($(nproc) > 1 ? 1 : 0))
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The machine may be shared: its load goes with the figures.
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
/usr/bin/python3 - "$build" "$rounds" "$client_cpu" "$sim_cpu" "$scratch" <<'PY'
import hashlib, os, queue, random, ssl, statistics, subprocess, sys, threading, time

build, rounds, client_cpu, sim_cpu, scratch = (sys.argv[1], int(sys.argv[2]), sys.argv[3],
                                               sys.argv[4], sys.argv[5])
port, user, password = 8443, "admin", "bench-password"
up_seconds = 2
target_ms = 200
# Longer than the longest wait of either client (60 s, +20%) and a failed try.
round_timeout = 200
rng = random.Random(20240627)
downs = [rng.randint(200, 3000) for _ in range(rounds)]


class Lines:
    """A process's standard output, line by line, read on a thread of its own."""

    def __init__(self, name, process, errors):
        self.name, self.process, self.errors = name, process, errors
        self.queue = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            self.queue.put(line.split())
        self.queue.put(None)

    def expect(self, word, timeout):
        """The fields of the next line that starts with `word`, and how many
        lines starting with "lost" came before it."""
        deadline = time.monotonic() + timeout
        losses = 0
        while True:
            try:
                fields = self.queue.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                self.fail(f"no \"{word}\" line in {timeout} s")
            if fields is None:
                self.fail(f"ended with {self.process.wait()} before a \"{word}\" line")
            if fields and fields[0] == word:
                return fields, losses
            losses += bool(fields) and fields[0] == "lost"

    def fail(self, problem):
        self.errors.flush()
        with open(self.errors.name, encoding="utf-8", errors="replace") as text:
            sys.exit(f"{self.name}: {problem}\n{text.read()[-2000:]}")


def start(name, argv, **options):
    errors = open(os.path.join(scratch, name.split()[0] + ".err"), "w")
    process = subprocess.Popen(["taskset", "-c", options.pop("cpu", client_cpu)] + argv,
                               stdin=options.pop("stdin", subprocess.DEVNULL),
                               stdout=subprocess.PIPE, stderr=errors, text=True, bufsize=1,
                               **options)
    return process, Lines(name, process, errors)


sim, sim_lines = start("orvane-sim", [f"{build}/sim/orvane-sim", "--port", str(port), "--password",
                                      password, "--no-timeline", "--no-ssh",
                                      "--restarts-on-stdin"],
                       cpu=sim_cpu, stdin=subprocess.PIPE, env=dict(os.environ, QT_NO_GLIB="1"))
try:
    sim_lines.expect("Simulated", 15)
    pem = ssl.get_server_certificate(("127.0.0.1", port))
    pin = "SHA256:" + hashlib.sha256(ssl.PEM_cert_to_DER_cert(pem)).hexdigest()

    def side(name, argv, env=None):
        """Per round: back_ms, the client's "back" fields."""
        client, lines = start(name, argv, env=env)
        try:
            lines.expect("up", 15)
            results = []
            for down in downs:
                time.sleep(up_seconds)
                sim.stdin.write(f"restart {down}\n")
                sim.stdin.flush()
                listening = int(sim_lines.expect("listening", down / 1000 + 15)[0][2])
                back, losses = lines.expect("back", round_timeout)
                results.append(((int(back[1]) - listening) / 1e6, back, losses))
            if client.wait(timeout=15) != 0:
                lines.fail(f"ended with {client.returncode}")
            return results
        finally:
            if client.poll() is None:
                client.kill()

    ours = side("bench_reconnect (session core)",
                [f"{build}/bench/bench_reconnect", str(port), password, pin, str(rounds)])
    theirs = side("python_reconnect.py",
                  ["/usr/bin/python3", "bench/python_reconnect.py", str(port), user, pin,
                   str(rounds)],
                  env=dict(os.environ, ORVANE_PASSWORD=password))
finally:
    sim.kill()

ms = lambda later, earlier: (int(later) - int(earlier)) / 1e6
# Ours: back NS DUE_NS TRY_NS WAIT_MS ATTEMPT. Theirs: back NS DUE_NS WAIT_MS TRIES.
our_late = [ms(b[1], b[2]) for _, b, _ in ours]
their_late = [ms(b[1], b[2]) for _, b, _ in theirs]
print(f"Back after a controller restart: {rounds} rounds, the controller away "
      f"{min(downs)}-{max(downs)} ms (one fixed sequence), each link up {up_seconds} s "
      f"before the next restart; times in ms:")
print(f"  {'':30}{'back, median':>13}{'max':>8}{'late, median':>15}{'max':>8}")
for label, results, late in (("session core (C++/Qt)", ours, our_late),
                             ("Python websockets client", theirs, their_late)):
    back = [r[0] for r in results]
    print(f"  {label:30}{statistics.median(back):13.0f}{max(back):8.0f}"
          f"{statistics.median(late):15.0f}{max(late):8.0f}")
verdict = "met" if max(our_late) <= target_ms else "missed"
print(f"  target: the session core logged in again at most {target_ms} ms after its try was due, "
      f"every round: {verdict} (max {max(our_late):.0f} ms)")
print("  (back: from the controller listening again to logged in again; late: from the try that "
      "succeeded\n   being due, the last loss plus its wait, to logged in again: the try's timer "
      "(its start less\n   its due time) and the try (connect, pin check and log-in))")
print("  per round (ms)  | session core (late = timer + try)                | Python websockets")
print("  round    away    |   wait attempt failed   late  timer    try   back |   wait failed"
      "   late   back")
for number, (down, (back, b, losses), (their_back, t, _)) in enumerate(zip(downs, ours, theirs), 1):
    print(f"  {number:5}{down:8}    |{int(b[4]):7}{int(b[5]):8}{losses - 1:7}{ms(b[1], b[2]):7.0f}"
          f"{ms(b[3], b[2]):7.0f}{ms(b[1], b[3]):7.0f}{back:7.0f} |{float(t[3]):7.0f}{int(t[4]):7}"
          f"{ms(t[1], t[2]):7.0f}{their_back:7.0f}")
PY
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
