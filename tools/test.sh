#!/usr/bin/env bash
# Sets up a Debian 12 machine and runs every test: the plain build, the same suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, and each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
orvel_install_deps "to build the program, its tests, benchmarks and fuzz targets and to check its Debian package" \
    "${ORVEL_TEST_PACKAGES[@]}"

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8

echo "== plain build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build (address, undefined)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVEL_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"

# The suite's answer must not depend on the machine: it runs once with a foreign TLS server on
# the build's platform host (which no test may reach) and once with the CPU kept busy.
echo "== sanitizer suite, a foreign TLS server on the build's platform host"
bash tools/ci/with-foreign-server.sh build-asan/foreign-tls ctest --test-dir build-asan --output-on-failure -j "$jobs"
echo "== sanitizer suite, four busy CPU loops beside it"
bash tools/ci/with-busy-cpu.sh 4 ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [ -f fuzz/CMakeLists.txt ]; then
    echo "== fuzz targets, ${fuzz_seconds}s each"
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DORVEL_BUILD_TESTS=OFF -DORVEL_BUILD_FUZZ=ON >/dev/null
    cmake --build build-fuzz -j "$jobs"
    tools/fuzz.sh build-fuzz "$fuzz_seconds"
fi
# The Windows build and its tests under wine64, where the Windows toolchain is built already.
bash tools/windows/ci.sh
echo "All tests passed."
