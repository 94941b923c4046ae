#!/bin/sh
# Builds the screenshot tool and renders the main window in both themes to
# docs/screenshots/, headless, inside a private network namespace.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$root/build" --target orvane-window-shots
mkdir -p "$root/docs/screenshots"
QT_QPA_PLATFORM=offscreen exec "$root/tools/isolated.sh" \
    "$root/build/tools/window_shots/orvane-window-shots" "$root/docs/screenshots"
