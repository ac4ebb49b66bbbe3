#!/bin/sh
# Installs this build to a fresh prefix, builds tests/install/minimal-host
# against it twice (CMake package, then pkg-config), starts each and plays
# its channel with ffprobe; a start logs no warning or error. The installed
# flumen-host names the installed player page, which has its players.
# usage: run-installed-host.sh BUILD-DIR MINIMAL-HOST-SOURCE MEDIA-FILE
set -eu
build=$1
source=$2
media=$3
required=0
if [ "${CI:-}" = true ] || [ "${FLUMEN_REQUIRE_PEERS:-}" = 1 ]; then required=1; fi
missing() {
  echo "missing: $1"
  if [ "$required" = 1 ]; then exit 1; fi
  exit 77
}
command -v ffprobe >/dev/null 2>&1 || missing ffprobe
command -v pkg-config >/dev/null 2>&1 || missing pkg-config
[ -f "$media" ] || missing "$media"

work=$(mktemp -d "${TMPDIR:-/tmp}/flumen-install.XXXXXX")
host_pid=
cleanup() {
  if [ -n "$host_pid" ]; then kill -TERM "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
for f in lib/libflumen.so lib/cmake/Flumen/FlumenConfig.cmake lib/pkgconfig/flumen.pc include/flumen/Flumen/IFlumen.h; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
web=share/flumen/web
for f in bin/flumen-host $web/player.html $web/player.js $web/login.js $web/node_modules/hls.js/dist/hls.min.js \
    $web/node_modules/mpegts.js/dist/mpegts.js $web/node_modules/js-md5/build/md5-lite.min.js; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# Every script the page loads is installed beside it.
for script in $(sed -n 's/.*<script src="\([^"]*\)".*/\1/p' "$prefix/$web/player.html"); do
  [ -f "$prefix/$web/$script" ] || { echo "the installed page loads $script, which is not installed"; exit 1; }
done
soname=$(readelf -d "$prefix/lib/libflumen.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libflumen.so.0 ] || { echo "SONAME is '$soname'"; exit 1; }

# The CMake package.
cmake -S "$source" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake-build" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
# pkg-config, with nothing but the compiler.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
${CXX:-c++} -std=c++20 ${CXXFLAGS:-} -o "$work/pc-host" "$source/main.cpp" \
  $(pkg-config --cflags --libs flumen-hostkit) ${LDFLAGS:-} \
  >"$work/pc.log" 2>&1 || { cat "$work/pc.log"; exit 1; }

# A port below the kernel's ephemeral range and the media range, where no
# other test's outgoing connection can take it before the host binds it.
free_port() {
  python3 -c '
import random, socket
for _ in range(256):
    port = random.randrange(10000, 20000)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
'
}

# Starts a built host, waits (bounded) for its "serving" line, probes the
# channel, stops it with SIGTERM and checks its exit code.
play() {
  name=$1
  binary=$2
  port=$(free_port)
  mkdir -p "$work/config-$name"
  "$binary" "$media" "$work/config-$name" "$port" >"$work/$name.out" 2>&1 &
  host_pid=$!
  tries=0
  until grep -q "serving" "$work/$name.out"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 600 ] || ! kill -0 "$host_pid" 2>/dev/null; then
      echo "$name did not start:"; cat "$work/$name.out"; exit 1
    fi
    sleep 0.1
  done
  url="rtsp://127.0.0.1:$port/cam/realmonitor?channel=1&subtype=0"
  if ! timeout 60 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name -of csv=p=0 "$url" \
      >"$work/$name.probe" 2>&1; then
    echo "$name: ffprobe failed:"; cat "$work/$name.probe" "$work/$name.out"; exit 1
  fi
  grep -qx h264 "$work/$name.probe" || { echo "$name: no H.264 stream:"; cat "$work/$name.probe"; exit 1; }
  kill -TERM "$host_pid"
  status=0
  wait "$host_pid" || status=$?
  host_pid=
  [ "$status" = 0 ] || { echo "$name exited with $status:"; cat "$work/$name.out"; exit 1; }
  if grep -E '^(W|E) ' "$work/$name.out"; then echo "$name logged the above at its start and play"; exit 1; fi
  echo "$name: played $(tr '\n' ' ' <"$work/$name.probe")"
}

play cmake "$work/cmake-build/minimal-host"
play pkg-config "$work/pc-host"

# The installed sample host, on loopback ports of its own: its start block
# names the installed page.
args="--channel $media --config $work/config-installed --listen-address 127.0.0.1"
for flag in --rtsp-port --rtsps-port --hls-port --hls-tls-port --rtmp-port --flv-port --flvs-port --http-port \
    --webrtc-port --webrtcs-port --rtc-port; do
  args="$args $flag $(free_port)"
done
mkdir -p "$work/config-installed"
# shellcheck disable=SC2086
"$prefix/bin/flumen-host" $args >"$work/installed.out" 2>&1 &
host_pid=$!
tries=0
until grep -q "running" "$work/installed.out"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ] || ! kill -0 "$host_pid" 2>/dev/null; then
    echo "the installed flumen-host did not start:"; cat "$work/installed.out"; exit 1
  fi
  sleep 0.1
done
kill -TERM "$host_pid"
wait "$host_pid" || true
host_pid=
page="file://$(cd "$prefix/$web" && pwd -P)/player.html"
grep -qF "Player page  $page#" "$work/installed.out" ||
  { echo "the installed flumen-host does not name $page:"; cat "$work/installed.out"; exit 1; }
echo "installed flumen-host: names $page"
