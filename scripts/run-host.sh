#!/bin/sh
# Builds the library, the sample host and flumen-pull, then starts the host
# serving its default test clip on localhost (install-deps.sh also installs
# the players of host/web/player.html). Extra arguments go to flumen-host.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${FLUMEN_BUILD_DIR:-$root/build/host}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFLUMEN_BUILD_TESTS=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$build" -j "$(nproc)" --target flumen-host flumen-pull test_media
exec "$build/bin/flumen-host" --media "$build/media" "$@"
