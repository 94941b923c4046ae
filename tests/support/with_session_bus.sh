#!/bin/sh
# Runs a test on a session bus of its own that starts no service by itself:
# the desktop's bus, and what shows up on it, is never seen. Exits 77
# (skipped) when no such bus can be started here.
[ "$#" -gt 0 ] || { echo "usage: with_session_bus.sh TEST [ARG...]" >&2; exit 2; }
if ! command -v dbus-run-session >/dev/null 2>&1; then
    echo "with_session_bus.sh: dbus-run-session is missing (Debian package dbus):" \
         "no session bus for $1, skipped" >&2
    exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
runtime=$(mktemp -d) || exit 1
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# The suite refuses to run without this: it owns names on the bus it finds.
export ORVANE_TEST_PRIVATE_BUS=1
dbus-run-session --config-file="$here/private-session-bus.conf" -- "$@"
