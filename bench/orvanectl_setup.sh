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
