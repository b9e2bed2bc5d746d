#!/usr/bin/env bash
# test-deb.sh <build dir> <source dir> <version> <1 when the build has orvelcert>
# Makes the .deb with cpack, unpacks it (dpkg-deb -x, no system install) and checks the
# packaged programs, the instruction file, the desktop entry, the metadata and lintian.
set -euo pipefail
build=$1 src=$2 version=$3 with_cli=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() {
    echo "FAIL: $*" >&2
    fails=$((fails + 1))
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 || {
    cat "$tmp/cpack.log" >&2
    exit 1
}
deb="$tmp/pkg/orvelcertutil_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$tmp/pkg" >&2; echo "FAIL: no $deb" >&2; exit 1; }

# Control fields: computed dependencies, section, maintainer, and what the build talks to.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt5widgets5 libqt5network5 libssl3 libquazip1-qt5-1 libc6; do
    [[ "$depends" == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section is not utils"
[[ "$(dpkg-deb -f "$deb" Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "maintainer is not 'name <address>'"
description=$(dpkg-deb -f "$deb" Description)
host=$(sed -n 's/^#define ORVEL_PLATFORM_HOST "\(.*\)"$/\1/p' "$build/generated/BuildConfig.h")
case "$host" in
127.* | localhost*) [[ "$description" == *"local platform simulator on"*"$host"* ]] ||
                        fail "a demo build's description does not name the simulator: $description" ;;
*) [[ "$description" == *"https://$host"* ]] || fail "the description does not name $host" ;;
esac
if dpkg-deb -c "$deb" | grep -E '\.pem$|platform-sim'; then
    fail "the package carries the simulator or a CA file"
fi

root="$tmp/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/OrvelCertUtil usr/share/man/man1/OrvelCertUtil.1.gz usr/share/applications/com.marvane.orvelcertutil.desktop \
    usr/share/metainfo/com.marvane.orvelcertutil.metainfo.xml usr/share/icons/hicolor/scalable/apps/orvelcertutil.svg \
    usr/share/doc/orvelcertutil/copyright usr/share/doc/orvelcertutil/changelog.gz; do
    [ -s "$root/$f" ] || fail "missing $f"
done
for size in 48 128 256; do
    file "$root/usr/share/icons/hicolor/${size}x${size}/apps/orvelcertutil.png" | grep -q "$size x $size" ||
        fail "no ${size}x${size} PNG icon"
done

# The packaged programs answer without a display; the GUI program finds its instruction file
# in the installed layout (its help names the file it uses).
run() { env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$@"; }
out=$(run "$root/usr/bin/OrvelCertUtil" --version) || fail "OrvelCertUtil --version failed"
[ "$out" = "OrvelCertUtil $version" ] || fail "OrvelCertUtil --version printed '$out'"
if [ "$with_cli" = 1 ] || [ -e "$root/usr/bin/orvelcert" ]; then
    [ -x "$root/usr/bin/orvelcert" ] || fail "orvelcert is built but not packaged"
    [ -s "$root/usr/share/man/man1/orvelcert.1.gz" ] || fail "orvelcert has no manual page"
    out=$(run "$root/usr/bin/orvelcert" --version) || fail "orvelcert --version failed"
    [[ "$out" == "orvelcert $version"* ]] || fail "orvelcert --version printed '$out'"
fi
help=$(run "$root/usr/bin/OrvelCertUtil" --help) || fail "OrvelCertUtil --help failed"
readme="$root/usr/share/orvelcertutil/CA/README.txt"
grep -qxF "  $readme" <<<"$help" || fail "the packaged program does not use $readme: $help"
cmp -s "$readme" "$src/CA/README.txt" || fail "the packaged instruction file differs from CA/README.txt"

desktop-file-validate "$root/usr/share/applications/com.marvane.orvelcertutil.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.marvane.orvelcertutil.metainfo.xml" ||
    fail "appstreamcli validate"
# Errors and warnings fail; lintian's informational tags do not.
if ! lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2); then
    fail "lintian"
fi

[ "$fails" -eq 0 ] || exit 1
echo "package $(basename "$deb") checked"
