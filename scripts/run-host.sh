#!/bin/sh
# Builds the library, the sample host and flumen-pull, then starts the host
# serving its default test clip on localhost only (install-deps.sh also
# installs the players of host/web/player.html). Extra arguments go to
# flumen-host (--listen-address 0.0.0.0 serves every interface). FLUMEN_JOBS
# sets the build's job count (default: every core); FLUMEN_BUILD_DIR its folder.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${FLUMEN_JOBS:-$(nproc)}
case $jobs in
  '' | *[!0-9]* | 0) echo "run-host.sh: FLUMEN_JOBS must be a positive number, not '$jobs'" >&2; exit 2 ;;
esac
"$root/scripts/install-deps.sh"
build=${FLUMEN_BUILD_DIR:-$root/build/host}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFLUMEN_BUILD_TESTS=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$build" -j "$jobs" --target flumen-host flumen-pull test_media
exec "$build/bin/flumen-host" --media "$build/media" --listen-address 127.0.0.1 "$@"
