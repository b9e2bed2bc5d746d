#!/usr/bin/env bash
# test-install.sh <build dir>
# "cmake --install" of a build into a temporary prefix, with the manual pages and changelogs
# removed first, as after tools/run.sh (which builds only the programs): the installation makes
# them itself. Then the installed programs answer from the installed layout.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() {
    echo "FAIL: $*" >&2
    fails=$((fails + 1))
}

rm -f "$build"/man/*.gz "$build"/linux/changelog.gz
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 || {
    cat "$tmp/install.log" >&2
    exit 1
}
for f in bin/OrvelCertUtil bin/orvelcert share/man/man1/OrvelCertUtil.1.gz share/man/man1/orvelcert.1.gz \
    share/doc/orvelcertutil/changelog.gz share/orvelcertutil/CA/README.txt; do
    [ -s "$tmp/prefix/$f" ] || fail "not installed: $f"
done
gzip -t "$tmp/prefix/share/man/man1/orvelcert.1.gz" || fail "the installed manual page is not whole"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_STATE_HOME="$tmp/state" "$tmp/prefix/bin/orvelcert" --version) ||
    fail "the installed orvelcert --version failed"
[[ "$out" == "orvelcert "*"platform: https://"* ]] || fail "orvelcert --version printed '$out'"
[ "$fails" -eq 0 ] || exit 1
echo "installed into a temporary prefix"
