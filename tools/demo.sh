#!/bin/sh
# Inside the private namespace: the simulated controller on 127.0.0.1, then the
# client; stopping the client (or Ctrl-C) stops both.
set -eu
port=${ORVANE_RPC_PORT:-443}
user=${ORVANE_SIM_USER:-admin}
password=${ORVANE_SIM_PASSWORD:-$(head -c 9 /dev/urandom | base64 | tr '+/' 'xy')}

# --discovery-host: the client finds the controller by its broadcast and lists it.
build/sim/orvane-sim --address 127.0.0.1 --port "$port" --user "$user" --password "$password" \
    --discovery-host 127.0.0.1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT INT TERM
sleep 1
kill -0 "$sim" 2>/dev/null || { echo "the simulated controller did not start" >&2; exit 1; }

cat <<MSG

  Connect the client with:
    IP Address  127.0.0.1
    Username    $user
    Password    $password

  To watch the traffic, tick "Show Debug" on the Preferences tab.

MSG

client=build/src/app/orvane-client
if [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ]; then
    # Started with sudo: the window belongs to the user who asked for it, with
    # their own display and their own saved controllers.
    home=$(getent passwd "$SUDO_UID" | cut -d: -f6)
    setpriv --reuid="$SUDO_UID" --regid="$SUDO_GID" --init-groups \
        env HOME="$home" XAUTHORITY="${XAUTHORITY:-$home/.Xauthority}" "$client"
else
    "$client"
fi
