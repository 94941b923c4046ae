#!/bin/sh
# Runs a command in a private network namespace where only loopback exists;
# a broadcast to 255.255.255.255 arrives on loopback there and goes no further.
# Exits 97 without running anything when no such namespace can be made.
[ "$#" -gt 0 ] || { echo "usage: isolated.sh COMMAND [ARG...]" >&2; exit 2; }
setup='ip link set lo up && ip route add 255.255.255.255 dev lo && exec "$@"'
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
    exec unshare --net sh -c "$setup" isolated "$@"
elif unshare --map-root-user --net true 2>/dev/null; then
    exec unshare --map-root-user --net sh -c "$setup" isolated "$@"
fi
echo "isolated.sh: cannot create a private network namespace (run as root, or allow" \
     "unprivileged user namespaces); refusing to run: $*" >&2
exit 97
