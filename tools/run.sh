#!/usr/bin/env bash
# The whole demo on one machine: sets up a Debian 12 machine, builds the program, the command
# line program orvelcert and the platform simulator, starts the simulator on 127.0.0.1:<port> in
# the background, runs the program against it and stops the simulator when the program exits.
#
#   bash tools/run.sh                 online path: the certificate is fetched from the simulator
#   ORVEL_PORT=19601 bash tools/run.sh
#   bash tools/run.sh --port 19601    another port (default 18443), when that one is taken
#   ORVEL_SIM_ARGS="--delay-ms 7000" bash tools/run.sh
#                                     manual path: the download times out after 5 s
#   bash tools/run.sh -- build/bin/orvelcert request --mch-id 12345678 --name 'Demo Shop' --dir certs
#                                     a command instead of the wizard (no display needed)
#   bash tools/run.sh --check-port    only checks the port and prints what would run
#   --no-build                        uses the build as it is (ORVEL_BUILD_DIR, default build)
#
# The programs reach the simulator's port through ORVEL_PLATFORM_HOST, which demo builds honour;
# the build itself stays made for 127.0.0.1:18443.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "run.sh: $*" >&2
    exit 1
}
usage() {
    echo "run.sh: $*" >&2
    echo "Usage: bash tools/run.sh [--port N] [--check-port] [--no-build] [-- COMMAND...]" >&2
    exit 2
}

port=${ORVEL_PORT:-18443}
check_only=0
build_step=1
command=()
while [ $# -gt 0 ]; do
    case "$1" in
    --port)
        [ $# -ge 2 ] || usage "--port needs a number"
        port=$2
        shift 2
        ;;
    --port=*)
        port=${1#--port=}
        shift
        ;;
    --check-port)
        check_only=1
        shift
        ;;
    --no-build)
        build_step=0
        shift
        ;;
    --)
        shift
        command=("$@")
        break
        ;;
    *) usage "unknown argument '$1'" ;;
    esac
done
if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    usage "the port must be a number from 1 to 65535, not '$port' (ORVEL_PORT or --port)"
fi

build=${ORVEL_BUILD_DIR:-build}
host=127.0.0.1
simdir="$build/platform-sim"
if [ ${#command[@]} -eq 0 ]; then
    command=("$build/bin/OrvelCertUtil")
fi

listening() {
    (exec 3<>"/dev/tcp/$host/$1") 2>/dev/null
}

# A port held by another program (another platform-sim, another demo) is said with a way out:
# the next free port, to be given with ORVEL_PORT or --port.
check_port() {
    listening "$port" || return 0
    local other
    for other in $(seq $((port + 1)) $((port + 50))); do
        [ "$other" -le 65535 ] || break
        if ! listening "$other"; then
            fail "port $port on $host is already in use (another platform-sim, or another program). Stop that" \
                "program, or run the demo on a free port: ORVEL_PORT=$other bash tools/run.sh (or --port $other)."
        fi
    done
    fail "port $port on $host is already in use; stop the program that holds it, or choose another with ORVEL_PORT=N."
}

check_port
if [ "$check_only" -eq 1 ]; then
    echo "port $port on $host is free"
    echo "simulator: $simdir/platform-sim --port $port --state-dir $simdir ${ORVEL_SIM_ARGS:-}"
    echo "programs: ORVEL_PLATFORM_HOST=$host:$port ${command[*]}"
    exit 0
fi

# Before anything is installed: without a display there is nothing to see (a command given
# instead of the wizard needs none).
if [ "${command[0]}" = "$build/bin/OrvelCertUtil" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] &&
    [ -z "${QT_QPA_PLATFORM:-}" ]; then
    fail "no display found: set DISPLAY (or run under xvfb-run) to see the window."
fi

if [ "$build_step" -eq 1 ]; then
    . tools/deps.sh
    orvel_install_deps "to build and run the program" "${ORVEL_RUN_PACKAGES[@]}"
    # The default configuration talks to 127.0.0.1:18443; the build makes the simulator's CA in
    # $simdir/ca.pem and compiles it into the program, and the simulator serves with that CA. The
    # manual pages and changelogs are built too, so that "cmake --install build" works afterwards.
    case "$simdir" in
    /*) ca="$simdir/ca.pem" ;;
    *) ca="$PWD/$simdir/ca.pem" ;;
    esac
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DORVEL_PLATFORM_HOST=127.0.0.1:18443 -DORVEL_EXTRA_CA="$ca" >/dev/null ||
        fail "cmake configuration failed"
    cmake --build "$build" -j "$(nproc)" --target platform-sim OrvelCertUtil orvelcert orvel_docs || fail "build failed"
fi
[ -x "$simdir/platform-sim" ] || fail "$simdir/platform-sim was not built"

simlog="$simdir/platform-sim.log"
# shellcheck disable=SC2086 # ORVEL_SIM_ARGS holds several words on purpose
"$simdir/platform-sim" --port "$port" --state-dir "$simdir" ${ORVEL_SIM_ARGS:-} >"$simlog" 2>&1 &
simpid=$!
stop_sim() {
    if [ "$simpid" -gt 0 ] && kill -0 "$simpid" 2>/dev/null; then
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
    if [ -s "$simdir/ca.pem" ] && listening "$port"; then
        break
    fi
    sleep 0.1
done
listening "$port" || fail "platform-sim does not listen on $host:$port (log: $simlog)."

# Both programs (and whatever the command starts) talk to the simulator on this port.
export ORVEL_PLATFORM_HOST="$host:$port"
echo "platform-sim runs on https://$host:$port as process $simpid (log: $simlog)."
echo "To try the manual path, stop it while the program runs: kill $simpid"
echo "The command line meanwhile, from another terminal:" \
    "ORVEL_PLATFORM_HOST=$host:$port $build/bin/orvelcert request --mch-id 12345678 --name 'Demo Shop' --dir certs"
status=0
"${command[@]}" || status=$?
[ "$status" -eq 0 ] || fail "${command[0]##*/} exited with status $status."
