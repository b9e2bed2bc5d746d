#!/usr/bin/env bash
# Runs every fuzz target of a build directory: first once over its committed seeds (the same
# inputs on every run, so a known finding always shows), then for the given number of seconds.
#   tools/fuzz.sh <build dir> <seconds>
set -euo pipefail
dir=${1:?build directory}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
logs="$dir/fuzz-logs"
mkdir -p "$logs"

# The targets that reach Qt's JSON parser ask for full unwinding of leak stacks themselves
# (__asan_default_options), so that the suppressions can name frames inside Qt.
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

shopt -s nullglob
targets=()
for t in "$dir"/fuzz/fuzz_*; do
    [ -f "$t" ] && [ -x "$t" ] && targets+=("$t")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz target in $dir/fuzz" >&2; exit 1; }

# Runs one fuzzer command, keeps its whole output in a log (and any crash input beside it),
# prints the summary on success and the whole report on failure.
run() {
    local name=$1 log=$2
    shift 2
    if "$@" >"$log" 2>&1; then
        grep -E '^(Done|stat::|#[0-9]+ +DONE|Executed)' "$log" | tail -n 8 || true
        return 0
    fi
    echo "$name failed; its whole report ($log):" >&2
    cat "$log" >&2
    return 1
}

for t in "${targets[@]}"; do
    name=$(basename "$t")
    corpus="$dir/fuzz-corpus/$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "$root/fuzz/seeds/$name" ] && seeds=("$root/fuzz/seeds/$name"/*)
    if [ ${#seeds[@]} -gt 0 ]; then
        echo "-- $name over its ${#seeds[@]} seeds"
        run "$name" "$logs/$name.seeds.log" "$t" -artifact_prefix="$logs/$name-" "${seeds[@]}"
    fi
    echo "-- $name for ${seconds}s"
    seedDirs=()
    [ -d "$root/fuzz/seeds/$name" ] && seedDirs=("$root/fuzz/seeds/$name")
    run "$name" "$logs/$name.log" "$t" -artifact_prefix="$logs/$name-" -max_total_time="$seconds" -print_final_stats=1 "$corpus" "${seedDirs[@]}"
done
