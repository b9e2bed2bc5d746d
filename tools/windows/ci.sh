#!/usr/bin/env bash
# The Windows part of the test command: the cross build with its tests and packages, the test
# programs under wine64 through CTest, the wizard end to end in OrvelCertUtil.exe, the command
# line program against the simulator, and the installer in a fresh Wine prefix.
#
#   bash tools/windows/ci.sh
#
# It needs the cross toolchain that tools/windows.sh builds once (about an hour on two cores) and
# keeps in $ORVEL_WIN_CACHE (default /var/cache/orvelcertutil-win). Without it, or with one of other
# source versions, this part says so and is not run: building the toolchain is not a test step
# (`bash tools/windows.sh --toolchain-only` builds it).
set -euo pipefail
cd "$(dirname "$0")/../.."

cache="${ORVEL_WIN_CACHE:-/var/cache/orvelcertutil-win}"
if ! compgen -G "$cache/*/done" >/dev/null; then
    echo "== Windows: NOT RUN: no Windows toolchain in $cache (bash tools/windows.sh --toolchain-only builds it)"
    exit 0
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! bash tools/windows/toolchain.sh --cached >"$log" 2>&1; then
    tail -n 3 "$log"
    echo "== Windows: NOT RUN: the toolchain in $cache is of other source versions or another recipe" \
        "(bash tools/windows.sh --toolchain-only builds the current one)"
    exit 0
fi

# The test command chooses Qt's offscreen platform for the Linux programs; the Windows Qt has the
# windows platform alone (wine.sh passes QT_* variables on to the Windows programs).
unset QT_QPA_PLATFORM

t_start=$(date +%s)
build="${ORVEL_WIN_BUILD_DIR:-build-win}"
bash tools/windows.sh -- -DORVEL_BUILD_TESTS=ON
cmake --build "$build" -j "$(nproc)"
bash tools/windows/test.sh "$build"
bash tools/windows/smoke.sh "$build"
bash tools/windows/console-check.sh "$build"
bash tools/windows/wizard-e2e.sh "$build"
bash tools/windows/installer-test.sh "$build"
now=$(date +%s)
printf '== Windows: all passed in %dm%02ds\n' $(((now - t_start) / 60)) $(((now - t_start) % 60))
