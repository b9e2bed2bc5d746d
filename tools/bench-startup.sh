#!/usr/bin/env bash
# Start-up time and peak memory of OrvelCertUtil against a minimal Qt Widgets program
# (tools/minimal-dialog), both as whole processes that quit once their window is painted.
# Runs under the offscreen platform and, when Xvfb is installed, under a private X server.
#
#   tools/bench-startup.sh [build dir] [rounds]
#
# Measure a Release build. Targets: start-up within 1.5x, peak resident memory within 1.3x
# of the minimal program. The minimal program with one line of text (--with-text) is measured
# too, as a reference for what Qt's font system alone costs; the ratios are taken against the
# plain one.
#
# The programs alternate: each round runs every program once (hyperfine, one run each), so a
# change in the machine's load hits all of them alike. The figures are medians over the
# rounds, with the spread (quartiles) beside them, and the ratio is also taken round by round.
set -euo pipefail

build=$(realpath "${1:-build}")
rounds=${2:-25}
program="$build/OrvelCertUtil"
minimal="$build/tools/minimal-dialog/minimal-dialog"
for exe in "$program" "$minimal"; do
    [[ -x $exe ]] || { echo "missing $exe (build the targets OrvelCertUtil and minimal-dialog)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (apt-get install -y hyperfine)" >&2; exit 1; }
if grep -q 'CMAKE_BUILD_TYPE:STRING=\(Debug\|RelWithDebInfo\)' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "note: $build is not a Release build; start-up figures are meant for one" >&2
fi

# Scratch space for the figures; the program's state (log, records) goes to a directory of its
# own there too, so a measurement never touches the user's.
work=$(mktemp -d)
export XDG_STATE_HOME="$work/state"
xvfb_pid=
cleanup() {
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

export ORVEL_QUIT_AFTER_SHOW=1
export LANG=C.UTF-8

# Peak resident set size (KiB) of one run of a command.
peak_rss() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

measure() {
    local label=$1
    echo "== $label ($rounds alternating rounds)"
    hyperfine -N --warmup 3 --runs 1 --style none "$minimal" "$minimal --with-text" "$program" >/dev/null
    : >"$work/$label.rss"
    for round in $(seq "$rounds"); do
        hyperfine -N --runs 1 --style none --export-json "$work/$label.$round.json" \
            -n minimal-dialog "$minimal" -n minimal-with-text "$minimal --with-text" -n OrvelCertUtil "$program" \
            >/dev/null
        echo "$(peak_rss "$minimal") $(peak_rss "$minimal" --with-text) $(peak_rss "$program")" >>"$work/$label.rss"
    done
    python3 - "$work" "$label" "$rounds" <<'PY'
import json, statistics, sys
work, label, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = ["minimal-dialog", "minimal-with-text", "OrvelCertUtil"]
times = {n: [] for n in names}
for r in range(1, rounds + 1):
    for res in json.load(open(f"{work}/{label}.{r}.json"))["results"]:
        times[res["command"]].append(res["times"][0] * 1000)
rss = {n: [] for n in names}
for line in open(f"{work}/{label}.rss"):
    for n, v in zip(names, line.split()):
        rss[n].append(float(v) / 1024)

def spread(values):
    q = statistics.quantiles(values, n=4)
    return f"median {statistics.median(values):.1f} (quartiles {q[0]:.1f}-{q[2]:.1f}, min {min(values):.1f}, max {max(values):.1f})"

for n in names:
    print(f"[{label}] {n:18} start-up ms {spread(times[n])}; peak RSS MiB {spread(rss[n])}")
m, w, p = (statistics.median(times[n]) for n in names)
per_round = [b / a for a, b in zip(times["minimal-dialog"], times["OrvelCertUtil"])]
t = p / m
r = statistics.median(rss["OrvelCertUtil"]) / statistics.median(rss["minimal-dialog"])
q = statistics.quantiles(per_round, n=4)
print(f"[{label}] start-up ratio {t:.2f} (median of per-round ratios {statistics.median(per_round):.2f}, "
      f"quartiles {q[0]:.2f}-{q[2]:.2f}; target <= 1.5: {'met' if t <= 1.5 else 'MISSED'})")
print(f"[{label}] program / minimal with text: time {p / w:.2f}")
print(f"[{label}] peak RSS ratio {r:.2f} (target <= 1.3: {'met' if r <= 1.3 else 'MISSED'})")
PY
}

QT_QPA_PLATFORM=offscreen measure offscreen

if command -v Xvfb >/dev/null; then
    display=
    for n in $(seq 90 120); do
        [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        display=":$n"
        break
    done
    [[ -n $display ]] || { echo "no free X display number" >&2; exit 1; }
    for _ in $(seq 50); do
        [[ -e /tmp/.X11-unix/X${display#:} ]] && break
        sleep 0.1
    done
    DISPLAY=$display QT_QPA_PLATFORM=xcb measure xvfb
else
    echo "Xvfb not installed: measured offscreen only"
fi
