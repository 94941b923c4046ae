# Sourced by the benchmarks that run orvanectl. cli_setup ORVANECTL PORT
# PASSWORD APPDATA gives orvanectl a preferences folder of its own, with the
# simulated controller's certificate pinned by one run with --accept-new, so
# that the timed runs then do what a script's runs do: check the pin, log in
# with the password from the environment, no secret store.
cli_setup() {
    export APPDATA="$4" ORVANE_PASSWORD="$3" ORVANE_SECRET_SERVICE=off
    mkdir -p "$APPDATA"
    if [ ! -x "$1" ]; then
        echo "$1: no such program (build it, or give BENCH_BUILD a folder that has it)" >&2
        return 1
    fi
    status=0
    "$1" --controller 127.0.0.1 --port "$2" --user admin --accept-new programs \
        >"$APPDATA/first-run.out" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        echo "orvanectl --controller 127.0.0.1 --port $2 --user admin --accept-new programs" \
             "ended with $status:" >&2
        cat "$APPDATA/first-run.out" >&2
        return 1
    fi
}

# The SHA-256 of the certificate the controller on 127.0.0.1:PORT presents
# (DER form, 64 hex digits), as the clients pin it.
certificate_digest() {
    openssl s_client -connect "127.0.0.1:$1" </dev/null 2>/dev/null \
        | openssl x509 -outform DER | sha256sum | cut -d' ' -f1
}

# start_controller BUILD PORT PASSWORD [OPTIONS...]: the simulated controller on
# CPU 1 (CPU 0 on a machine with one; the clients run on CPU 0), a scratch
# folder in $scratch, both gone when the script ends.
start_controller() {
    build=$1 port=$2 password=$3
    shift 3
    client_cpu=0
    sim_cpu=$(($(nproc) > 1 ? 1 : 0))
    scratch=$(mktemp -d)
    QT_NO_GLIB=1 taskset -c "$sim_cpu" "$build/sim/orvane-sim" --port "$port" \
        --password "$password" "$@" >/dev/null 2>&1 &
    sim=$!
    trap 'kill $sim 2>/dev/null; rm -rf "$scratch"' EXIT
    sleep 1 # the controller is listening by now
}
