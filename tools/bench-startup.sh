#!/usr/bin/env bash
# Start-up time and peak memory of OrvelCertUtil against a minimal Qt Widgets program
# (tools/minimal-dialog), both as whole processes that quit once their window is painted.
# Runs under the offscreen platform and, when Xvfb is installed, under a private X server.
#
#   tools/bench-startup.sh [build dir] [rounds]
#
# Measure a Release build. Targets: start-up within 1.3x of the minimal program under Xvfb and
# within 2x offscreen, peak resident memory within 1.3x. The minimal program with one line of
# text (--with-text) is measured too, as a reference for what Qt's font system alone costs; the
# ratios are taken against the plain one.
#
# OrvelCertUtil runs twice a round. "first frame" ends, as the minimal program does, once its
# window is painted, leaving undone what the program does after its first frame is up (the
# start-up report with Qt's network and TLS set-up, the window icon): that is the start-up the
# user waits for, and the ratios against the targets are taken from it. "with deferred work"
# quits at the same moment but does that work on the way out, so it holds every cost of a start.
# BASELINE=<another OrvelCertUtil> adds a third run of that program (mode "1", all work) for a
# before/after comparison in the same rounds.
#
# The programs alternate: each round runs every program once (hyperfine, one run each), so a
# change in the machine's load hits all of them alike. The figures are medians over the
# rounds, with the spread (quartiles) beside them, and the ratio is also taken round by round.
set -euo pipefail

build=$(realpath "${1:-build}")
rounds=${2:-25}
program="$build/bin/OrvelCertUtil"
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

export LANG=C.UTF-8
baseline=${BASELINE:-}
[[ -z $baseline || -x $baseline ]] || { echo "BASELINE=$baseline is not a program" >&2; exit 1; }

# Peak resident set size (KiB) of one run of a command.
peak_rss() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

measure() {
    local label=$1
    local names=(minimal-dialog minimal-with-text "OrvelCertUtil first frame" "OrvelCertUtil with deferred work")
    # Every program is started through env, which sets the mode of the two runs of OrvelCertUtil.
    local commands=("env $minimal" "env $minimal --with-text" "env ORVEL_QUIT_AFTER_SHOW=first-frame $program"
                    "env ORVEL_QUIT_AFTER_SHOW=1 $program")
    if [[ $label == xvfb ]]; then
        # The program draws its windows without OpenGL (Qt::AA_ForceRasterWidgets); the minimal
        # dialog, as any plain Qt program under X11, loads and sets up the OpenGL driver for its
        # window. The same dialog without that is the like-for-like reference.
        names+=("minimal-dialog, no OpenGL")
        commands+=("env QT_XCB_GL_INTEGRATION=none $minimal")
    fi
    if [[ -n $baseline ]]; then
        names+=("baseline")
        commands+=("env ORVEL_QUIT_AFTER_SHOW=1 $baseline")
    fi
    local args=()
    for i in "${!names[@]}"; do
        args+=(-n "${names[$i]}" "${commands[$i]}")
    done
    echo "== $label ($rounds alternating rounds)"
    hyperfine -N --warmup 3 --runs 1 --style none "${commands[@]}" >/dev/null
    : >"$work/$label.rss"
    for round in $(seq "$rounds"); do
        hyperfine -N --runs 1 --style none --export-json "$work/$label.$round.json" "${args[@]}" >/dev/null
        local line=
        for command in "${commands[@]}"; do
            # shellcheck disable=SC2086 # the command lines are split as hyperfine splits them
            line+="$(peak_rss $command) "
        done
        echo "$line" >>"$work/$label.rss"
    done
    python3 - "$work" "$label" "$rounds" "${names[@]}" <<'PY'
import json, statistics, sys
work, label, rounds, names = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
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

def ratio(name, of="minimal-dialog"):
    per_round = [b / a for a, b in zip(times[of], times[name])]
    q = statistics.quantiles(per_round, n=4)
    t = statistics.median(times[name]) / statistics.median(times[of])
    return t, f"{t:.2f} (median of per-round ratios {statistics.median(per_round):.2f}, quartiles {q[0]:.2f}-{q[2]:.2f})"

for n in names:
    print(f"[{label}] {n:32} start-up ms {spread(times[n])}; peak RSS MiB {spread(rss[n])}")
target = 1.3 if label == "xvfb" else 2.0
first = "OrvelCertUtil first frame"
t, text = ratio(first)
print(f"[{label}] start-up ratio (first frame) {text}; target <= {target}: {'met' if t <= target else 'MISSED'}")
print(f"[{label}] start-up ratio (with deferred work) {ratio('OrvelCertUtil with deferred work')[1]}")
if "baseline" in names:
    print(f"[{label}] start-up ratio (baseline) {ratio('baseline')[1]}")
print(f"[{label}] first frame / minimal with text: time {ratio(first, 'minimal-with-text')[1]}")
nogl = "minimal-dialog, no OpenGL"
if nogl in names:
    print(f"[{label}] first frame / minimal without OpenGL: time {ratio(first, nogl)[1]}; "
          f"peak RSS {statistics.median(rss[first]) / statistics.median(rss[nogl]):.2f}")
m = statistics.median(rss["minimal-dialog"])
for n in names[2:]:
    if n == nogl:
        continue
    r = statistics.median(rss[n]) / m
    print(f"[{label}] peak RSS ratio ({n}) {r:.2f}" + (f"; target <= 1.3: {'met' if r <= 1.3 else 'MISSED'}" if n == first else ""))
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
