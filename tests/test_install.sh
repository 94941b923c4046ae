#!/bin/sh
# Installs the build into a throw-away folder, as a distribution package would,
# and checks that every file of the desktop application lands where desktops look
# for it and passes the desktop tools' validators, and that the command line's
# manual page and bash completion land where man and bash-completion look.
# With --package it checks the Debian package instead: its dependencies, its
# contents, and that dpkg installs it (into a throw-away root).
# Usage: test_install.sh BUILD_DIR [--package]
set -eu
case "$#:${2:-}" in
1: | 2:--package) ;;
*) echo "usage: test_install.sh BUILD_DIR [--package]" >&2; exit 2 ;;
esac
build=$1
app_id=io.orvane.Client
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
here=$(cd "$(dirname "$0")" && pwd)
# orvanectl is checked wherever this build installs it (its install rule lives
# with its sources); a build without it is not failed for its absence.
cli_installed=false
if grep -rqs --include=cmake_install.cmake '/orvanectl"' "$build"; then
    cli_installed=true
fi

check_package() {
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$root/cpack" >"$root/cpack.log" 2>&1 ||
        { cat "$root/cpack.log" >&2; fail "cpack cannot build the package"; return; }
    deb=$(ls "$root"/cpack/*.deb)
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # The libraries the client links, found by dpkg-shlibdeps.
    for library in libqt6widgets6 libqt6websockets6 libqt6network6 libssh-4 libssl3 libzip4; do
        echo "$depends" | grep -q "\b$library\b" || fail "Depends lacks $library"
    done
    contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
    for path in ./usr/bin/orvane-client ./usr/bin/orvane-sim \
        ./usr/share/applications/$app_id.desktop ./usr/share/metainfo/$app_id.metainfo.xml \
        ./usr/share/icons/hicolor/48x48/apps/$app_id.png ./usr/share/orvane-client/icon/orvane.png \
        ./usr/share/man/man1/orvanectl.1.gz ./usr/share/bash-completion/completions/orvanectl; do
        echo "$contents" | grep -q -x -F "$path" || fail "the package lacks $path"
    done
    if $cli_installed; then
        echo "$contents" | grep -q -x -F ./usr/bin/orvanectl || fail "the package lacks ./usr/bin/orvanectl"
    fi
    # An empty dpkg database: the dependencies are not there, the files are.
    target=$root/target
    mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
    : >"$target/var/lib/dpkg/status"
    dpkg --root="$target" --force-depends --force-script-chrootless -i "$deb" >"$root/dpkg.log" 2>&1 ||
        { cat "$root/dpkg.log" >&2; fail "dpkg cannot install the package"; return; }
    dpkg --root="$target" -s orvane-client | grep -q '^Status: install ok installed' ||
        fail "dpkg does not list the package as installed"
    [ -x "$target/usr/bin/orvane-client" ] || fail "dpkg did not install bin/orvane-client"
}

finish() {
    if [ "$failures" = 0 ]; then
        echo "test_install: all checks passed"
    else
        echo "test_install: $failures checks failed" >&2
        exit 1
    fi
}

if [ "${2:-}" = --package ]; then
    check_package
    finish
    exit 0
fi

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
usr=$root/usr

for program in orvane-client orvane-sim; do
    [ -x "$usr/bin/$program" ] || fail "bin/$program is missing or not executable"
done

desktop=$usr/share/applications/$app_id.desktop
metainfo=$usr/share/metainfo/$app_id.metainfo.xml
[ -f "$desktop" ] || fail "the desktop entry is not in share/applications"
[ -f "$metainfo" ] || fail "the AppStream metainfo is not in share/metainfo"
if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $app_id.desktop"
    # The menu must start a program that is installed and show an icon that is.
    exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [ -x "$usr/bin/$exec_name" ] || fail "Exec=$exec_name is no installed program"
    icon_name=$(sed -n 's/^Icon=//p' "$desktop")
    [ "$icon_name" = "$app_id" ] || fail "Icon=$icon_name is not the application id"
fi
if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
        fail "the metainfo does not launch $app_id.desktop"
    grep -q '@[A-Z_]*@' "$metainfo" && fail "the metainfo has unreplaced @VARIABLES@"
fi

# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() {
    od -An -tu1 -j16 -N8 "$1" |
        awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}
for size in 16 32 48 64 128 256; do
    icon=$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    if [ -f "$icon" ]; then
        [ "$(png_size "$icon")" = "${size}x${size}" ] ||
            fail "the ${size}x${size} icon is $(png_size "$icon")"
    else
        fail "no ${size}x${size} icon in the hicolor theme"
    fi
done
svg=$usr/share/icons/hicolor/scalable/apps/$app_id.svg
grep -q '<svg' "$svg" 2>/dev/null || fail "no scalable icon in the hicolor theme"

# The client looks for its own icons in ../share/orvane-client beside bin.
for icon in orvane.png python.png groovy.png javascript.png node-red.png; do
    [ -f "$usr/bin/../share/orvane-client/icon/$icon" ] ||
        fail "share/orvane-client/icon/$icon is missing"
done

# The command line, its manual page and its bash completion.
if $cli_installed; then
    cli=$usr/bin/orvanectl
    if [ -x "$cli" ]; then
        # A program for scripts and servers: no graphical Qt library.
        gui_libraries=$(readelf -d "$cli" | grep -o 'libQt6\(Gui\|Widgets\)[^]]*' || true)
        [ -z "$gui_libraries" ] || fail "bin/orvanectl links $gui_libraries"
        # What the completion reads the saved addresses from: a JSON array, also
        # when nothing is saved yet.
        mkdir "$root/appdata"
        APPDATA=$root/appdata ORVANE_SECRET_SERVICE=off timeout 60 "$cli" --json controllers </dev/null >"$root/controllers.json" ||
            fail "orvanectl --json controllers fails with no preferences"
        python3 -c 'import json, sys; assert isinstance(json.load(sys.stdin), list)' <"$root/controllers.json" 2>/dev/null ||
            fail "orvanectl --json controllers prints no JSON array: $(head -c 200 "$root/controllers.json")"
    else
        fail "bin/orvanectl is missing or not executable"
    fi
fi
man_page=$usr/share/man/man1/orvanectl.1.gz
completion=$usr/share/bash-completion/completions/orvanectl
if [ -f "$man_page" ]; then
    gzip -t "$man_page" || fail "share/man/man1/orvanectl.1.gz is no gzip file"
    # Reproducible: no file name (flag byte 3) and no time stamp (bytes 4-7).
    [ "$(od -An -tu1 -j3 -N5 "$man_page" | tr -s ' ')" = " 0 0 0 0 0" ] ||
        fail "orvanectl.1.gz holds a file name or a time stamp"
    gzip -dc "$man_page" | grep -q '@[A-Z_]*@' && fail "the manual page has unreplaced @VARIABLES@"
    if command -v groff >/dev/null; then
        warnings=$(gzip -dc "$man_page" | groff -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
    fi
else
    fail "the manual page is not in share/man/man1"
fi
if [ -f "$completion" ]; then
    bash -n "$completion" || fail "the bash completion is not valid bash"
    bash "$here/test_install_completion.sh" "$completion" "$man_page" "$root/completion" ||
        fail "the bash completion completes wrongly"
else
    fail "the bash completion is not in share/bash-completion/completions"
fi

# Only the programs are installed: no test, benchmark or build tool.
unexpected=$(ls "$usr/bin" | grep -v -x -e orvane-client -e orvane-sim -e orvanectl || true)
[ -z "$unexpected" ] || fail "unexpected programs in bin: $unexpected"

finish
