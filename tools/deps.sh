# Installs the Debian packages the build needs, when they are missing. Sourced by run.sh and test.sh.
orvel_install_deps() {
    local pkgs=(build-essential cmake ninja-build pkg-config
                qtbase5-dev qttools5-dev qttools5-dev-tools libquazip1-qt5-dev libssl-dev openssl
                libbenchmark-dev clang libclang-rt-14-dev fonts-wqy-zenhei "$@")
    local missing=()
    for p in "${pkgs[@]}"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}
