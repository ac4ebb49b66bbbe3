#!/bin/sh
# Builds the project and runs every test with ctest.
#   scripts/test.sh                  RelWithDebInfo build in build/test
#   FLUMEN_SANITIZE=ON scripts/test.sh   the same under ASan + UBSan
# FLUMEN_BUILD_DIR and FLUMEN_BUILD_TYPE choose the folder and build type.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

sanitize=${FLUMEN_SANITIZE:-OFF}
build=${FLUMEN_BUILD_DIR:-$root/build/test}
type=${FLUMEN_BUILD_TYPE:-RelWithDebInfo}
jobs=$(nproc)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
  -DFLUMEN_SANITIZE="$sanitize" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure --timeout 300 -j "$jobs"
