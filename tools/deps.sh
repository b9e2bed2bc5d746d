# The Debian packages the commands need, installed when missing. Sourced by run.sh, test.sh and
# make-deb.sh.

# Building and running the program.
ORVEL_RUN_PACKAGES=(build-essential cmake ninja-build pkg-config
                    qtbase5-dev qttools5-dev qttools5-dev-tools libquazip1-qt5-dev libssl-dev openssl
                    libqt5x11extras5-dev libxcb1-dev fonts-wqy-zenhei)
# Making the Debian package and checking it.
ORVEL_PACKAGE_PACKAGES=(dpkg-dev file lintian desktop-file-utils appstream)
# The tests on top: clang and its fuzzer runtime, Google Benchmark, python3 (the foreign TLS
# server of the test command), the package checks, and an X desktop of the tests' own (X server,
# window manager, compositing manager).
ORVEL_TEST_PACKAGES=("${ORVEL_RUN_PACKAGES[@]}" libbenchmark-dev clang libclang-rt-14-dev python3
                     "${ORVEL_PACKAGE_PACKAGES[@]}" xvfb openbox xcompmgr)
# The Windows build (tools/windows.sh): the MinGW-w64 cross compiler, zlib for Windows, Wine to
# run the programs, NSIS and zip for the packages; dpkg-dev unpacks the source packages of the
# toolchain; unzip, openssl and python3 for the packages' test (tools/windows/installer-test.sh).
# The wizard's run under Wine (tools/windows/wizard-e2e.sh): an X server and window manager, keys
# and clipboard from outside (xdotool, xclip), xprop, screenshots (imagemagick).
ORVEL_WIN_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
                    libz-mingw-w64-dev wine64 nsis zip dpkg-dev perl make cmake ninja-build
                    qtbase5-dev qttools5-dev-tools unzip openssl python3
                    xvfb openbox xdotool xclip x11-utils imagemagick)

# orvel_install_deps <why> <package>...: installs those of the packages that are missing, after
# one line that says which and why.
orvel_install_deps() {
    local why=$1
    shift
    local missing=()
    for p in "$@"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing with apt-get, $why: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
