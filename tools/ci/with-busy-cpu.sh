#!/usr/bin/env bash
# with-busy-cpu.sh <loops> <command...>
# Runs the command while <loops> shell loops keep the processors busy, so that a test that only
# passes on an idle machine fails here first.
set -euo pipefail
loops=$1
shift
pids=()
stop() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait "${pids[@]}" 2>/dev/null || true; }
trap stop EXIT
for _ in $(seq "$loops"); do
    (while :; do :; done) &
    pids+=($!)
done
echo "$loops busy loops beside the run (pids ${pids[*]})"
"$@"
