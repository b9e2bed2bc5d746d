#!/usr/bin/env bash
# Builds the Debian package orvelcertutil_<version>_amd64.deb in build-deb/ (a demo build also
# orvelcertutil-platform-sim_<version>_amd64.deb, the simulator with the CA the demo trusts) and
# runs lintian on them.
#
#   bash tools/make-deb.sh                            the demo build (talks to the local platform simulator)
#   ORVEL_DEB_PLATFORM_HOST=<host[:port]> bash tools/make-deb.sh
#                                                     a production build: that host, only the system's CAs
#
# ORVEL_PLATFORM_HOST (the programs' demo override, exported for tools/run.sh or the tests) has
# no say here: a package for another host is asked for by its own name only.
#   ORVEL_PACKAGE_MAINTAINER="Name <address>"        the package's Maintainer field
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
orvel_install_deps "to build the program and make its Debian package" \
    "${ORVEL_RUN_PACKAGES[@]}" "${ORVEL_PACKAGE_PACKAGES[@]}"

build=${ORVEL_DEB_BUILD:-build-deb}
case "$build" in
/*) build_abs=$build ;;
*) build_abs=$PWD/$build ;;
esac
args=(-DCMAKE_BUILD_TYPE=Release -DORVEL_BUILD_TESTS=OFF)
if [ -n "${ORVEL_PLATFORM_HOST:-}" ] && [ -z "${ORVEL_DEB_PLATFORM_HOST:-}" ]; then
    echo "make-deb.sh: ORVEL_PLATFORM_HOST=$ORVEL_PLATFORM_HOST is ignored (it points the demo programs elsewhere);" \
        "for a production package set ORVEL_DEB_PLATFORM_HOST. Making the demo packages." >&2
fi
if [ -n "${ORVEL_DEB_PLATFORM_HOST:-}" ]; then
    args+=(-DORVEL_PLATFORM_HOST="$ORVEL_DEB_PLATFORM_HOST" -DORVEL_EXTRA_CA=)
else
    # As tools/run.sh: the simulator on this machine, whose CA the build trusts where it lies.
    args+=(-DORVEL_PLATFORM_HOST=127.0.0.1:18443 -DORVEL_EXTRA_CA="$build_abs/platform-sim/ca.pem")
fi
[ -n "${ORVEL_PACKAGE_MAINTAINER:-}" ] && args+=(-DORVEL_PACKAGE_MAINTAINER="$ORVEL_PACKAGE_MAINTAINER")

cmake -S . -B "$build" -G Ninja "${args[@]}"
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB)
for deb in "$build"/orvelcertutil_*_amd64.deb "$build"/orvelcertutil-platform-sim_*_amd64.deb; do
    [ -f "$deb" ] || continue
    echo "== $deb"
    dpkg-deb --info "$deb"
    dpkg-deb --contents "$deb"
    echo "== lintian"
    lintian --info "$deb"
done
