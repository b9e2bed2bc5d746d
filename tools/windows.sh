#!/usr/bin/env bash
# The Windows build from one command: builds the cross toolchain once (tools/windows/toolchain.sh,
# cached in $ORVEL_WIN_CACHE, default /var/cache/orvelcertutil-win), then cross-builds
# OrvelCertUtil.exe and orvelcert.exe into build-win/bin ($ORVEL_WIN_BUILD_DIR/bin), with the DLLs and
# the platform plugin beside them, so that they run from there (under wine64 on this machine),
# and packs them (tools/windows/pack.sh): build-win/dist/OrvelCertUtil-<version>-win64-setup.exe
# and the portable build-win/dist/OrvelCertUtil-<version>-win64.zip.
# ORVEL_WIN_JOBS sets the number of parallel jobs (default: the number of cores).
#
#   bash tools/windows.sh [--toolchain-only] [-- <further CMake arguments>]
#
# The demo default, as on Linux: the platform simulator on 127.0.0.1:18443 with the build's CA,
# which the simulator built for this machine (build-win/host) makes.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "windows.sh: $*" >&2
    exit 1
}

toolchain_only=0
cmake_args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --toolchain-only) toolchain_only=1 ;;
    --)
        shift
        cmake_args=("$@")
        break
        ;;
    *) fail "unknown argument $1 (usage: tools/windows.sh [--toolchain-only] [-- <CMake arguments>])" ;;
    esac
    shift
done

t_start=$(date +%s)
step_start=$t_start
step() {
    step_start=$(date +%s)
    echo "== $*"
}
step_done() {
    local now
    now=$(date +%s)
    printf '== %s: %dm%02ds\n' "$1" $(((now - step_start) / 60)) $(((now - step_start) % 60))
}

out=$(mktemp)
trap 'rm -f "$out"' EXIT
bash tools/windows/toolchain.sh | tee "$out" || fail "the toolchain build failed"
prefix=$(tail -n1 "$out")
[ -d "$prefix/qt/lib/cmake/Qt5Core" ] || fail "no Windows Qt in $prefix"
[ "$toolchain_only" -eq 1 ] && exit 0

build="${ORVEL_WIN_BUILD_DIR:-build-win}"
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs="${ORVEL_WIN_JOBS:-$(nproc)}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# The simulator for this machine: it makes the CA that the demo build compiles in.
step "Simulator for this machine ($build/host)"
cmake -S . -B "$build/host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_BUILD_TESTS=OFF "${launcher[@]}" \
    >"$build/host-configure.log" 2>&1 || fail "configuring the host build failed, see $build/host-configure.log"
cmake --build "$build/host" -j "$jobs" --target platform-sim || fail "building the host's simulator failed"
step_done "Simulator for this machine"

step "Cross build ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/tools/windows/mingw-w64.cmake" -DORVEL_WIN_PREFIX="$prefix" \
    -DORVEL_HOST_SIM="$build/host/platform-sim/platform-sim" -DORVEL_BUILD_TESTS=OFF "${launcher[@]}" \
    "${cmake_args[@]}" >"$build/configure.log" 2>&1 || fail "configuring the cross build failed, see $build/configure.log"
cmake --build "$build" -j "$jobs" --target OrvelCertUtil orvelcert || fail "the cross build failed"
step_done "Cross build"

# The DLLs the programs load, found through their import tables, and Qt's platform plugin, beside
# the programs (in bin/). Each is copied anew when the toolchain's differs (a rebuilt toolchain,
# a security update), so the packages never ship an older one.
step "DLLs beside the programs"
bin="$build/bin"
mingw=x86_64-w64-mingw32
dll_dirs=("$prefix/bin" "$prefix/qt/bin" "/usr/$mingw/lib"
          "$(dirname "$($mingw-g++-posix -print-file-name=libstdc++-6.dll)")")
place() {
    mkdir -p "$(dirname "$2")"
    cmp -s "$1" "$2" || cp "$1" "$2"
}
declare -A deployed=()
deploy() {
    local dll d found imports
    [ -f "$1" ] || fail "$1 is missing"
    imports=$($mingw-objdump -p "$1") || fail "objdump cannot read $1"
    for dll in $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$imports"); do
        [ -n "${deployed[$dll]:-}" ] && continue
        deployed[$dll]=1
        found=""
        for d in "${dll_dirs[@]}"; do
            if [ -f "$d/$dll" ]; then
                found="$d/$dll"
                break
            fi
        done
        [ -n "$found" ] || continue # a system DLL
        place "$found" "$bin/$dll"
        deploy "$bin/$dll"
    done
}
place "$prefix/qt/plugins/platforms/qwindows.dll" "$bin/platforms/qwindows.dll"
# OpenSSL's legacy provider (RC2, for the PKCS#12 files), a module OpenSSL loads when asked.
place "$prefix/lib/ossl-modules/legacy.dll" "$bin/ossl-modules/legacy.dll"
for f in "$bin/OrvelCertUtil.exe" "$bin/orvelcert.exe" "$bin/platforms/qwindows.dll" "$bin/ossl-modules/legacy.dll"; do
    deploy "$f"
done
step_done "DLLs beside the programs"

# The setup program and the portable zip (kept when nothing they hold changed).
step "Packages ($build/dist)"
bash tools/windows/pack.sh "$build" "$bin" || fail "packing failed"
step_done "Packages"

now=$(date +%s)
printf 'Windows build done in %dm%02ds: %s/OrvelCertUtil.exe, %s/orvelcert.exe, %s/dist/\n' \
    $(((now - t_start) / 60)) $(((now - t_start) % 60)) "$bin" "$bin" "$build"
