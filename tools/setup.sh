#!/bin/sh
# Installs the Debian packages that are missing, then configures and builds
# the project in ./build. Safe to run again: it does only what is left to do.
# Under sudo the build belongs to the user who called sudo (tools/as-caller.sh).
set -eu
cd "$(dirname "$0")/.."

missing=$(grep -v '^#' tools/packages | while read -r package; do
    [ -n "$package" ] || continue
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
done)
if [ -n "$missing" ]; then
    echo "Installing: $(echo $missing)"
    sudo_cmd=""
    [ "$(id -u)" = 0 ] || sudo_cmd=sudo
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# A build folder left to root by an earlier run under sudo goes back to its user.
if [ "$(id -u)" = 0 ] && [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ] && [ -d build ] &&
    [ "$(stat -c %u .)" = "$SUDO_UID" ]; then
    chown -R "$SUDO_UID:$SUDO_GID" build
fi

tools/as-caller.sh cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
tools/as-caller.sh cmake --build build -j"$(nproc)"
