#!/usr/bin/env bash
# One download after another, 100 at a time, against the platform simulator running as a process
# of its own (as the programs meet the platform), through the network worker and through a plain
# QNetworkAccessManager (bench/bench_net, the BM_EachDownload* cases): the median, the 90th
# percentile, the slowest and how many took over 20 ms. A body held back by Nagle's algorithm
# until the server's delayed acknowledgement of the headers shows as a download of 40 ms or more.
#
#   tools/bench-downloads.sh [build dir] [rounds]     (defaults: build-rel 3)
#
# BASELINE=<bench_net of another build> adds that program's worker to every round, for a
# before/after comparison in one run. The build needs the targets bench_net and platform-sim
# (configure with -DORVEL_BUILD_BENCH=ON).
set -euo pipefail

build=$(realpath "${1:-build-rel}")
rounds=${2:-3}
bench="$build/bench/bench_net"
sim="$build/platform-sim/platform-sim"
for exe in "$bench" "$sim"; do
    [[ -x $exe ]] || { echo "missing $exe (build the targets bench_net and platform-sim)" >&2; exit 1; }
done

. "$(dirname "$0")/bench-simulator.sh" # also makes $work
export XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=offscreen LANG=C.UTF-8

bench_simulator_start "$build" "$work" || exit 1
export ORVEL_BENCH_PLATFORM="127.0.0.1:$sim_port"

for round in $(seq "$rounds"); do
    echo "== round $round"
    if [[ -n ${BASELINE:-} ]]; then
        "$BASELINE" --benchmark_filter=EachDownloadThroughWorker 2>/dev/null | grep '^BM_' | sed 's/^/baseline: /'
    fi
    "$bench" --benchmark_filter=EachDownload 2>/dev/null | grep '^BM_'
done
