#!/usr/bin/env bash
# A first run of the Windows command line program under wine64, in a fresh Wine prefix:
# orvelcert.exe --version, csr (the request string checked by OpenSSL here), and request against
# this machine's simulator on a free port (the archive's PKCS#12 opened by OpenSSL here).
#
#   bash tools/windows/smoke.sh [<Windows build dir, default build-win>]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-${ORVEL_WIN_BUILD_DIR:-build-win}}" && pwd)
wine_sh="$PWD/tools/windows/wine.sh"
[ -f "$build/bin/orvelcert.exe" ] || {
    echo "smoke.sh: no $build/bin/orvelcert.exe (run tools/windows.sh first)" >&2
    exit 1
}

work=$(mktemp -d)
export WINEPREFIX="$work/wine"
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    # The wineserver of this prefix, and the programs in it.
    [ -d "$WINEPREFIX" ] && { /usr/lib/wine/wineserver -k 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

timed() {
    local start end
    local rc=0
    start=$(date +%s%N)
    "$@" || rc=$?
    end=$(date +%s%N)
    printf '   (%d ms, exit %d)\n' $(((end - start) / 1000000)) "$rc"
    return "$rc"
}

quiet() {
    "$@" >/dev/null 2>&1
}

echo "== a fresh Wine prefix"
timed quiet bash "$wine_sh" cmd /c ver || true

echo "== orvelcert.exe --version"
timed bash "$wine_sh" "$build/bin/orvelcert.exe" --version

echo "== orvelcert.exe csr"
timed bash "$wine_sh" "$build/bin/orvelcert.exe" csr --mch-id 12345678 --name "Demo Shop" --out "Z:$work/req.pem"
openssl req -in "$work/req.pem" -noout -verify -subject

echo "== orvelcert.exe request against the simulator of this machine"
mkdir -p "$work/sim"
cp "$build/platform-sim/"*.pem "$work/sim/"
"$build/host/platform-sim/platform-sim" --port 0 --state-dir "$work/sim" >"$work/sim.log" 2>&1 &
sim_pid=$!
port=
for _ in $(seq 200); do
    port=$(sed -n 's|^platform-sim listening on https://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/sim.log")
    [ -n "$port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
done
[ -n "$port" ] || {
    echo "smoke.sh: the simulator did not start:" >&2
    cat "$work/sim.log" >&2
    exit 1
}
ORVEL_PLATFORM_HOST="127.0.0.1:$port" timed bash "$wine_sh" "$build/bin/orvelcert.exe" request --mch-id 12345678 \
    --name "Demo Shop" --dir "Z:$work/certs"
zip=$(ls "$work"/certs/12345678_*_cert.zip)
echo "archive: $(basename "$zip"): $(unzip -Z1 "$zip" | tr '\n' ' ')"
unzip -p "$zip" apiclient_cert.p12 >"$work/cert.p12"
openssl pkcs12 -legacy -in "$work/cert.p12" -passin pass:12345678 -nokeys -clcerts 2>/dev/null \
    | openssl x509 -noout -subject -issuer
echo "simulator: $(grep -c ' 200' "$work/sim.log") request(s) answered 200"
echo "record directory C:\\Marvane\\OrvelCertUtil\\opts: $(ls "$WINEPREFIX/drive_c/Marvane/OrvelCertUtil/opts" | wc -l) record(s)"
echo "log (OrvelCertUtil\\log\\orvelcert.log below the working directory):"
sed 's/^/   /' "$work/OrvelCertUtil/log/orvelcert.log" | tail -n 4
echo "smoke.sh: all passed"
