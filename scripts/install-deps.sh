#!/bin/sh
# Installs the Debian packages the build and the tests need, when any is
# missing (or always with --update, as CI does).
set -eu
packages="build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libevent-dev libssl-dev openssl libjsoncpp-dev libsrtp2-dev
  libavformat-dev libavcodec-dev libavutil-dev ffmpeg
  clang libclang-rt-14-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav
  curl netcat-openbsd python3 python3-gi gir1.2-gst-rtsp-server-1.0 lighttpd
  nginx libnginx-mod-rtmp libnginx-mod-stream chromium nodejs python3-aiortc python3-aioice python3-websockets coturn
  iproute2 liburing-dev"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ] || [ "${1:-}" = "--update" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  [ -z "$missing" ] || DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
# Some Node.js builds bring npm with them and conflict with Debian's npm
# package; that package is needed only where npm is missing.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends npm
fi
# npm packages pinned by a folder's lock file; installed again only when the
# lock file changed.
npm_locked() {
  if [ ! -f "$1/node_modules/.package-lock.json" ] ||
     ! cmp -s "$1/package-lock.json" "$1/node_modules/.flumen-installed-lock"; then
    (cd "$1" && npm ci --no-audit --no-fund)
    cp "$1/package-lock.json" "$1/node_modules/.flumen-installed-lock"
  fi
}
root="$(cd "$(dirname "$0")/.." && pwd)"
# The browser tests' (playwright-core, hls.js, mpegts.js) and the sample
# host's player page's (hls.js, mpegts.js, the same versions).
npm_locked "$root/tests/browser"
npm_locked "$root/host/web"
