#!/usr/bin/env bash
# Runs the test programs of a Windows cross build (configured with -DORVEL_BUILD_TESTS=ON) under
# wine64 through CTest: in a Wine prefix of the build's own (WINEPREFIX chooses another), with an
# X server of its own when no display is named (the windows platform plugin needs one). Prints
# each failed test with its output and Qt Test's report, and the time of the whole run; exits
# non-zero when a test failed.
#
#   bash tools/windows/test.sh [<Windows build dir, default build-win>] [-- <further ctest arguments>]
#
# ORVEL_WIN_TEST_JOBS sets ctest's parallel jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${ORVEL_WIN_BUILD_DIR:-build-win}
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    build=$1
    shift
fi
[ "${1:-}" = "--" ] && shift
[ -f "$build/CTestTestfile.cmake" ] || {
    echo "test.sh: $build has no tests (configure it with -DORVEL_BUILD_TESTS=ON and build it)" >&2
    exit 2
}
build=$(cd "$build" && pwd)

export WINEPREFIX=${WINEPREFIX:-$build/wine-prefix}
xvfb_pid=
cleanup() {
    # This prefix's wineserver (and any program left in it), then our own X server.
    WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    command -v Xvfb >/dev/null || {
        echo "test.sh: no DISPLAY and no Xvfb (apt-get install xvfb)" >&2
        exit 2
    }
    # The server picks a free display number and writes it once it listens.
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
    xvfb_pid=$!
    display=
    for _ in $(seq 300); do
        display=$(cat "$display_file")
        [ -n "$display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$display_file"
    [ -n "$display" ] || {
        echo "test.sh: Xvfb did not start" >&2
        exit 2
    }
    export DISPLAY=":$display"
fi

start=$(date +%s)
# The prefix is made (or brought up to date) before the tests, once, and its server kept for
# the run, so that each test starts in a fraction of a second.
bash tools/windows/wine.sh cmd /c ver >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -p 2>/dev/null || true
echo "== Wine prefix $WINEPREFIX ready after $(($(date +%s) - start)) s"

rc=0
ctest --test-dir "$build" -j "${ORVEL_WIN_TEST_JOBS:-2}" --output-on-failure "$@" || rc=$?

if [ "$rc" -ne 0 ] && [ -f "$build/Testing/Temporary/LastTestsFailed.log" ]; then
    while IFS=: read -r _ name; do
        report=$(find "$build/tests" -name "$name.txt" -print -quit)
        [ -n "$report" ] || continue
        echo "== Qt Test's report of $name ($report)"
        cat "$report"
    done <"$build/Testing/Temporary/LastTestsFailed.log"
fi
echo "== Windows tests: $(($(date +%s) - start)) s, exit $rc"
exit "$rc"
