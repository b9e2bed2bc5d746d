#!/usr/bin/env bash
# What a batch of orvelcert costs against the least it could cost, all measured in one run:
#
#   floor, 1 process     40 RSA-2048 key generations in one process (tools/keygen-floor, the plain
#                        library call and nothing else)
#   floor, 2 processes   two such processes of 20 keys at once
#   batch, new, 1 job    orvelcert batch of 40 new merchants, --jobs 1 (a new key each)
#   batch, new, 2 jobs   the same with --jobs 2
#   batch, kept keys     orvelcert batch of 40 merchants whose keys are kept already (their
#                        records made once by "orvelcert csr" and put back before each round),
#                        --jobs 1: the cost of everything but the key, per merchant
#
# Targets: batch/floor <= 1.2 with one job (against one process) and with two jobs (against two
# processes), and <= 25 ms a merchant with kept keys.
#
#   tools/bench-batch.sh [build dir] [rounds] [merchants]     (defaults: build-rel 5 40)
#
# Measure a Release build (cmake -B build-rel -DCMAKE_BUILD_TYPE=Release; targets orvelcert,
# platform-sim, keygen-floor). The runs go to the project's platform simulator on a free port
# (ORVEL_PLATFORM_HOST, which demo builds honour), with a private state directory
# (XDG_STATE_HOME) and certificate directories in a temporary directory; nothing of the user's
# is read or written.
#
# The cases alternate: each round runs every case once, so a change in the machine's load hits
# all of them alike, and the ratios are also taken round by round. Key generation time is random
# (the prime search): a batch of 40 new keys varies by several tenths of a second from one round
# to the next for that alone, so use enough rounds (5 at least, more on a busy machine) and read
# the medians with their spread (quartiles, min, max). The verdict is on the ratio of the totals
# over all rounds (every round's batch against every round's floor: rounds x 40 keys a side),
# which averages the keys' randomness out best; the per-round ratios show the spread.
set -euo pipefail

build=$(realpath "${1:-build-rel}")
rounds=${2:-5}
merchants=${3:-40}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "rounds: a positive number" >&2; exit 2; }
[[ $merchants =~ ^[1-9][0-9]*$ && $merchants -ge 2 && $((merchants % 2)) -eq 0 ]] ||
    { echo "merchants: an even number, 2 or more" >&2; exit 2; }
program="$build/bin/orvelcert"
sim="$build/platform-sim/platform-sim"
floor="$build/tools/keygen-floor/keygen-floor"
for exe in "$program" "$sim" "$floor"; do
    [[ -x $exe ]] || { echo "missing $exe (build the targets orvelcert platform-sim keygen-floor)" >&2; exit 1; }
done
for file in ca.pem ca-key.pem; do
    [[ -f $build/platform-sim/$file ]] || { echo "missing $build/platform-sim/$file (the build's simulator CA)" >&2; exit 1; }
done
if ! grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "note: $build is not a Release build; the figures are meant for one" >&2
fi

. "$(dirname "$0")/bench-simulator.sh" # also makes $work
cd "$work"
export LANG=C.UTF-8
export XDG_STATE_HOME="$work/state"
records="$XDG_STATE_HOME/Marvane/OrvelCertUtil/opts"

bench_simulator_start "$build" "$work" || exit 1
export ORVEL_PLATFORM_HOST="127.0.0.1:$sim_port"

# Merchant IDs of this run only (9 digits), a new block for every batch of new merchants.
id_base=$((100000000 + (RANDOM * 32768 + RANDOM) % 800000000 / 100000 * 100000))
block=0
merchant_list() { # <file> <first id>
    local i
    for ((i = 0; i < merchants; ++i)); do
        echo "$(($2 + i)),Bench Shop $i"
    done >"$1"
}

now_ms() { echo "${EPOCHREALTIME/./}" | awk '{ printf "%.3f", $1 / 1000 }'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Runs a batch; its wall time (ms) goes to stdout. Stops the benchmark when not all were done.
run_batch() { # <list> <jobs> <label>
    local dir start end
    dir=$(mktemp -d "$work/cert.XXXXXX")
    start=$(now_ms)
    if ! "$program" batch --file "$1" --dir "$dir" --jobs "$2" >"$work/batch.out" 2>"$work/batch.err"; then
        echo "$3: the batch failed:" >&2
        tail -5 "$work/batch.err" >&2
        exit 1
    fi
    end=$(now_ms)
    grep -q ": $merchants done, 0 to be fetched by hand, 0 failed" "$work/batch.err" ||
        { echo "$3: not every merchant done:" >&2; tail -3 "$work/batch.err" >&2; exit 1; }
    rm -rf "$dir"
    elapsed "$start" "$end"
}

floor_one() {
    local start end
    start=$(now_ms)
    "$floor" "$merchants"
    end=$(now_ms)
    elapsed "$start" "$end"
}

floor_two() {
    local start end a b
    start=$(now_ms)
    "$floor" $((merchants / 2)) &
    a=$!
    "$floor" $((merchants / 2)) &
    b=$!
    wait "$a"
    wait "$b"
    end=$(now_ms)
    elapsed "$start" "$end"
}

# The kept keys: one record per merchant, made once with "orvelcert csr" (two at a time) and
# put back before each round (a merchant's record goes once its archive is written).
kept_list="$work/kept.csv"
merchant_list "$kept_list" "$id_base"
block=1
echo "making the records of $merchants merchants with kept keys..."
cut -d, -f1 "$kept_list" | paste -d' ' - <(seq 0 $((merchants - 1))) |
    xargs -P 2 -n 2 sh -c '"$0" csr --mch-id "$1" --name "Bench Shop $2" >/dev/null' "$program"
[[ $(ls "$records" | wc -l) -eq $merchants ]] || { echo "the records were not all made" >&2; exit 1; }
cp -a "$records" "$work/kept-records"

cases=(floor1 floor2 new1 new2 kept)
declare -A label=([floor1]="floor, 1 process ($merchants keys)" [floor2]="floor, 2 processes ($((merchants / 2)) keys each)"
    [new1]="batch, $merchants new, --jobs 1" [new2]="batch, $merchants new, --jobs 2"
    [kept]="batch, $merchants kept keys, --jobs 1")
for c in "${cases[@]}"; do : >"$work/$c.ms"; done
: >"$work/ratio1"
: >"$work/ratio2"
: >"$work/per"

# One warm-up of the programs (page cache), not counted.
"$floor" 1
echo "$rounds rounds of: ${cases[*]}"
for round in $(seq "$rounds"); do
    declare -A t=()
    t[floor1]=$(floor_one)
    t[floor2]=$(floor_two)
    list="$work/new.csv"
    merchant_list "$list" $((id_base + block * 1000))
    block=$((block + 1))
    t[new1]=$(run_batch "$list" 1 "${label[new1]}")
    merchant_list "$list" $((id_base + block * 1000))
    block=$((block + 1))
    t[new2]=$(run_batch "$list" 2 "${label[new2]}")
    rm -rf "$records"
    cp -a "$work/kept-records" "$records"
    t[kept]=$(run_batch "$kept_list" 1 "${label[kept]}")
    for c in "${cases[@]}"; do echo "${t[$c]}" >>"$work/$c.ms"; done
    r1=$(awk -v a="${t[new1]}" -v b="${t[floor1]}" 'BEGIN { printf "%.3f", a / b }')
    r2=$(awk -v a="${t[new2]}" -v b="${t[floor2]}" 'BEGIN { printf "%.3f", a / b }')
    per=$(awk -v a="${t[kept]}" -v n="$merchants" 'BEGIN { printf "%.2f", a / n }')
    echo "$r1" >>"$work/ratio1"
    echo "$r2" >>"$work/ratio2"
    echo "$per" >>"$work/per"
    printf 'round %d: floor %.0f / %.0f ms, new %.0f / %.0f ms, ratios %.2f / %.2f, kept keys %.1f ms a merchant\n' \
        "$round" "${t[floor1]}" "${t[floor2]}" "${t[new1]}" "${t[new2]}" "$r1" "$r2" "$per"
done

# median (q1-q3, min-max) of a file of numbers, quartiles interpolated
spread() { # <file> <printf format of one figure>
    sort -g "$1" | awk -v f="$2" '
        { v[NR] = $1 }
        function q(p,   h, i) { h = (NR - 1) * p + 1; i = int(h); return i >= NR ? v[NR] : v[i] + (h - i) * (v[i + 1] - v[i]) }
        END { printf (f " (quartiles " f "-" f ", min " f ", max " f ")"), q(0.5), q(0.25), q(0.75), v[1], v[NR] }'
}
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { h = (NR - 1) * 0.5 + 1; i = int(h); print (i >= NR ? v[NR] : v[i] + (h - i) * (v[i + 1] - v[i])) }'; }
verdict() { awk -v m="$1" -v t="$2" 'BEGIN { print (m <= t ? "met" : "MISSED") }'; }

echo
echo "== medians over $rounds rounds (ms)"
for c in "${cases[@]}"; do
    printf '  %-34s %s\n' "${label[$c]}" "$(spread "$work/$c.ms" '%.0f')"
done
echo
echo "== against the targets"
total() { awk '{ s += $1 } END { print s }' "$1"; }
t1=$(awk -v a="$(total "$work/new1.ms")" -v b="$(total "$work/floor1.ms")" 'BEGIN { printf "%.3f", a / b }')
t2=$(awk -v a="$(total "$work/new2.ms")" -v b="$(total "$work/floor2.ms")" 'BEGIN { printf "%.3f", a / b }')
mp=$(median "$work/per")
printf '  batch/floor, 1 job:  %.2f over all rounds; per round %s   target 1.2: %s\n' "$t1" \
    "$(spread "$work/ratio1" '%.2f')" "$(verdict "$t1" 1.2)"
printf '  batch/floor, 2 jobs: %.2f over all rounds; per round %s   target 1.2: %s\n' "$t2" \
    "$(spread "$work/ratio2" '%.2f')" "$(verdict "$t2" 1.2)"
printf '  kept keys, per merchant: %s ms   target 25 ms: %s\n' "$(spread "$work/per" '%.1f')" "$(verdict "$mp" 25)"
echo "  (the per-merchant figure is taken round by round; the floor per key: $(awk -v m="$(median "$work/floor1.ms")" -v n="$merchants" 'BEGIN { printf "%.0f", m / n }') ms)"
