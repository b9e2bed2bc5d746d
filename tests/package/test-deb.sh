#!/usr/bin/env bash
# test-deb.sh <build dir> <source dir> <version> <1 when the build has orvelcert>
# Makes the .deb with cpack, unpacks it (dpkg-deb -x, no system install) and checks the
# packaged programs, the instruction file, the desktop entry, the metadata and lintian. A demo
# build's second package, orvelcertutil-platform-sim, is unpacked into the same root: its
# simulator is started on a free port and the installed orvelcert fetches a certificate from it.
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

if [ "$with_cli" = 1 ]; then
    [ -s "$root/usr/share/bash-completion/completions/orvelcert" ] || fail "no bash completion for orvelcert"
    bash -n "$root/usr/share/bash-completion/completions/orvelcert" || fail "the bash completion does not parse"

    # Renewal from a timer: the units (enabled by nobody but the administrator) and their settings
    # file, a conffile.
    units="$root/usr/lib/systemd/system"
    for f in "$units/orvelcert-renew.service" "$units/orvelcert-renew.timer" "$root/etc/default/orvelcert-renew"; do
        [ -s "$f" ] || fail "missing ${f#"$root"/}"
    done
    dpkg-deb -I "$deb" conffiles 2>/dev/null | grep -qx /etc/default/orvelcert-renew ||
        fail "/etc/default/orvelcert-renew is not a conffile"
    if command -v systemd-analyze >/dev/null; then
        out=$(cd "$units" && systemd-analyze verify --man=no ./orvelcert-renew.service ./orvelcert-renew.timer 2>&1) &&
            [ -z "$out" ] || fail "systemd-analyze verify: $out"
    fi
    # The service's command, as systemd hands it to sh ($$ is $), with the packaged program: the
    # settings reach orvelcert renew for each directory, and a failing directory fails the run.
    script=$(sed -n "s/^ExecStart=\/bin\/sh -c '\(.*\)'\$/\1/p" "$units/orvelcert-renew.service" |
        sed -e 's/\$\$/$/g' -e "s|/usr/bin/orvelcert|$root/usr/bin/orvelcert|")
    mkdir -p "$tmp/renew/a" "$tmp/renew/b"
    status=0
    out=$(env ORVELCERT_RENEW_DIRS="$tmp/renew/a $tmp/renew/b" ORVELCERT_RENEW_DAYS=30 \
        ORVELCERT_RENEW_HOOK="sh -c 'echo \"\$ORVELCERT_MCH_ID\"'" ORVELCERT_RENEW_OPTIONS="--dry-run --json" \
        XDG_STATE_HOME="$tmp/state" sh -c "$script" 2>"$tmp/renew.err") || status=$?
    [ "$status" -eq 0 ] && [ "$(grep -c '"summary"' <<<"$out")" -eq 2 ] ||
        fail "the service's command ($status): $out $(cat "$tmp/renew.err")"
    status=0
    ORVELCERT_RENEW_DIRS="$tmp/renew/a $tmp/renew/missing" ORVELCERT_RENEW_DAYS=30 ORVELCERT_RENEW_HOOK= \
        ORVELCERT_RENEW_OPTIONS= XDG_STATE_HOME="$tmp/state" sh -c "$script" >/dev/null 2>&1 || status=$?
    [ "$status" -eq 2 ] || fail "the service's command with a missing directory ended with $status, not 2"
fi

# A demo build comes with the simulator's package: installed beside the program, the packaged
# simulator serves the CA the packaged programs trust, and a request goes through.
simdeb="$tmp/pkg/orvelcertutil-platform-sim_${version}_amd64.deb"
case "$host" in
127.* | localhost*)
    [ -f "$simdeb" ] || fail "a demo build without orvelcertutil-platform-sim"
    ;;
esac
if [ -f "$simdeb" ]; then
    [[ "$(dpkg-deb -f "$simdeb" Description)" == *"demonstration key"* ]] ||
        fail "the simulator's package does not say that its CA key is a demonstration key"
    [[ "$(dpkg-deb -f "$deb" Description)" == *"orvelcertutil-platform-sim"* ]] ||
        fail "the demo package does not name the simulator's package"
    dpkg-deb -x "$simdeb" "$root"
    for f in usr/bin/orvelcertutil-platform-sim usr/share/orvelcertutil-platform-sim/ca.pem \
        usr/share/orvelcertutil-platform-sim/ca-key.pem usr/share/man/man1/orvelcertutil-platform-sim.1.gz \
        usr/share/doc/orvelcertutil-platform-sim/copyright; do
        [ -s "$root/$f" ] || fail "the simulator's package lacks $f"
    done
    cmp -s "$root/usr/share/orvelcertutil-platform-sim/ca.pem" "$build/platform-sim/ca.pem" ||
        fail "the packaged CA is not the one the build compiled in"
    if ! lintian --fail-on error,warning "$simdeb" 2> >(grep -v 'running with root privileges' >&2); then
        fail "lintian (orvelcertutil-platform-sim)"
    fi
    if [ "$with_cli" = 1 ]; then
        # The packaged simulator on a free port, with its installed state directory.
        "$root/usr/bin/orvelcertutil-platform-sim" --port 0 >"$tmp/sim.log" 2>&1 &
        simpid=$!
        trap 'kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
        simhost=
        for _ in $(seq 1 100); do
            simhost=$(sed -n 's|.*listening on https://\(127\.0\.0\.1:[0-9]*\).*|\1|p' "$tmp/sim.log")
            [ -n "$simhost" ] && break
            kill -0 "$simpid" 2>/dev/null || break
            sleep 0.1
        done
        if [ -z "$simhost" ]; then
            fail "the packaged simulator did not start: $(cat "$tmp/sim.log")"
        else
            grep -q "CA certificate /.*/usr/share/orvelcertutil-platform-sim/ca.pem" "$tmp/sim.log" ||
                fail "the packaged simulator does not use its installed CA: $(head -1 "$tmp/sim.log")"
            status=0
            out=$(cd "$tmp" && env ORVEL_PLATFORM_HOST="$simhost" XDG_STATE_HOME="$tmp/state" \
                "$root/usr/bin/orvelcert" request --mch-id 12345678 --name "Package Shop" --dir "$tmp/certs" 2>"$tmp/req.err") ||
                status=$?
            [ "$status" -eq 0 ] || fail "the installed orvelcert request failed ($status): $(cat "$tmp/req.err")"
            [[ "$out" == "$tmp/certs/12345678_"*"_cert.zip" ]] && [ -f "$out" ] ||
                fail "no archive from the installed orvelcert: '$out'"
        fi
        kill "$simpid" 2>/dev/null || true
        wait "$simpid" 2>/dev/null || true
    fi
fi

[ "$fails" -eq 0 ] || exit 1
echo "package $(basename "$deb") checked"
