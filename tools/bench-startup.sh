#!/usr/bin/env bash
# Start-up time and peak memory of OrvelCertUtil against a minimal Qt Widgets program
# (tools/minimal-dialog), both as whole processes that quit once their window is painted.
# Runs under the offscreen platform and, when Xvfb is installed, under a private X server.
#
#   tools/bench-startup.sh [build dir] [hyperfine runs]
#
# Targets: start-up within 1.5x, peak resident memory within 1.3x of the minimal program.
# The minimal program with one line of text (--with-text) is measured too, as a reference
# for what Qt's font system alone costs; the ratios are taken against the plain one.
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-30}
program="$build/OrvelCertUtil"
minimal="$build/tools/minimal-dialog/minimal-dialog"
for exe in "$program" "$minimal"; do
    [[ -x $exe ]] || { echo "missing $exe (build the targets OrvelCertUtil and minimal-dialog)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (apt-get install -y hyperfine)" >&2; exit 1; }

# The program writes its log below the working directory.
work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

export ORVEL_QUIT_AFTER_SHOW=1
export LANG=C.UTF-8

# Median of the peak resident set size (KiB) over 10 runs of one command.
median_rss() {
    local values=()
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        values+=("$(/usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')")
    done
    printf '%s\n' "${values[@]}" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

measure() {
    local label=$1
    echo "== $label"
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/$label.json" \
        -n minimal-dialog "$minimal" -n minimal-with-text "$minimal --with-text" -n OrvelCertUtil "$program"
    local rss_min rss_text rss_prog
    rss_min=$(median_rss "$minimal")
    rss_text=$(median_rss "$minimal" --with-text)
    rss_prog=$(median_rss "$program")
    python3 - "$work/$label.json" "$label" "$rss_min" "$rss_prog" "$rss_text" <<'PY'
import json, sys
path, label, rss_min, rss_prog, rss_text = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
res = {r["command"]: r for r in json.load(open(path))["results"]}
m, p, w = res["minimal-dialog"], res["OrvelCertUtil"], res["minimal-with-text"]
t = p["mean"] / m["mean"]
r = rss_prog / rss_min
print(f"[{label}] start-up: minimal {m['mean']*1000:.1f} ± {m['stddev']*1000:.1f} ms, "
      f"program {p['mean']*1000:.1f} ± {p['stddev']*1000:.1f} ms, ratio {t:.2f} (target <= 1.5: {'met' if t <= 1.5 else 'MISSED'})")
print(f"[{label}] reference: minimal with text {w['mean']*1000:.1f} ± {w['stddev']*1000:.1f} ms, "
      f"{rss_text/1024:.1f} MiB; program / it: time {p['mean'] / w['mean']:.2f}, RSS {rss_prog / rss_text:.2f}")
print(f"[{label}] peak RSS median of 10: minimal {rss_min/1024:.1f} MiB, program {rss_prog/1024:.1f} MiB, "
      f"ratio {r:.2f} (target <= 1.3: {'met' if r <= 1.3 else 'MISSED'})")
PY
}

QT_QPA_PLATFORM=offscreen measure offscreen

if command -v Xvfb >/dev/null; then
    for n in $(seq 90 120); do
        [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        display=":$n"
        break
    done
    for _ in $(seq 50); do
        [[ -e /tmp/.X11-unix/X${display#:} ]] && break
        sleep 0.1
    done
    DISPLAY=$display QT_QPA_PLATFORM=xcb measure xvfb
else
    echo "Xvfb not installed: measured offscreen only"
fi
