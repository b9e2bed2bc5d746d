#!/usr/bin/env bash
# orvelcert.exe as a console program under wine64, against this machine's simulator on free ports:
#  - a merchant name outside the ANSI code page (Chinese and an emoji) given as an argument, in the
#    certificate and in the messages (through a pipe: UTF-8 bytes; in a terminal, where Wine gives
#    the program a console: the console's text);
#  - batch with three merchants;
#  - Ctrl+C: Wine turns SIGINT into the console's Ctrl+C event; request and batch (whose workers
#    are asked through their stop events) end with 130, no archive written, the keys kept.
#
#   bash tools/windows/console-check.sh [<Windows build dir, default build-win>]
#
# WINEPREFIX: the prefix to use (default: a fresh one, removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-${ORVEL_WIN_BUILD_DIR:-build-win}}" && pwd)
wine_sh="$PWD/tools/windows/wine.sh"
exe=$(ls "$build/orvelcert.exe" "$build/bin/orvelcert.exe" 2>/dev/null | head -n 1 || true)
[ -n "$exe" ] || {
    echo "console-check.sh: no orvelcert.exe in $build (run tools/windows.sh first)" >&2
    exit 1
}
sim_program="$build/host/platform-sim/platform-sim"

work=$(mktemp -d)
own_prefix=
if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX="$work/wine"
    own_prefix=1
fi
export LANG=C.UTF-8 LC_ALL=C.UTF-8
sim_pids=()
cleanup() {
    for pid in "${sim_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ -n "$own_prefix" ] && { /usr/lib/wine/wineserver -k 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() {
    echo "ok: $*"
}

# A simulator with its own state (the build's CA) on a free port: its host in $host.
start_sim() {
    local name=$1
    shift
    mkdir -p "$work/$name"
    cp "$build/platform-sim/"*.pem "$work/$name/"
    "$sim_program" --port 0 --state-dir "$work/$name" "$@" >"$work/$name.log" 2>&1 &
    sim_pids+=($!)
    host=
    for _ in $(seq 400); do
        host=$(sed -n 's|^platform-sim listening on https://\(127\.0\.0\.1:[0-9]*\).*|\1|p' "$work/$name.log")
        [ -n "$host" ] && return 0
        sleep 0.05
    done
    echo "console-check.sh: the simulator did not start:" >&2
    cat "$work/$name.log" >&2
    exit 1
}

records() {
    ls "$WINEPREFIX/drive_c/Marvane/OrvelCertUtil/opts" 2>/dev/null | wc -l
}

# Waits (at most 60 s) until the record directory holds more than $1 records.
wait_for_records() {
    for _ in $(seq 1200); do
        [ "$(records)" -gt "$1" ] && return 0
        sleep 0.05
    done
    return 1
}

bash "$wine_sh" cmd /c ver >/dev/null 2>&1 || true
name='茶馆 😀 Shop'
id=$((RANDOM % 90000 + 10000))
start_sim sim

echo "== request with the name as an argument (output through pipes)"
rc=0
ORVEL_PLATFORM_HOST=$host bash "$wine_sh" "$exe" request --mch-id "${id}001" --name "$name" --dir "Z:$work/certs" \
    >out.txt 2>err.txt || rc=$?
[ "$rc" = 0 ] && pass "request exit 0" || fail "request exit $rc: $(cat err.txt)"
zip=$(ls "$work"/certs/"${id}001"_*_cert.zip 2>/dev/null | head -n 1 || true)
if [ -n "$zip" ]; then
    unzip -p "$zip" apiclient_cert.pem >cert.pem
    subject=$(openssl x509 -in cert.pem -noout -subject -nameopt RFC2253,-esc_msb)
    echo "   certificate: $subject"
    case "$subject" in
    *"OU=$name"*) pass "the name reached the certificate whole" ;;
    *) fail "the name in the certificate is not '$name'" ;;
    esac
else
    fail "no archive"
fi

echo "== the name in messages: through a pipe (UTF-8) and on a console (a terminal under Wine)"
closed=127.0.0.1:9
rc=0
ORVEL_PLATFORM_HOST=$closed bash "$wine_sh" "$exe" request --mch-id "${id}002" --name "$name" --dir "Z:$work/certs" \
    >/dev/null 2>err.txt || rc=$?
[ "$rc" = 3 ] && grep -q "$name" err.txt && pass "pipe: exit 3, the import hint names '$name' in UTF-8" \
    || fail "pipe: exit $rc, $(cat err.txt)"
# script gives the program a terminal, which Wine turns into a console (WriteConsoleW's path).
rc=0
ORVEL_PLATFORM_HOST=$closed script -qec "stty cols 2000; bash '$wine_sh' '$exe' request --mch-id ${id}003 --name '$name' --dir 'Z:$work/certs'" \
    /dev/null </dev/null >tty.txt 2>&1 || rc=$?
# Wine's console draws with cursor movements; the text is what is left without them.
sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' tty.txt | tr -d '\r' >tty-text.txt
if [ "$rc" = 3 ] && grep -q "import --mch-id ${id}003 --name '茶馆 " tty-text.txt; then
    pass "console: exit 3, the Chinese of the name shown"
else
    fail "console: exit $rc, the name not shown: $(head -c 600 tty-text.txt)"
fi
# Wine's terminal console keeps one UTF-16 unit a cell and turns each into UTF-8 alone: a
# character outside the BMP (the emoji) comes out as two replacement characters there.
grep -q "😀" tty-text.txt && echo "   the emoji shown too" || echo "   (the emoji not shown by Wine's terminal console)"
grep -m1 "import --mch-id" tty-text.txt | cut -c1-100 | sed 's/^/   /' || true

echo "== batch with three merchants"
printf '%s\n' "mch_id,mch_name" "${id}011,$name" "${id}012,Second Shop" "${id}013,\"Third, Quoted\"" >m.csv
rc=0
ORVEL_PLATFORM_HOST=$host bash "$wine_sh" "$exe" batch --file "Z:$work/m.csv" --dir "Z:$work/batch" --jobs 2 --json \
    >batch.jsonl 2>batch.err || rc=$?
sed 's/^/   /' batch.err
n=$(grep -c '"status":"done"' batch.jsonl || true)
[ "$rc" = 0 ] && [ "$n" = 3 ] && pass "batch exit 0, 3 done" || fail "batch exit $rc, $n done"
[ "$(ls "$work"/batch/*_cert.zip 2>/dev/null | wc -l)" = 3 ] && pass "3 archives" || fail "archives: $(ls "$work/batch")"
grep -q "\"mch_name\":\"$name\"" batch.jsonl && pass "the name in batch's JSON" || fail "the name not in batch's JSON"

echo "== Ctrl+C during request (the platform answers after 30 s)"
start_sim slow --delay-ms 30000
before=$(records)
ORVEL_PLATFORM_HOST=$host bash "$wine_sh" "$exe" request --mch-id "${id}021" --name "$name" --dir "Z:$work/stop" \
    --json >stop.json 2>stop.err &
pid=$!
if wait_for_records "$before"; then
    start=$(date +%s%N)
    kill -INT "$pid"
    rc=0
    wait "$pid" || rc=$?
    ms=$((($(date +%s%N) - start) / 1000000))
    [ "$rc" = 130 ] && pass "exit 130 after ${ms} ms" || fail "exit $rc after ${ms} ms: $(cat stop.err)"
    grep -q '"status":"interrupted"' stop.json && grep -q 'key is kept' stop.json && pass "interrupted, key kept" \
        || fail "outcome: $(cat stop.json)"
    [ -z "$(ls -A "$work/stop" 2>/dev/null)" ] && pass "nothing written in the directory" || fail "left: $(ls -A "$work/stop")"
else
    fail "no record within 60 s"
    kill "$pid" 2>/dev/null || true
fi

echo "== Ctrl+C to batch (its workers asked through their stop events)"
printf '%s\n' "${id}031,One" "${id}032,Two" "${id}033,Three" >s.csv
before=$(records)
ORVEL_PLATFORM_HOST=$host bash "$wine_sh" "$exe" batch --file "Z:$work/s.csv" --dir "Z:$work/bstop" --jobs 2 --json \
    >bstop.jsonl 2>bstop.err &
pid=$!
if wait_for_records "$((before + 1))"; then
    start=$(date +%s%N)
    kill -INT "$pid"
    rc=0
    wait "$pid" || rc=$?
    ms=$((($(date +%s%N) - start) / 1000000))
    sed 's/^/   /' bstop.err
    [ "$rc" = 130 ] && pass "exit 130 after ${ms} ms" || fail "exit $rc after ${ms} ms"
    # The two workers stopped themselves (their own outcome, within the 15 s before a kill).
    kept=$(grep '"status":"interrupted"' bstop.jsonl | grep -c 'key is kept' || true)
    [ "$kept" = 2 ] && pass "2 workers interrupted between steps, keys kept" || fail "outcomes: $(cat bstop.jsonl)"
    grep -q '"message":"not started"' bstop.jsonl && pass "the third not started" || fail "the third: $(cat bstop.jsonl)"
    [ "$ms" -lt 15000 ] && pass "no worker waited for its kill" || fail "took ${ms} ms: a worker was killed"
    [ -z "$(ls "$work"/bstop/*.zip 2>/dev/null)" ] && pass "no archive" || fail "archives: $(ls "$work/bstop")"
else
    fail "no records within 60 s"
    kill "$pid" 2>/dev/null || true
fi

if [ "$failures" -gt 0 ]; then
    echo "console-check.sh: $failures failed"
    exit 1
fi
echo "console-check.sh: all passed"
