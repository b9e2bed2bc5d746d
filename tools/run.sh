#!/usr/bin/env bash
# The whole demo on one machine: sets up a Debian 12 machine, builds the program, the command
# line program orvelcert and the platform simulator, starts the simulator on 127.0.0.1:18443 in the background, runs the
# program against it and stops the simulator when the program exits.
#
#   bash tools/run.sh                 online path: the certificate is fetched from the simulator
#   ORVEL_SIM_ARGS="--delay-ms 7000" bash tools/run.sh
#                                     manual path: the download times out after 5 s
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "run.sh: $*" >&2
    exit 1
}

# Before anything is installed: without a display there is nothing to see.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    fail "no display found: set DISPLAY (or run under xvfb-run) to see the window."
fi

. tools/deps.sh
orvel_install_deps "to build and run the program" "${ORVEL_RUN_PACKAGES[@]}"

build=build
host=127.0.0.1
port=18443
simdir="$build/platform-sim"

# The default configuration talks to 127.0.0.1:18443; the build makes the simulator's CA in
# $simdir/ca.pem and compiles it into the program, and the simulator serves with that CA.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVEL_PLATFORM_HOST="$host:$port" -DORVEL_EXTRA_CA="$PWD/$simdir/ca.pem" >/dev/null \
    || fail "cmake configuration failed"
cmake --build "$build" -j "$(nproc)" --target platform-sim OrvelCertUtil orvelcert || fail "build failed"
[ -x "$simdir/platform-sim" ] || fail "$simdir/platform-sim was not built"

if (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then
    fail "port $port on $host is already in use (another platform-sim?); stop that process first."
fi

simlog="$simdir/platform-sim.log"
# shellcheck disable=SC2086 # ORVEL_SIM_ARGS holds several words on purpose
"$simdir/platform-sim" --port "$port" --state-dir "$simdir" ${ORVEL_SIM_ARGS:-} >"$simlog" 2>&1 &
simpid=$!
stop_sim() {
    if kill -0 "$simpid" 2>/dev/null; then
        kill "$simpid" 2>/dev/null || true
        wait "$simpid" 2>/dev/null || true
    fi
}
trap stop_sim EXIT

# Wait until the simulator listens; give up loudly after 20 s.
for _ in $(seq 1 200); do
    if ! kill -0 "$simpid" 2>/dev/null; then
        cat "$simlog" >&2
        fail "platform-sim exited at start-up (log above)."
    fi
    if [ -s "$simdir/ca.pem" ] && (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then
        break
    fi
    sleep 0.1
done
(exec 3<>"/dev/tcp/$host/$port") 2>/dev/null || fail "platform-sim does not listen on $host:$port (log: $simlog)."

echo "platform-sim runs on https://$host:$port as process $simpid (log: $simlog)."
echo "To try the manual path, stop it while the program runs: kill $simpid"
echo "The command line meanwhile, from another terminal: $build/orvelcert request --mch-id 12345678 --name 'Demo Shop' --dir certs"
status=0
"$build/OrvelCertUtil" || status=$?
[ "$status" -eq 0 ] || fail "OrvelCertUtil exited with status $status."
