#!/usr/bin/env bash
# The wizard end to end in the real OrvelCertUtil.exe under wine64, driven from outside as a user
# drives it: keys through xdotool, the clipboard through xclip (the X clipboard is the Windows
# clipboard through Wine). Two runs of the program, each against this machine's simulator on a
# free port:
#   online:  a certificate directory typed in its Z:\ form, the merchant line
#            "mch_id=...&mch_name=<Chinese name>" on the clipboard and the page's Paste, Next, the
#            download, the result page, "View folder." (the explorer opens on the directory and
#            the program ends);
#   manual:  the simulator answers every download with an HTTP error; a C:\ directory inside the
#            prefix with a Chinese name, pasted; the merchant line as above; the request string
#            page, Copy (the request read back here from the clipboard and signed here with the
#            simulator's CA, as the merchant web site would), the certificate put on the
#            clipboard, Next, Paste, Next, the result page, "View folder.".
# After each run the archive is opened here by OpenSSL (PKCS#12 with -legacy and the merchant ID as
# password; its certificate's CN is the ID and its OU the name; the key file's key is the
# certificate's; the manual run's is the certificate put on the clipboard), and the log below the
# program's working directory is checked: CR LF line ends, GBK. The merchant's record is in
# C:\Marvane\OrvelCertUtil\opts while the request string page shows, and gone with the archive.
# Each key goes in once the screen shows where it will land: the page is up and active, the
# control that should take it shows its focus mark.
#
#   bash tools/windows/wizard-e2e.sh [<Windows build dir, default build-win>]
#
# Builds nothing: tools/windows.sh must have run. Everything runs on an X server, window manager,
# Wine prefix and simulator of its own, all stopped at the end. On a failure it saves a screenshot,
# the windows on screen and the logs into a directory it names, and exits non-zero.
# ORVEL_E2E_WAIT: seconds a step may take (default 90); ORVEL_E2E_SHOTS: where failures go.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
me=wizard-e2e.sh
wait_limit=${ORVEL_E2E_WAIT:-90}

build=$(cd "${1:-${ORVEL_WIN_BUILD_DIR:-build-win}}" 2>/dev/null && pwd) || {
    echo "$me: no build directory ${1:-build-win} (run tools/windows.sh first)" >&2
    exit 1
}
sim_bin="$build/host/platform-sim/platform-sim"
for need in "$build/bin/OrvelCertUtil.exe" "$sim_bin" "$build/platform-sim/ca.pem" "$build/platform-sim/ca-key.pem"; do
    [ -e "$need" ] || {
        echo "$me: no $need (run tools/windows.sh first)" >&2
        exit 1
    }
done
for cmd in Xvfb openbox xdotool xclip xprop import openssl unzip iconv; do
    command -v "$cmd" >/dev/null || {
        echo "$me: $cmd is missing (tools/deps.sh, ORVEL_WIN_PACKAGES)" >&2
        exit 1
    }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wizard-e2e.XXXXXX")
export WINEPREFIX="$work/wine"
unset DISPLAY
xvfb_pid='' openbox_pid='' sim_pid='' app_pid='' clip_pid=''
step="setting up"

# Signals only a child of this script whose start was seen.
stop_child() {
    local pid=$1
    [ -n "$pid" ] && [ "$pid" -gt 0 ] || return 0
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

wine_down() {
    [ -d "$WINEPREFIX" ] || return 0
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
}

failed=0
cleanup() {
    local rc=$?
    # A command that failed outside the checks (set -e) is a failure too, said as such.
    if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
        echo "$me: FAILED while $step: stopped with exit status $rc" >&2
        save_evidence
    fi
    stop_child "$clip_pid"
    stop_child "$app_pid"
    stop_child "$sim_pid"
    wine_down
    stop_child "$openbox_pid"
    stop_child "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Saves what the screen and the logs show.
save_evidence() {
    local shots=${ORVEL_E2E_SHOTS:-}
    if [ -z "$shots" ]; then
        shots=$(mktemp -d "${TMPDIR:-/tmp}/wizard-e2e-failure.XXXXXX")
    else
        mkdir -p "$shots"
    fi
    if [ -n "${DISPLAY:-}" ]; then
        import -window root "$shots/screen.png" 2>/dev/null || true
        list_windows >"$shots/windows.txt" 2>&1 || true
    fi
    cp "$work"/*.log "$shots/" 2>/dev/null || true
    local run
    for run in "$work"/run-*; do
        [ -f "$run/OrvelCertUtil/log/OrvelCertUtil.log" ] \
            && cp "$run/OrvelCertUtil/log/OrvelCertUtil.log" "$shots/$(basename "$run")-OrvelCertUtil.log"
    done
    echo "$me: screenshot, windows and logs in $shots" >&2
}

fail() {
    echo "$me: FAILED while $step: $*" >&2
    failed=1
    save_evidence
    exit 1
}

# poll <seconds> <command...>: true as soon as the command is, false after the time.
poll() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    while :; do
        "$@" && return 0
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.1
    done
}

now_ms() { date +%s%3N; }

# --- An X server, a window manager and a Wine prefix of the run's own --------------------------

step="starting Xvfb"
# Xvfb takes the first free display and writes its number to descriptor 3.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
have_display() { [ -s "$work/display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; }
poll 30 have_display || fail "Xvfb gave no display number"
kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb stopped: $(cat "$work/xvfb.log")"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

step="starting openbox"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
openbox_pid=$!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
poll 30 wm_running || fail "openbox did not start"

step="making the Wine prefix"
bash tools/windows/wine.sh cmd /c ver >"$work/wineprefix.log" 2>&1 || fail "wine could not make a prefix"
echo "== display $DISPLAY, Wine prefix $WINEPREFIX"

# The program as a portable copy of its own (links to the build's files): the directory it
# proposes and anything it writes beside itself stay out of the build.
cp -al "$build/bin" "$work/prog" 2>/dev/null || cp -a "$build/bin" "$work/prog"
rm -rf "$work/prog/cert"

# --- Windows of the program ----------------------------------------------------------------------

# The program's windows: pages are 690x460, its boxes (waiting, error, question) 342x205.
program_windows() { xdotool search --onlyvisible --name '^OrvelCertUtil$' 2>/dev/null || true; }
size_of() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/^ *Geometry: //p'; }

list_windows() {
    local w
    for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
        echo "$w \"$(xdotool getwindowname "$w" 2>/dev/null)\" $(size_of "$w")"
    done
}

seen_pages=" " # of this start of the program (the X server gives the next one the same ids)
page=
# A page not shown before is the only window of the program on screen and has the focus.
new_page_up() {
    local wins w found=
    wins=$(program_windows)
    [ "$(echo "$wins" | grep -c .)" -eq 1 ] || return 1
    w=$wins
    [ "$(size_of "$w")" = "690x460" ] || return 1
    case "$seen_pages" in *" $w "*) return 1 ;; esac
    found=$w
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$found" ] || {
        xdotool windowactivate "$found" 2>/dev/null || true
        return 1
    }
    page=$found
}

# wait_page <what>: the next page is up and takes the keys.
wait_page() {
    step="waiting for $1"
    if ! poll "$wait_limit" new_page_up; then
        local w
        for w in $(program_windows); do
            [ "$(size_of "$w")" != "342x205" ] || fail "a message box is up instead of $1"
        done
        fail "$1 did not come up within ${wait_limit}s"
    fi
    seen_pages="$seen_pages$page "
    step="on $1"
}

keys() { xdotool key --clearmodifiers "$@"; }

# The colour of a pixel of the current page, at x,y of the window.
pixel_of_page() {
    local x y pos
    pos=$(xdotool getwindowgeometry "$page" | sed -n 's/^ *Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
    read -r x y <<<"$pos"
    import -window root -crop "1x1+$((x + $1))+$((y + $2))" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}'
}

# Where the controls are, in the window (the panel starts at 4,4, a page's content at 4,103):
# Next 192,390 145x40, green (#44B549) when it takes a click, grey before; the merchant page's
# Paste 530,138 55x28; Copy and the import page's Paste 590,184 55x28. A focused green button has
# a 2-pixel #1281CF border, a focused white one a #44B549 border.
next_is_green() { [ "$(pixel_of_page 200 410)" = "#44B549" ]; }
pixel_is() { [ "$(pixel_of_page "$1" "$2")" = "$3" ]; }

# focus_on <x> <y> <colour> <control>: the control's focus mark is on screen (the keys go there).
focus_on() {
    poll "$wait_limit" pixel_is "$1" "$2" "$3" || fail "$4 does not get the focus (the pixel at $1,$2 is $(pixel_of_page "$1" "$2"), not $3)"
}

# Whether the merchant page's ID field (163,187 417x30, dark grey text on white) shows text, right
# of where the text cursor stands in the empty field (176).
id_field_filled() {
    local x y pos
    pos=$(xdotool getwindowgeometry "$page" | sed -n 's/^ *Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
    read -r x y <<<"$pos"
    [ "$(import -window root -crop "60x16+$((x + 182))+$((y + 194))" -colorspace Gray -format '%[fx:minima<0.8]' info: 2>/dev/null)" = 1 ]
}

# --- The clipboard ------------------------------------------------------------------------------

# put_clipboard <file>: owns the X clipboard with the file's text until another program takes it.
put_clipboard() {
    stop_child "$clip_pid"
    xclip -quiet -selection clipboard -t UTF8_STRING -i "$1" >/dev/null 2>&1 &
    clip_pid=$!
    clip_served() { [ "$(read_clipboard)" = "$(cat "$1")" ]; }
    poll 10 clip_served "$1" || fail "xclip does not serve the clipboard"
}

read_clipboard() { timeout 5 xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null | tr -d '\r'; }

clear_clipboard() {
    stop_child "$clip_pid"
    clip_pid=
}

# --- The simulator --------------------------------------------------------------------------------

# start_simulator <name> [options]: on a free port, with a state directory holding the build's CA.
start_simulator() {
    local name=$1
    shift
    step="starting the simulator ($name)"
    mkdir -p "$work/sim-$name"
    cp "$build/platform-sim/"*.pem "$work/sim-$name/"
    "$sim_bin" --port 0 --state-dir "$work/sim-$name" "$@" >"$work/sim-$name.log" 2>&1 &
    sim_pid=$!
    sim_port() { sed -n 's|^platform-sim listening on https://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/sim-$name.log" 2>/dev/null; }
    sim_listening() { [ -n "$(sim_port)" ] || ! kill -0 "$sim_pid" 2>/dev/null; }
    poll 30 sim_listening
    port=$(sim_port)
    [ -n "$port" ] || fail "the simulator did not start: $(cat "$work/sim-$name.log")"
}

stop_simulator() {
    stop_child "$sim_pid"
    sim_pid=
}

# --- The program ----------------------------------------------------------------------------------

# start_program <name>: OrvelCertUtil.exe, working in $work/run-<name>, at the simulator.
start_program() {
    mkdir -p "$work/run-$1"
    seen_pages=" "
    (cd "$work/run-$1" && ORVEL_PLATFORM_HOST="127.0.0.1:$port" exec bash "$repo/tools/windows/wine.sh" \
        "$work/prog/OrvelCertUtil.exe") >"$work/program-$1.log" 2>&1 &
    app_pid=$!
}

program_gone() { ! kill -0 "$app_pid" 2>/dev/null; }

# The main window: the directory over the proposed one, typed or (a name outside ASCII, which
# xdotool cannot type into Wine) pasted with Ctrl+V; Enter.
enter_directory() {
    wait_page "the main window"
    keys ctrl+a
    if [ "${2:-}" = paste ]; then
        printf '%s' "$1" >"$work/directory.txt"
        put_clipboard "$work/directory.txt"
        keys ctrl+v
    else
        xdotool type --delay 15 "$1"
    fi
    keys Return
}

# The merchant page: the merchant line on the clipboard, Paste (Shift+Tab from the ID field,
# where the page starts) until the fields show it, Enter in the ID field for Next.
enter_merchant() {
    wait_page "the merchant page"
    id_field_filled && fail "the merchant page shows an ID before anything was pasted"
    printf 'mch_id=%s&mch_name=%s' "$1" "$2" >"$work/merchant.txt"
    put_clipboard "$work/merchant.txt"
    keys shift+Tab
    focus_on 531 152 "#44B549" "Paste"
    local end=$((SECONDS + wait_limit))
    until id_field_filled; do
        [ "$SECONDS" -lt "$end" ] || fail "Paste did not fill the merchant page"
        keys Return
        poll 2 id_field_filled && break
    done
    keys Tab Return
}

# The result page: "View folder." has the focus; Enter opens the explorer on the directory and
# ends the program.
finish_on_result() {
    local dir=$1
    wait_page "the result page"
    keys Return
    step="leaving the result page"
    poll "$wait_limit" program_gone || fail "the program did not end after \"View folder.\""
    wait "$app_pid" || true
    app_pid=
    explorer_up() { xdotool search --onlyvisible --name "^$(basename "$dir")\$" >/dev/null 2>&1; }
    poll "$wait_limit" explorer_up || fail "no explorer window on $(basename "$dir")"
}

# --- What the run left --------------------------------------------------------------------------

# The operation records, in the fixed place that earlier installs used too.
records="$WINEPREFIX/drive_c/Marvane/OrvelCertUtil/opts"
record_count() { find "$records" -mindepth 1 -maxdepth 1 -type f 2>/dev/null | wc -l; }

# check_archive <dir> <merchant id> <merchant name> <day before> [<certificate it must hold>]
check_archive() {
    local dir=$1 id=$2 name=$3 day=$4 expect=${5:-}
    step="checking the archive in $dir"
    local zip="$dir/${id}_${day}_cert.zip"
    [ -f "$zip" ] || zip="$dir/${id}_$(date +%Y%m%d)_cert.zip"
    [ -f "$zip" ] || fail "no ${id}_<yyyyMMdd>_cert.zip in $dir: $(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f ')"
    local out="$work/check-$id"
    rm -rf "$out"
    mkdir -p "$out"
    unzip -q "$zip" -d "$out" || fail "$zip does not unpack"
    for f in apiclient_cert.p12 apiclient_cert.pem apiclient_key.pem README.txt; do
        [ -s "$out/$f" ] || fail "$zip holds no $f"
    done
    # -legacy: the PKCS#12 uses the classic algorithms; the MAC is checked with the merchant ID.
    openssl pkcs12 -legacy -in "$out/apiclient_cert.p12" -passin "pass:$id" -nokeys -clcerts \
        -out "$out/p12-cert.pem" 2>"$out/pkcs12.err" || fail "openssl cannot open the PKCS#12: $(cat "$out/pkcs12.err")"
    openssl pkcs12 -legacy -in "$out/apiclient_cert.p12" -passin "pass:$id" -nocerts -nodes \
        -out "$out/p12-key.pem" 2>/dev/null || fail "no key in the PKCS#12"
    local cn
    cn=$(openssl x509 -in "$out/p12-cert.pem" -noout -subject -nameopt RFC2253,-esc_msb | sed -n 's/^subject=.*CN=\([^,]*\).*/\1/p')
    [ "$cn" = "$id" ] || fail "the certificate's CN is \"$cn\", not $id"
    # The name came in through the clipboard: outside ASCII, it must have arrived whole.
    local ou
    ou=$(openssl x509 -in "$out/p12-cert.pem" -noout -subject -nameopt RFC2253,-esc_msb,utf8 | sed -n 's/^subject=.*OU=\([^,]*\).*/\1/p')
    [ "$ou" = "$name" ] || fail "the certificate's OU is \"$ou\", not the merchant name \"$name\""
    openssl verify -CAfile "$build/platform-sim/ca.pem" "$out/p12-cert.pem" >/dev/null 2>&1 \
        || fail "the certificate is not one of the simulator's CA"
    local fp
    fp=$(openssl x509 -in "$out/p12-cert.pem" -noout -fingerprint -sha256)
    [ "$(openssl x509 -in "$out/apiclient_cert.pem" -noout -fingerprint -sha256)" = "$fp" ] \
        || fail "apiclient_cert.pem is not the certificate of the PKCS#12"
    if [ -n "$expect" ]; then
        [ "$(openssl x509 -in "$expect" -noout -fingerprint -sha256)" = "$fp" ] \
            || fail "the archive holds another certificate than the one put on the clipboard"
    fi
    local certkey
    certkey=$(openssl x509 -in "$out/p12-cert.pem" -noout -pubkey)
    [ "$(openssl pkey -in "$out/apiclient_key.pem" -pubout 2>/dev/null)" = "$certkey" ] \
        || fail "apiclient_key.pem does not hold the certificate's key"
    [ "$(openssl pkey -in "$out/p12-key.pem" -pubout 2>/dev/null)" = "$certkey" ] \
        || fail "the key in the PKCS#12 is not the certificate's"
    # Once the archive is written, the merchant's record is gone.
    [ "$(record_count)" -eq 0 ] || fail "C:\\Marvane\\OrvelCertUtil\\opts still holds $(record_count) record(s)"
    echo "   archive $(basename "$zip"): $(unzip -Z1 "$zip" | tr '\n' ' ')"
    echo "   PKCS#12 opens with -legacy; $(openssl x509 -in "$out/p12-cert.pem" -noout -subject -nameopt RFC2253,-esc_msb,utf8)"
}

# check_log <run name> <merchant name> [<text it must hold>]: the log below the working directory,
# GBK with CR LF.
check_log() {
    step="checking the log of the $1 run"
    local log="$work/run-$1/OrvelCertUtil/log/OrvelCertUtil.log"
    [ -s "$log" ] || fail "no log at OrvelCertUtil\\log\\OrvelCertUtil.log below the working directory"
    local lines bare
    lines=$(wc -l <"$log")
    bare=$(LC_ALL=C grep -c -v $'\r$' "$log" || true)
    [ "$bare" -eq 0 ] || fail "$bare of $lines log lines do not end in CR LF"
    iconv -f GBK -t UTF-8 "$log" >"$work/log-$1.utf8" 2>/dev/null || fail "the log is not GBK"
    # The first line is Chinese: read as GBK it is that text, and its bytes are not UTF-8.
    grep -q '程序初始化' "$work/log-$1.utf8" || fail "the log's Chinese start line does not read back from GBK"
    ! iconv -f UTF-8 -t UTF-8 "$log" >/dev/null 2>&1 || fail "the log is UTF-8, not GBK"
    if [ -n "${3:-}" ]; then
        grep -qF "$3" "$work/log-$1.utf8" || fail "\"$3\" does not read back from the GBK log"
    fi
    local name_note="the merchant name is not in it"
    grep -qF "$2" "$work/log-$1.utf8" && name_note="the merchant name is in it"
    echo "   log: $lines lines, all CR LF, GBK ($name_note)"
}

timed_path() {
    local took=$(($(now_ms) - $1))
    printf '== %s path passed in %d.%03d s\n' "$2" $((took / 1000)) $((took % 1000))
}

# --- The online path ----------------------------------------------------------------------------

online_id=12345678
online_name='深圳市示例商户有限公司'
online_dir="$work/online certs"
mkdir -p "$online_dir"
start_simulator online
echo "== online path (simulator on 127.0.0.1:$port)"
t0=$(now_ms)
day=$(date +%Y%m%d)
start_program online
enter_directory "Z:${online_dir//\//\\}"
enter_merchant "$online_id" "$online_name"
finish_on_result "$online_dir"
timed_path "$t0" online
grep -q 'POST /files/cert/get_mch_cert 200' "$work/sim-online.log" || fail "the simulator answered no download"
check_archive "$online_dir" "$online_id" "$online_name" "$day"
check_log online "$online_name"
clear_clipboard
stop_simulator
wine_down

# --- The manual path ----------------------------------------------------------------------------

manual_id=87654321
manual_name='杭州示例商店'
manual_dir="$WINEPREFIX/drive_c/wizard-e2e/商户证书 manual"
mkdir -p "$manual_dir"
start_simulator manual --fault http-error
echo "== manual path (simulator on 127.0.0.1:$port answering downloads with an HTTP error)"
t0=$(now_ms)
day=$(date +%Y%m%d)
start_program manual
enter_directory 'C:\wizard-e2e\商户证书 manual' paste
enter_merchant "$manual_id" "$manual_name"

wait_page "the request string page"
# The key behind the request string is kept for the certificate that comes back later.
[ "$(record_count)" -eq 1 ] || fail "C:\\Marvane\\OrvelCertUtil\\opts holds $(record_count) records, not the merchant's one"
keys Tab # from the request box to Copy
focus_on 591 198 "#1281CF" "Copy"
keys Return
step="reading the request string from the clipboard"
csr_copied() {
    read_clipboard >"$work/req.pem"
    grep -q 'BEGIN CERTIFICATE REQUEST' "$work/req.pem"
}
poll "$wait_limit" csr_copied || fail "Copy put no request string on the clipboard"
step="waiting for Next after Copy"
poll "$wait_limit" next_is_green || fail "Next did not become usable after Copy"
step="issuing the certificate here"
openssl req -in "$work/req.pem" -noout -verify 2>/dev/null || fail "the copied request string does not verify"
csr_cn=$(openssl req -in "$work/req.pem" -noout -subject -nameopt RFC2253,-esc_msb | sed -n 's/^subject=.*CN=\([^,]*\).*/\1/p')
[ "$csr_cn" = "$manual_id" ] || fail "the request string's CN is \"$csr_cn\", not $manual_id"
# As the platform issues it: the request's subject, SHA-256, a year, a client certificate.
cat >"$work/client.cnf" <<'EOF'
[client]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = clientAuth
authorityKeyIdentifier = keyid
EOF
openssl x509 -req -in "$work/req.pem" -CA "$build/platform-sim/ca.pem" -CAkey "$build/platform-sim/ca-key.pem" \
    -set_serial "0x$(openssl rand -hex 8)" -days 365 -sha256 -extfile "$work/client.cnf" -extensions client \
    -out "$work/issued.pem" 2>"$work/issue.log" || fail "openssl could not issue: $(cat "$work/issue.log")"
put_clipboard "$work/issued.pem"
step="on the request string page"
keys Tab # from Copy to Next: the clipboard holds a certificate, so the import page follows
focus_on 193 410 "#1281CF" "Next"
keys Return

wait_page "the import page"
keys Tab # from the certificate box to Paste
focus_on 591 198 "#44B549" "Paste"
keys Return Tab
focus_on 193 410 "#1281CF" "Next"
keys Return
finish_on_result "$manual_dir"
timed_path "$t0" manual
grep -q 'POST /files/cert/get_mch_cert 5' "$work/sim-manual.log" || fail "the simulator refused no download"
check_archive "$manual_dir" "$manual_id" "$manual_name" "$day" "$work/issued.pem"
check_log manual "$manual_name" '商户证书 manual\\87654321_'
clear_clipboard
stop_simulator

step="finishing"
echo "$me: both paths passed"
