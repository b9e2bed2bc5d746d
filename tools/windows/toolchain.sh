#!/usr/bin/env bash
# Builds the Windows toolchain once, from Debian's archive alone: the MinGW-w64 cross compiler,
# wine64, NSIS and zlib as Debian packages; OpenSSL 3.0, qtbase 5.15 (Core, Gui, Widgets, Network,
# Test, qtmain, the windows platform plugin) and QuaZip 1.x from Debian's source packages
# (apt-get source).
#
#   bash tools/windows/toolchain.sh            prints the prefix (last line of its output)
#   bash tools/windows/toolchain.sh --cached   the same when the toolchain is built already; else
#                                              builds nothing and exits with 3
#
# The result goes into $ORVEL_WIN_CACHE/<key>/prefix (default /var/cache/orvelcertutil-win). The
# key is a hash of the source packages' versions, the cross compiler's and zlib's versions and of
# this script, so that a security update or a change of the recipe
# builds anew, and an unchanged one is reused. Each step is marked done only when it has ended:
# a run that was stopped goes on where it was (make continues its work; a step whose sources were
# not unpacked completely is unpacked again).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$root/tools/deps.sh"

fail() {
    echo "toolchain.sh: $*" >&2
    exit 1
}

cached_only=0
case "${1:-}" in
"") ;;
--cached) cached_only=1 ;;
*) fail "unknown argument $1 (usage: tools/windows/toolchain.sh [--cached])" ;;
esac

jobs="${ORVEL_WIN_JOBS:-$(nproc)}"
cache="${ORVEL_WIN_CACHE:-/var/cache/orvelcertutil-win}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
mingw=x86_64-w64-mingw32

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

# --- Debian packages -------------------------------------------------------------------------
step "Debian packages"
orvel_install_deps "to build for Windows" "${ORVEL_WIN_PACKAGES[@]}"

# Source packages need deb-src entries for the same archive as the deb entries. The machine's
# entries are read as they stand (one-line and deb822 files); the deb-src twins go into a file of
# our own.
src_list=/etc/apt/sources.list.d/orvelcertutil-deb-src.sources
have_deb_src() {
    grep -Rqs -E '^[[:space:]]*deb-src[[:space:]]|^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! have_deb_src; then
    tmp=$(mktemp)
    # deb822 stanzas whose Types has deb: the same stanza as deb-src.
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:([^\n]*[ \t])?deb([ \t\n]|$)/ && !/(^|\n)Enabled:[[:space:]]*no/ {
                 sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$tmp"
    done
    # One-line entries: each deb line as deb-src.
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n -E 's/^[[:space:]]*deb[[:space:]]+(.*)$/deb-src \1/p' "$f" >>"$tmp.list"
    done 2>/dev/null || true
    [ -s "$tmp" ] && $sudo install -m 644 "$tmp" "$src_list"
    [ -s "$tmp.list" ] && $sudo install -m 644 "$tmp.list" "${src_list%.sources}.list"
    rm -f "$tmp" "$tmp.list"
    have_deb_src || fail "no deb-src entry could be derived from the apt sources; add one for the Debian archive"
    echo "Added deb-src entries for the machine's archive ($src_list); apt-get update"
    $sudo apt-get update
fi

if [ ! -d "$cache" ]; then
    $sudo mkdir -p "$cache" || fail "cannot make $cache; set ORVEL_WIN_CACHE to a writable directory"
    [ -n "$sudo" ] && $sudo chown "$(id -u):$(id -g)" "$cache"
fi
mkdir -p "$cache/sources" || fail "cannot write to $cache; set ORVEL_WIN_CACHE"

# The versions of a source package the archive lists, newest first.
src_versions() {
    local all=() v i j t
    mapfile -t all < <(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
    for ((i = 1; i < ${#all[@]}; i++)); do
        for ((j = i; j > 0; j--)); do
            dpkg --compare-versions "${all[j - 1]}" lt "${all[j]}" || break
            t=${all[j]}
            all[j]=${all[j - 1]}
            all[j - 1]=$t
        done
    done
    for v in "${all[@]}"; do echo "$v"; done
}

# download <source package>: downloads the newest version of it that the archive serves into
# $cache/sources/<package>_<version> (once) and prints the version. A mirror may list a version
# (a security update) whose sources it does not serve: that is said, and the next one tried.
download() {
    local pkg=$1 v d
    for v in $(src_versions "$pkg"); do
        d="$cache/sources/${pkg}_$v"
        if [ -e "$d/complete" ]; then
            echo "$v"
            return 0
        fi
        rm -rf "$d"
        mkdir -p "$d"
        if (cd "$d" && apt-get source --download-only -qq "$pkg=$v" >download.log 2>&1); then
            touch "$d/complete"
            echo "$v"
            return 0
        fi
        echo "toolchain.sh: the archive does not serve the sources of $pkg $v; trying an older version" >&2
        rm -rf "$d"
    done
    return 1
}

versions=""
for p in openssl qtbase-opensource-src libquazip1-qt5; do
    if ! v=$(download "$p"); then
        $sudo apt-get update
        v=$(download "$p") || fail "apt-get source cannot download any version of $p"
    fi
    versions+="$p $v"$'\n'
done
for p in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev; do
    versions+="$p $(dpkg-query -W -f='${Version}' "$p")"$'\n'
done
key=$( (printf '%s' "$versions"; cat "$here/toolchain.sh") | sha256sum | cut -c1-12)
top="$cache/$key"
prefix="$top/prefix"
step_done "Debian packages"

if [ -e "$top/done" ]; then
    echo "Windows toolchain: $prefix (cached, $(date -u -r "$top/done" +%Y-%m-%d))"
    echo "$prefix"
    exit 0
fi

if [ "$cached_only" -eq 1 ]; then
    echo "Windows toolchain: not built yet ($top)"
    exit 3
fi

mkdir -p "$top/stamps" "$top/src" "$top/build" "$prefix" || fail "cannot write to $top; set ORVEL_WIN_CACHE"
printf '%s' "$versions" >"$top/versions"
# One build at a time per key; a second run waits for the first.
exec 9>"$top/lock"
flock 9
echo "Windows toolchain: building into $top"
printf '%s' "$versions"

# unpack <source package> <dir name>: unpacks the downloaded source package into $top/src/<dir name>.
unpack() {
    local pkg=$1 name=$2 v
    [ -e "$top/stamps/$name.src" ] && return 0
    v=$(sed -n "s/^$pkg //p" "$top/versions")
    rm -rf "$top/src/$name"
    dpkg-source --no-check -x "$cache/sources/${pkg}_$v/"*.dsc "$top/src/$name" >"$top/src/$name.log" 2>&1 \
        || fail "dpkg-source cannot unpack $pkg $v, see $top/src/$name.log"
    touch "$top/stamps/$name.src"
}

# --- OpenSSL -----------------------------------------------------------------------------------
if [ ! -e "$top/stamps/openssl.done" ]; then
    step "OpenSSL"
    unpack openssl openssl
    b="$top/build/openssl"
    if [ ! -e "$top/stamps/openssl.configured" ]; then
        rm -rf "$b"
        mkdir -p "$b"
        (cd "$b" && "$top/src/openssl/Configure" mingw64 --cross-compile-prefix=$mingw- no-tests shared \
            --prefix="$prefix" --libdir=lib >configure.log 2>&1) \
            || fail "OpenSSL configure failed, see $b/configure.log"
        touch "$top/stamps/openssl.configured"
    fi
    # The libraries and the engines/providers only; the openssl.exe program is not needed. One
    # goal per make: each regenerates the generated sources, and two at once race on them.
    make -C "$b" -j"$jobs" build_libs >"$b/build.log" 2>&1 || fail "OpenSSL build failed, see $b/build.log"
    make -C "$b" -j"$jobs" build_modules >>"$b/build.log" 2>&1 || fail "OpenSSL build failed, see $b/build.log"
    make -C "$b" install_dev install_runtime_libs install_engines install_modules >"$b/install.log" 2>&1 \
        || fail "OpenSSL install failed, see $b/install.log"
    touch "$top/stamps/openssl.done"
    step_done "OpenSSL"
fi

# --- qtbase ------------------------------------------------------------------------------------
# The modules the two programs and their tests use (targets of qtbase's src/Makefile, which build
# what they depend on: the host tools, the bundled third-party libraries), their folders below src/,
# and the windows platform plugin.
qt_targets=(sub-winmain sub-corelib sub-network sub-gui sub-widgets sub-testlib sub-platformsupport sub-uic)
qt_dirs=(tools/moc tools/rcc tools/uic winmain corelib network gui widgets testlib platformsupport
         plugins/platforms/windows)
if [ ! -e "$top/stamps/qtbase.done" ]; then
    step "qtbase"
    unpack qtbase-opensource-src qtbase
    b="$top/build/qtbase"
    if [ ! -e "$top/stamps/qtbase.configured" ]; then
        rm -rf "$b"
        mkdir -p "$b"
        (cd "$b" && "$top/src/qtbase/configure" -opensource -confirm-license -release -shared \
            -prefix "$prefix/qt" \
            -xplatform win32-g++ -device-option CROSS_COMPILE=$mingw- \
            -openssl-linked OPENSSL_INCDIR="$prefix/include" OPENSSL_LIBDIR="$prefix/lib" \
            OPENSSL_LIBS="-lssl -lcrypto -lws2_32 -lcrypt32 -lgdi32 -luser32 -ladvapi32" \
            -no-opengl -no-dbus -no-icu -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -qt-freetype \
            -qt-harfbuzz -no-feature-sql -no-feature-tabletevent \
            -nomake examples -nomake tests \
            >configure.log 2>&1) || fail "qtbase configure failed, see $b/configure.log"
        touch "$top/stamps/qtbase.configured"
    fi
    log="$b/build.log"
    echo "qtbase: building ${qt_targets[*]} (log: $log)"
    # Configure writes the top folder's Makefile; src/ gets its own from qmake.
    if [ ! -f "$b/src/Makefile" ]; then
        make -C "$b" sub-src-qmake_all >"$log" 2>&1 || fail "qtbase build (Makefiles) failed, see $log"
    fi
    make -C "$b/src" -j"$jobs" "${qt_targets[@]}" >>"$log" 2>&1 || fail "qtbase build failed, see $log"
    # The plugins' Makefiles are written once the modules they use are built.
    make -C "$b/src" sub-plugins-qmake_all >>"$log" 2>&1 || fail "qtbase build failed, see $log"
    make -C "$b/src/plugins/platforms/windows" -j"$jobs" >>"$log" 2>&1 || fail "qtbase build failed, see $log"
    echo "qtbase: installing"
    {
        # The top folder's own files (mkspecs, the header scripts) and qmake, then the modules
        # (the Qt5 CMake package comes with Core).
        make -C "$b" install_mkspecs install_syncqt install_fixqt4headers sub-qmake-qmake-aux-pro-install_subtargets
        for d in "${qt_dirs[@]}"; do
            make -C "$b/src/$d" install
        done
    } >"$b/install.log" 2>&1 || fail "qtbase install failed, see $b/install.log"
    touch "$top/stamps/qtbase.done"
    step_done "qtbase"
fi

# --- QuaZip ------------------------------------------------------------------------------------
if [ ! -e "$top/stamps/quazip.done" ]; then
    step "QuaZip"
    unpack libquazip1-qt5 quazip
    b="$top/build/quazip"
    rm -rf "$b"
    cmake -S "$top/src/quazip" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" -DORVEL_WIN_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DQUAZIP_QT_MAJOR_VERSION=5 \
        -DQUAZIP_FETCH_LIBS=OFF -DQUAZIP_BZIP2=OFF -DBUILD_SHARED_LIBS=ON -DQUAZIP_ENABLE_TESTS=OFF \
        >"$top/build/quazip.log" 2>&1 || fail "QuaZip configure failed, see $top/build/quazip.log"
    cmake --build "$b" -j"$jobs" >>"$top/build/quazip.log" 2>&1 \
        || fail "QuaZip build failed, see $top/build/quazip.log"
    cmake --install "$b" >>"$top/build/quazip.log" 2>&1 || fail "QuaZip install failed, see $top/build/quazip.log"
    touch "$top/stamps/quazip.done"
    step_done "QuaZip"
fi

touch "$top/done"
now=$(date +%s)
printf 'Windows toolchain built in %dm%02ds: %s\n' $(((now - t_start) / 60)) $(((now - t_start) % 60)) "$prefix"
echo "$prefix"
