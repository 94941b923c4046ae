# Sourced by the benchmarks that run a client beside a simulated controller
# under an X server. export_peers CONTROLLER_PID names the X server's process
# (of $DISPLAY) and the controller's, whose CPU time is read beside the client's.
export_peers() {
    for process in /proc/[0-9]*; do
        # A process may end between the listing and the read: quietly skipped.
        if { tr '\0' ' ' <"$process/cmdline"; } 2>/dev/null | grep -q "^Xvfb $DISPLAY "; then
            BENCH_X_SERVER_PID=${process#/proc/}
            export BENCH_X_SERVER_PID
        fi
    done
    BENCH_CONTROLLER_PID=$1
    export BENCH_CONTROLLER_PID
}
