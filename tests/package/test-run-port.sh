#!/usr/bin/env bash
# test-run-port.sh <build dir> <source dir>
# The demo command, tools/run.sh, on a port the test gives while another server holds the port it
# was asked for first: the taken port is refused with a way out, and on the free one the simulator
# starts and a command run by run.sh (orvelcert request, instead of the wizard) reaches it.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
holder=0
cleanup() {
    if [ "$holder" -gt 0 ]; then
        kill "$holder" 2>/dev/null || true
        wait "$holder" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
fails=0
fail() {
    echo "FAIL: $*" >&2
    fails=$((fails + 1))
}

# Another server holds a port of its own (never the build's 18443): it listens until killed.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
time.sleep(600)
' >"$tmp/held" &
holder=$!
for _ in $(seq 1 100); do
    [ -s "$tmp/held" ] && break
    sleep 0.05
done
held=$(cat "$tmp/held")
[ -n "$held" ] || { echo "FAIL: the holding server did not start" >&2; exit 1; }
free=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

run() { env ORVEL_BUILD_DIR="$build" XDG_STATE_HOME="$tmp/state" timeout 120 bash "$src/tools/run.sh" "$@"; }

# The taken port: exit 1, and what to do.
status=0
ORVEL_PORT=$held run --check-port >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "a taken port gave status $status"
grep -q "port $held on 127.0.0.1 is already in use" "$tmp/err" || fail "the taken port is not said: $(cat "$tmp/err")"
grep -q "ORVEL_PORT=[0-9]* bash tools/run.sh" "$tmp/err" || fail "no way out is said: $(cat "$tmp/err")"
# A port that is no port is a usage error.
status=0
run --check-port --port 70000 >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "port 70000 gave status $status"
# --port wins over ORVEL_PORT; the dry run names it for the simulator and the programs.
out=$(ORVEL_PORT=$held run --check-port --port "$free") || fail "--check-port on a free port failed"
[[ "$out" == *"platform-sim --port $free "* ]] || fail "the simulator is not given the port: $out"
[[ "$out" == *"ORVEL_PLATFORM_HOST=127.0.0.1:$free "* ]] || fail "the programs are not given the port: $out"

# The whole path on the free port: simulator started, the command reaches it, simulator stopped.
status=0
run --no-build --port "$free" -- "$build/bin/orvelcert" request --mch-id 87654321 --name "Port Shop" \
    --dir "$tmp/certs" --json >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 0 ] || fail "the demo command on port $free gave status $status: $(cat "$tmp/err")"
grep -q '"status":"done"' "$tmp/out" || fail "no certificate from the simulator on $free: $(cat "$tmp/out")"
ls "$tmp/certs"/87654321_*_cert.zip >/dev/null 2>&1 || fail "no archive written"
if (exec 3<>"/dev/tcp/127.0.0.1/$free") 2>/dev/null; then
    fail "the simulator still listens on $free after run.sh ended"
fi
[ "$fails" -eq 0 ] || exit 1
echo "run.sh on port $free beside a server on $held"
