#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine64, quietly and without the Mono and Gecko
# set-up dialogs and without menu entries on this machine's desktop, in $WINEPREFIX (default: a prefix of the user's own below /tmp, made on first
# use in about half a minute). The CMake toolchain file makes this the build's emulator, so CTest
# runs the Windows test programs through it.
#
#   tools/windows/wine.sh [--path DIR]... build-win/orvelcert.exe --version
#
# Each --path DIR (a Linux directory) is added to WINEPATH, where Windows looks for DLLs.
#
# Wine 8 does not pass the QT_* variables to the program, but passes WINEQT_<name> as QT_<name>:
# each QT_* variable set here goes as such, so QT_QPA_PLATFORM=offscreen works as on Linux.
set -euo pipefail
while [ "${1:-}" = "--path" ]; do
    dir=${2//\//\\}
    export WINEPATH="${WINEPATH:+$WINEPATH;}Z:$dir"
    shift 2
done
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/orvelcertutil-wine-$(id -u)}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}"
for name in $(compgen -e); do
    case "$name" in
    QT_*) export "WINE$name=${!name}" ;;
    esac
done
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
exec "$wine" "$@"
