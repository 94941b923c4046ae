#!/bin/sh
# Runs a test with a secret service of its own: a private session bus that
# starts nothing by itself, and gnome-keyring's daemon on it, whose login
# keyring is made and unlocked in a fresh home folder. The user's own keyring
# is never seen. Exits 77 (skipped) when no such service can be started here.
[ "$#" -gt 0 ] || { echo "usage: with_keyring.sh TEST [ARG...]" >&2; exit 2; }
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with_keyring.sh: $tool is missing (Debian packages dbus, gnome-keyring):" \
             "no secret service for $1, skipped" >&2
        exit 77
    fi
done
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
       XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# The suite refuses to run without this: it writes to the keyring it finds.
export ORVANE_TEST_PRIVATE_KEYRING=1
dbus-run-session --config-file="$here/private-session-bus.conf" -- sh -c '
    if ! printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
        echo "with_keyring.sh: gnome-keyring-daemon did not start: no secret service" \
             "for $1, skipped" >&2
        exit 77
    fi
    exec "$@"' keyring "$@"
