# Sourced by the benchmark scripts: the platform simulator of a build as a process of its own on a
# free port, serving under the CA compiled into the build's programs, from a copy of the build's
# simulator state in a scratch directory. Sets sim_pid and sim_port; bench_simulator_stop ends it.
# Sourcing it also makes the run's scratch directory, $work, which goes with the simulator when the
# script exits.

sim_pid=
sim_port=
work=$(mktemp -d)
trap 'bench_simulator_stop; rm -rf "$work"' EXIT

bench_simulator_start() { # <build dir> <scratch dir>
    mkdir -p "$2/sim"
    cp "$1/platform-sim/"*.pem "$2/sim/"
    "$1/platform-sim/platform-sim" --port 0 --state-dir "$2/sim" >"$2/sim.log" 2>&1 &
    sim_pid=$!
    local _
    for _ in $(seq 200); do
        sim_port=$(sed -n 's|^platform-sim listening on https://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$2/sim.log")
        [[ -n $sim_port ]] && return 0
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "the platform simulator did not start:" >&2
    cat "$2/sim.log" >&2
    return 1
}

bench_simulator_stop() {
    if [[ -n $sim_pid ]]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=
    fi
}
