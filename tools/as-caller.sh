#!/bin/sh
# Runs a command as the user who started sudo, when that user owns the project:
# what it builds or writes then belongs to that user, not to root. Without sudo
# (or for a project that user does not own) it runs as it is.
[ "$#" -gt 0 ] || { echo "usage: as-caller.sh COMMAND [ARG...]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" = 0 ] && [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ] &&
    [ "$(stat -c %u "$root")" = "$SUDO_UID" ]; then
    home=$(getent passwd "$SUDO_UID" | cut -d: -f6)
    exec setpriv --reuid="$SUDO_UID" --regid="$SUDO_GID" --init-groups \
        env HOME="${home:-/tmp}" USER="${SUDO_USER:-}" LOGNAME="${SUDO_USER:-}" "$@"
fi
exec "$@"
