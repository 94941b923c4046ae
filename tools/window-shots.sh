#!/bin/sh
# Builds the screenshot tool and renders the main window in both themes to
# docs/screenshots/, headless, inside a private network namespace: every
# window at the size it opens with on a 1600x1000 screen, and the main
# window's first picture again on a 1366x768 laptop screen.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$root/build" --target orvane-window-shots
mkdir -p "$root/docs/screenshots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Renders every picture into $2 on a headless screen of size $1 (WIDTHxHEIGHT).
shots() {
    width=${1%x*} height=${1#*x}
    cat >"$work/screen-$1.json" <<JSON
{"screens": [{"name": "shots", "x": 0, "y": 0, "width": $width, "height": $height,
              "logicalDpi": 96, "logicalBpi": 96, "dpr": 1}]}
JSON
    QT_QPA_PLATFORM="offscreen:configfile=$work/screen-$1.json" "$root/tools/isolated.sh" \
        "$root/build/tools/window_shots/orvane-window-shots" "$2"
}

shots 1600x1000 "$root/docs/screenshots"
mkdir -p "$work/laptop"
shots 1366x768 "$work/laptop"
cp "$work/laptop/main-window-dark.png" "$root/docs/screenshots/main-window-dark.png"
