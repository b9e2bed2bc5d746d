#!/usr/bin/env bash
# The Windows packages under wine64, in a fresh Wine prefix of this run's own:
# - the setup program installs silently (/S) into %LOCALAPPDATA%\Programs\OrvelCertUtil, with
#   the Start-menu shortcut (working directory: the installation) and the uninstall entry of the
#   user's installed programs;
# - the installed orvelcert.exe, started in the installation as the shortcut starts the wizard,
#   runs "request" against this machine's simulator on a free port into "cert", and the
#   archive's PKCS#12 opens with OpenSSL here (password: the merchant ID);
# - a later version installs silently over it: same directory, files replaced, certificates, log
#   and records kept; while the wizard runs (under Xvfb) the setup program stops without a change;
# - the silent uninstall removes the program's files, the shortcut and the entry, and leaves
#   "cert", the log folder and the records in C:\Marvane\OrvelCertUtil\opts;
# - the portable zip, unpacked anywhere, runs.
# Exits non-zero with a message on the first failure; stops the simulator and the prefix's
# wineserver at exit.
#
#   bash tools/windows/installer-test.sh [<Windows build dir, default build-win>]
set -euo pipefail
cd "$(dirname "$0")/../.."
here="$PWD/tools/windows"
wine_sh="$here/wine.sh"

fail() {
    echo "installer-test.sh: FAILED: $*" >&2
    exit 1
}

build=$(cd "${1:-${ORVEL_WIN_BUILD_DIR:-build-win}}" 2>/dev/null && pwd) || fail "no build directory ${1:-build-win}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt (run tools/windows.sh first)"
setup="$build/dist/OrvelCertUtil-$version-win64-setup.exe"
portable="$build/dist/OrvelCertUtil-$version-win64.zip"
sim="$build/host/platform-sim/platform-sim"
for f in "$setup" "$portable" "$sim" "$build/dist/files.nsh" "$build/dist/unfiles.nsh"; do
    [ -f "$f" ] || fail "$f is missing (run tools/windows.sh first)"
done

t_start=$(date +%s%N)
work=$(mktemp -d)
export WINEPREFIX="$work/wine"
# No Mono and Gecko set-up, and no menu entries of this machine's desktop for the shortcut
# (winemenubuilder would write them into the home directory, pointing into this prefix).
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
sim_pid=
gui_pid=
cleanup() {
    local rc=$?
    # The simulator: only the child this script started.
    if [ -n "$sim_pid" ] && [ "$sim_pid" -gt 0 ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    # The wineserver of this prefix, and the programs in it.
    if [ -d "$WINEPREFIX" ]; then
        /usr/lib/wine/wineserver -k 2>/dev/null || true
    fi
    # xvfb-run ends with the wizard, and stops its X server.
    [ -n "$gui_pid" ] && { wait "$gui_pid" 2>/dev/null || true; }
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

t_step=$t_start
step() {
    t_step=$(date +%s%N)
    echo "== $*"
}
step_done() {
    local now
    now=$(date +%s%N)
    printf '   %s: %d ms\n' "$1" $(((now - t_step) / 1000000))
}

wine() {
    bash "$wine_sh" "$@"
}
# A Windows path of this prefix as a Linux path.
unix_path() {
    wine winepath -u "$1" 2>/dev/null | tr -d '\r'
}
# A variable of the Windows environment (the prefix's user).
win_env() {
    wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'
}
# The values of the uninstall entry, "name<TAB>data" a line; empty when there is none.
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvelCertUtil'
reg_values() {
    wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r' \
        | sed -n 's/^    \([^ ]*\)    REG_[A-Z_]*    \(.*\)$/\1\t\2/p' || true
}
# A value of the entry as last read into $entry (read_entry).
entry=
read_entry() {
    entry=$(reg_values)
}
reg_value() {
    awk -F'\t' -v n="$1" '$1 == n { print $2 }' <<<"$entry"
}
expect_value() {
    local got
    got=$(reg_value "$1")
    [ "$got" = "$2" ] || fail "uninstall entry: $1 is '$got', expected '$2'"
}
# The files the packages hold, relative to the installation, from the installer's own list.
package_files() {
    sed -n 's/^Delete "\$INSTDIR\\\(.*\)"$/\1/p' "$build/dist/unfiles.nsh" | tr '\\' /
}
mapfile -t files < <(package_files)
[ ${#files[@]} -gt 0 ] || fail "no files in $build/dist/unfiles.nsh"

step "A fresh Wine prefix ($WINEPREFIX)"
wine cmd /c ver >/dev/null 2>&1 || fail "wine64 could not set up the prefix"
localappdata=$(win_env LOCALAPPDATA)
appdata=$(win_env APPDATA)
[ -n "$localappdata" ] && [ -n "$appdata" ] || fail "no LOCALAPPDATA or APPDATA in the prefix"
inst_win="$localappdata\\Programs\\OrvelCertUtil"
inst=$(unix_path "$inst_win")
shortcut=$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs")/OrvelCertUtil.lnk
records=$(unix_path 'C:\Marvane\OrvelCertUtil\opts')
step_done "prefix made"

step "Silent install: $(basename "$setup") /S"
wine "$setup" /S || fail "the silent install ended with status $?"
step_done "installed"
for f in "${files[@]}" uninstall.exe; do
    [ -f "$inst/$f" ] || fail "not installed: $inst_win\\$f"
done
# The same bytes as the portable zip's.
mkdir "$work/portable"
unzip -q "$portable" -d "$work/portable"
for f in "${files[@]}"; do
    cmp -s "$inst/$f" "$work/portable/$f" || fail "$f differs between the installation and the zip"
done
[ "$(cd "$work/portable" && find . -type f | sed 's|^\./||' | sort)" = "$(printf '%s\n' "${files[@]}" | sort)" ] \
    || fail "the zip holds other files than the installer"
echo "   ${#files[@]} files in $inst_win, the same as in the zip"

step "Start-menu shortcut and uninstall entry"
[ -f "$shortcut" ] || fail "no shortcut $shortcut"
# The shortcut's target and working directory (the string data of the .lnk file).
read -r lnk_target lnk_dir < <(python3 - "$shortcut" <<'EOF'
import struct, sys
d = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", d, 0x14)[0]
off = 0x4C
target = ""
if flags & 0x1:  # the target's ID list
    off += 2 + struct.unpack_from("<H", d, off)[0]
if flags & 0x2:  # the link info, with the target's local path
    li = off
    header = struct.unpack_from("<I", d, li + 4)[0]
    base = struct.unpack_from("<I", d, li + 0x10)[0]
    if header >= 0x24:
        ubase = struct.unpack_from("<I", d, li + 0x1C)[0]
        end = ubase
        while d[li + end:li + end + 2] != b"\0\0":
            end += 2
        target = d[li + ubase:li + end].decode("utf-16-le")
    elif base:
        target = d[li + base:d.index(b"\0", li + base)].decode("latin-1")
    off += struct.unpack_from("<I", d, li)[0]
strings = {}
for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "args"), (0x40, "icon")):
    if flags & bit:
        n = struct.unpack_from("<H", d, off)[0]
        off += 2
        if flags & 0x80:
            strings[name] = d[off:off + 2 * n].decode("utf-16-le")
            off += 2 * n
        else:
            strings[name] = d[off:off + n].decode("latin-1")
            off += n
# Tab-free output, one line: target and working directory (spaces kept by the reader's last field).
print((target or "-").replace(" ", "\x01"), strings.get("workdir", "-"))
EOF
)
lnk_target=${lnk_target//$'\x01'/ }
echo "   shortcut: target $lnk_target, working directory $lnk_dir"
[ "${lnk_target,,}" = "${inst_win,,}\\orvelcertutil.exe" ] || fail "the shortcut starts '$lnk_target', not $inst_win\\OrvelCertUtil.exe"
[ "${lnk_dir,,}" = "${inst_win,,}" ] || fail "the shortcut's working directory is '$lnk_dir', not $inst_win"
read_entry
sed 's/^/   /' <<<"$entry"
expect_value DisplayName OrvelCertUtil
expect_value DisplayVersion "$version"
expect_value Publisher Marvane
expect_value InstallLocation "$inst_win"
expect_value UninstallString "\"$inst_win\\uninstall.exe\""
expect_value NoModify 0x1
expect_value NoRepair 0x1
size=$(reg_value EstimatedSize)
[[ "$size" =~ ^0x[0-9a-f]+$ ]] && [ $((size)) -gt 1024 ] || fail "uninstall entry: EstimatedSize is '$size'"
step_done "checked"

step "The installed orvelcert.exe: request against the simulator, in the installation"
mkdir -p "$work/sim"
cp "$build/platform-sim/"*.pem "$work/sim/"
"$sim" --port 0 --state-dir "$work/sim" >"$work/sim.log" 2>&1 &
sim_pid=$!
port=
for _ in $(seq 200); do
    port=$(sed -n 's|^platform-sim listening on https://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/sim.log")
    [ -n "$port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
done
[ -n "$port" ] || fail "the simulator did not start: $(cat "$work/sim.log")"
# Started in the installation, as the shortcut starts the wizard: "cert" and the log go there.
(cd "$inst" && ORVEL_PLATFORM_HOST="127.0.0.1:$port" wine "$inst_win\\orvelcert.exe" request --mch-id 12345678 \
    --name "Demo Shop" --dir cert) | sed 's/^/   /' || fail "orvelcert.exe request ended with status $?"
step_done "request done"
zips=("$inst"/cert/12345678_*_cert.zip)
[ -f "${zips[0]}" ] || fail "no archive in $inst_win\\cert"
unzip -p "${zips[0]}" apiclient_cert.p12 >"$work/cert.p12"
subject=$(openssl pkcs12 -legacy -in "$work/cert.p12" -passin pass:12345678 -nokeys -clcerts 2>/dev/null \
    | openssl x509 -noout -subject) || fail "OpenSSL cannot open the PKCS#12 of $(basename "${zips[0]}")"
echo "   $(basename "${zips[0]}"): $subject"
# RC2 for the certificate bag needs OpenSSL's legacy provider, which the packages ship in
# ossl-modules\ and the program loads from there alone.
bag=$(openssl pkcs12 -legacy -info -noout -in "$work/cert.p12" -passin pass:12345678 2>&1 \
    | sed -n 's/^PKCS7 Encrypted data: //p' | head -n1)
echo "   certificate bag: $bag"
[[ "$bag" == *RC2* ]] || fail "the program did not load the shipped ossl-modules\\legacy.dll (certificate bag: $bag)"
# A record kept for a later "import": "csr" makes one.
wine "$inst_win\\orvelcert.exe" -q csr --mch-id 87654321 --name "Kept Shop" >/dev/null \
    || fail "orvelcert.exe csr ended with status $?"
mapfile -t kept_records < <(cd "$records" 2>/dev/null && find . -type f | sort)
[ ${#kept_records[@]} -gt 0 ] || fail "no record in C:\\Marvane\\OrvelCertUtil\\opts after csr"
[ -f "$inst/OrvelCertUtil/log/orvelcert.log" ] || fail "no log $inst_win\\OrvelCertUtil\\log\\orvelcert.log"
echo "a file of the user's" >"$inst/cert/notes.txt"
mapfile -t kept_user < <(cd "$inst" && find cert OrvelCertUtil -type f | sort)
echo "   the user's files: ${kept_user[*]}; ${#kept_records[@]} record(s)"

step "A later version installed silently over it"
# The same files as version $version.1, quickly packed (no compression).
later="$work/OrvelCertUtil-$version.1-win64-setup.exe"
vi_version="$version.1"
while [[ ! "$vi_version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; do vi_version+=.0; done
makensis -V2 -NOCD -DNO_COMPRESSION -DVERSION="$version.1" -DVIVERSION="$vi_version" -DOUTFILE="$later" \
    -DFILES_NSH="$build/dist/files.nsh" -DUNFILES_NSH="$build/dist/unfiles.nsh" -DSIZE_KB=1 \
    "$here/installer.nsi" >"$work/makensis.log" 2>&1 || fail "makensis (later version): $(cat "$work/makensis.log")"
step_done "later version packed"
# An installed file changed: the later version replaces it.
echo "changed" >>"$inst/CA/README.txt"
# While the wizard runs (started as the shortcut starts it, on an X server of this run's own),
# its files are in use: the setup program stops without a change.
(cd "$inst" && exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$wine_sh" "$inst_win\\OrvelCertUtil.exe") \
    >"$work/wizard.log" 2>&1 &
gui_pid=$!
wizard_log="$inst/OrvelCertUtil/log/OrvelCertUtil.log"
for _ in $(seq 1200); do
    [ -s "$wizard_log" ] && break
    kill -0 "$gui_pid" 2>/dev/null || fail "the wizard ended at its start: $(cat "$work/wizard.log")"
    sleep 0.1
done
[ -s "$wizard_log" ] || fail "the wizard wrote no log within 2 minutes"
rc=0
wine "$later" /S || rc=$?
[ "$rc" -ne 0 ] || fail "the later version installed while the wizard ran"
read_entry
expect_value DisplayVersion "$version"
[ "$(tail -n1 "$inst/CA/README.txt")" = changed ] || fail "the setup program that stopped changed CA\\README.txt"
echo "   while the wizard runs: the setup program stops (status $rc), nothing changed"
wine taskkill /f /im OrvelCertUtil.exe >/dev/null 2>&1 || fail "taskkill could not end the wizard"
wait "$gui_pid" 2>/dev/null || true
gui_pid=
mapfile -t kept_user < <(cd "$inst" && find cert OrvelCertUtil -type f | sort) # with the wizard's log
step_done "refused while the wizard ran"
wine "$later" /S || fail "the silent install of the later version ended with status $?"
step_done "later version installed"
read_entry
expect_value DisplayVersion "$version.1"
expect_value InstallLocation "$inst_win"
for f in "${files[@]}" uninstall.exe; do
    [ -f "$inst/$f" ] || fail "after the upgrade, missing: $inst_win\\$f"
done
cmp -s "$inst/CA/README.txt" "$work/portable/CA/README.txt" || fail "the upgrade did not replace CA\\README.txt"
[ "$(cd "$inst" && find cert OrvelCertUtil -type f | sort)" = "$(printf '%s\n' "${kept_user[@]}")" ] \
    || fail "the upgrade changed the user's files: $(cd "$inst" && find cert OrvelCertUtil -type f | tr '\n' ' ')"
[ -f "$shortcut" ] || fail "no shortcut after the upgrade"

step "Silent uninstall"
wine "$inst_win\\uninstall.exe" /S || fail "the silent uninstall ended with status $?"
# The uninstaller runs from a copy in %TEMP% and returns at once: wait for the prefix's programs.
/usr/lib/wine/wineserver -w
step_done "uninstalled"
for f in "${files[@]}" uninstall.exe; do
    [ ! -e "$inst/$f" ] || fail "still there after the uninstall: $inst_win\\$f"
done
for d in platforms CA ossl-modules; do
    [ ! -e "$inst/$d" ] || fail "folder still there after the uninstall: $inst_win\\$d"
done
[ ! -e "$shortcut" ] || fail "the shortcut is still there after the uninstall"
[ -z "$(reg_values)" ] || fail "the uninstall entry is still there"
[ "$(cd "$inst" && find cert OrvelCertUtil -type f | sort)" = "$(printf '%s\n' "${kept_user[@]}")" ] \
    || fail "the uninstall removed the user's files: left $(cd "$inst" && find . -type f | tr '\n' ' ')"
[ "$(cd "$records" && find . -type f | sort)" = "$(printf '%s\n' "${kept_records[@]}")" ] \
    || fail "the uninstall changed the records in C:\\Marvane\\OrvelCertUtil\\opts"
echo "   left: $(cd "$inst" && find . -type f | sed 's|^\./||' | tr '\n' ' ')and ${#kept_records[@]} record(s)"

step "The portable zip, unpacked elsewhere"
out=$(wine "Z:$work/portable/orvelcert.exe" --version 2>&1 | tr -d '\r') || fail "orvelcert.exe --version from the zip: $out"
echo "$out" | sed 's/^/   /'
[[ "$out" == *"$version"* ]] || fail "orvelcert.exe --version from the zip does not name $version"
step_done "ran"

now=$(date +%s%N)
printf 'installer-test.sh: all passed in %d s\n' $(((now - t_start) / 1000000000))
