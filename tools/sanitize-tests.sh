#!/bin/sh
# Builds the test suites with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan and runs them as run-tests does: any memory fault, leak or
# undefined behaviour fails its suite. Only the test executables are built.
# The install and package checks are left out: they test the installed files,
# not the code, and need the whole project built.
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${ORVANE_ASAN_BUILD:-$repo/build-asan}

# Debug: with the sanitizers, optimising doubles the build time and the suites
# spend their time in Qt and in waiting, which no optimisation of ours speeds up.
tools/as-caller.sh cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON >/dev/null
tools/as-caller.sh cmake --build "$build" --target orvane_tests -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
# Halt on the first finding; leaks are looked for at exit.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
tools/isolated.sh ctest --test-dir "$build" --output-on-failure -j"$(nproc)" \
    -E '^test_(install|package)$' || status=$?
if [ "$status" = 97 ]; then
    echo "sanitize-tests: no private network namespace; nothing was run" >&2
    status=1
fi
# ctest's own records go back to the user who owns the build.
if [ -d "$build/Testing" ] && [ "$(id -u)" = 0 ]; then
    chown -R "$(stat -c %u:%g "$build")" "$build/Testing"
fi
exit "$status"
