#!/bin/bash
# RTSP fan-out benchmark: one live 4 Mbit/s H.264 channel played by N
# interleaved-TCP clients (our load client, in its own process), served by
# flumen-host and, in the same run, by gst-rtsp-server from the same file.
# Prints one JSON line per server and N; cpu_s_per_gb is the server's CPU
# per gigabyte delivered, and for the reference server also its cost above
# its one-client cost (its demuxer and payloader are not fan-out work).
#
#   bench/rtsp/run-fanout.sh BUILD_DIR [N...]     (default N: 1 100 500 1000)
#   FANOUT_REFERENCE_COUNTS="1 25 50"               clients for the reference
set -eu
build=$(cd "${1:?build folder}" && pwd)
shift
counts=${*:-1 100 500 1000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/flumen-fanout.XXXXXX)
trap 'kill $(cat "$work"/*.pid 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
client="$build/bin/rtsp_load_client"
warmup=${FANOUT_WARMUP:-3}
seconds=${FANOUT_SECONDS:-10}

# 60 s of 720p at 25 fps, 4 Mbit/s, a key frame a second, no B-frames (as a
# camera sends).
mkdir -p "$work/media"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 60 -c:v libx264 -preset veryfast \
  -bf 0 -b:v 4M -maxrate 4M -bufsize 1M -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p -an \
  "$work/media/bench.mp4"

wait_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Our server: the sample host with one channel playing the clip, no login.
cat >"$work/device.json" <<EOF
{"Channels": [{"Name": "bench", "Streams": ["bench.mp4"]}]}
EOF
port=18654
for n in $counts; do
  "$build/bin/flumen-host" --media "$work/media" --config "$work/config-$n" --device "$work/device.json" \
    --rtsp-auth none --rtsp-port $port >"$work/host-$n.log" 2>&1 &
  echo $! >"$work/host.pid"
  wait_port $port
  printf '{"server":"flumen",'
  "$client" --url "rtsp://127.0.0.1:$port/cam/realmonitor?channel=1&subtype=0" --clients "$n" \
    --warmup "$warmup" --seconds "$seconds" --server-pid "$(cat "$work/host.pid")" | sed 's/^{//' || true
  kill "$(cat "$work/host.pid")"; wait "$(cat "$work/host.pid")" 2>/dev/null || true
  port=$((port + 1))
done

# The reference server wedges once its shared pipeline reaches the end of the
# file, so each N gets a fresh one. Debian's build of it deadlocks when some 60
# clients join one playing shared TCP stream, so it is measured up to
# FANOUT_REFERENCE_COUNTS clients.
if /usr/bin/python3 -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null; then
  one=""
  for n in ${FANOUT_REFERENCE_COUNTS:-1 25 50}; do
    /usr/bin/python3 "$here/reference_server.py" "$work/media/bench.mp4" $port >"$work/ref-$n.log" 2>&1 &
    echo $! >"$work/ref.pid"
    wait_port $port
    line=$("$client" --url "rtsp://127.0.0.1:$port/bench" --clients "$n" --warmup "$warmup" \
      --seconds "$seconds" --server-pid "$(cat "$work/ref.pid")" || true)
    echo "{\"server\":\"reference\",${line#\{}"
    [ "$n" = 1 ] && one=$line
    if [ -n "$one" ] && [ "$n" != 1 ]; then
      /usr/bin/python3 - "$one" "$line" <<'EOF'
import json, sys
a, b = (json.loads(x) for x in sys.argv[1:3])
extra_cpu = b["server_cpu_s"] - a["server_cpu_s"] * b["window_s"] / a["window_s"]
extra_gb = (b["bytes"] - a["bytes"]) / 1e9
print(json.dumps({"server": "reference", "clients": b["clients"],
                  "fanout_cpu_s_per_gb": round(extra_cpu / extra_gb, 3) if extra_gb > 0 else None}))
EOF
    fi
    kill "$(cat "$work/ref.pid")"; wait "$(cat "$work/ref.pid")" 2>/dev/null || true
    port=$((port + 1))
  done
fi

# Start-up: DESCRIBE to the first key frame, median of 100 connections.
"$build/bin/flumen-host" --media "$work/media" --config "$work/config-startup" --device "$work/device.json" \
  --rtsp-auth none --rtsp-port $port >"$work/host-startup.log" 2>&1 &
echo $! >"$work/host.pid"
wait_port $port
printf '{"server":"flumen",'
"$client" --url "rtsp://127.0.0.1:$port/cam/realmonitor?channel=1&subtype=0" --startup 100 | sed 's/^{//' || true
