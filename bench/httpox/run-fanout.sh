#!/bin/bash
# Private HTTP fan-out benchmark: one live 4 Mbit/s H.264 channel of
# flumen-host played by N private-HTTP clients over the connection (the
# load client of bench/rtsp in its private-HTTP mode: one GET of the .xav
# live URL, then it counts the '$'-framed frames of the video channel), and
# in the same run, at the same N, by N RTSP interleaved clients of the same
# flumen-host (the same engine path) and, when GStreamer's RTSP server is
# installed, by N clients of gst-rtsp-server serving the same stream live.
# Prints one JSON line per server, protocol and N, then a comparison line:
# cpu_s_per_gb is the server process's CPU per gigabyte delivered in the
# window; min_frames against fps times the window tells whether every
# client got every frame. The reference's cost is also given above its
# one-client cost (its depayloader and payloader are not fan-out work).
#
#   bench/httpox/run-fanout.sh BUILD_DIR [N...]   (default N: 100 500 1000)
#   FANOUT_SECONDS=20 FANOUT_WARMUP=3             measuring window, warm-up
#   FANOUT_REFERENCE=0                            flumen-host only
set -eu
build=$(cd "${1:?build folder}" && pwd)
shift
counts=${*:-100 500 1000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/flumen-httpox-fanout.XXXXXX)
trap 'kill $(cat "$work"/*.pid 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
client="$build/bin/rtsp_load_client"
warmup=${FANOUT_WARMUP:-3}
seconds=${FANOUT_SECONDS:-20}
reference=${FANOUT_REFERENCE:-1}
python=/usr/bin/python3
if ! $python -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null; then reference=0; fi

# 60 s of 720p at 25 fps, 4 Mbit/s, a key frame a second, no B-frames.
mkdir -p "$work/media"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 60 -c:v libx264 -preset veryfast \
  -bf 0 -b:v 4M -maxrate 4M -bufsize 1M -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p -an \
  "$work/media/bench.mp4"

# shellcheck source=../common/wait-port.sh
source "$(dirname "$0")/../common/wait-port.sh"

cat >"$work/device.json" <<JSON
{"Channels": [{"Name": "bench", "Streams": ["bench.mp4"]}]}
JSON
port=18854
udp=18900

# flumen-host with private HTTP on its own port and RTSP, no logins; the
# load client plays URL with N clients. A new port pair per run.
run_flumen() { # N URL_KIND -> JSON line of the load client
  local rtsp=$port http=$((port + 1)) url
  "$build/bin/flumen-host" --media "$work/media" --config "$work/config-$1-$2" --device "$work/device.json" \
    --rtsp-auth none --rtsp-port $rtsp --http-auth none --http-port $http --http-max-sessions 5000 >"$work/host-$1-$2.log" 2>&1 &
  echo $! >"$work/host.pid"
  if [ "$2" = httpox ]; then
    url="http://127.0.0.1:$http/live/realmonitor.xav?channel=1&subtype=0"
    wait_port $http
  else
    url="rtsp://127.0.0.1:$rtsp/cam/realmonitor?channel=1&subtype=0"
    wait_port $rtsp
  fi
  "$client" --url "$url" --clients "$1" --warmup "$warmup" --seconds "$seconds" \
    --server-pid "$(cat "$work/host.pid")" || true
  kill "$(cat "$work/host.pid")"; wait "$(cat "$work/host.pid")" 2>/dev/null || true
  rm -f "$work/host.pid"
}

run_reference() { # N -> JSON line of the load client
  $python "$here/../rtsp/reference_server.py" live $udp $port >"$work/ref-$1.log" 2>&1 &
  echo $! >"$work/ref.pid"
  wait_port $port
  "$client" --url "rtsp://127.0.0.1:$port/bench" --clients "$1" --warmup "$warmup" \
    --seconds "$seconds" --server-pid "$(cat "$work/ref.pid")" || true
  kill "$(cat "$work/ref.pid")"; wait "$(cat "$work/ref.pid")" 2>/dev/null || true
  rm -f "$work/ref.pid"
}

# cost above the one-client cost: extra CPU per extra gigabyte
above() { # ONE_CLIENT_LINE LINE
  $python - "$1" "$2" <<'PY'
import json, sys
a, b = (json.loads(x) for x in sys.argv[1:3])
extra_cpu = b["server_cpu_s"] - a["server_cpu_s"] * b["window_s"] / a["window_s"]
extra_gb = (b["bytes"] - a["bytes"] * b["window_s"] / a["window_s"]) / 1e9
print(round(extra_cpu / extra_gb, 3) if extra_gb > 0 else "null")
PY
}

if [ "$reference" = 1 ]; then
  $python "$here/../rtsp/reference_server.py" feed "$work/media/bench.mp4" $udp >"$work/feed.log" 2>&1 &
  echo $! >"$work/feed.pid"
  sleep 1
  reference_one=$(run_reference 1); port=$((port + 2))
  echo "{\"server\":\"reference\",${reference_one#\{}"
fi
for n in $counts; do
  ours=$(run_flumen "$n" httpox); port=$((port + 2))
  echo "{\"server\":\"flumen\",\"protocol\":\"httpox\",${ours#\{}"
  rtsp=$(run_flumen "$n" rtsp); port=$((port + 2))
  echo "{\"server\":\"flumen\",\"protocol\":\"rtsp\",${rtsp#\{}"
  theirs_above=null
  if [ "$reference" = 1 ]; then
    theirs=$(run_reference "$n"); port=$((port + 2))
    echo "{\"server\":\"reference\",${theirs#\{}"
    theirs_above=$(above "$reference_one" "$theirs")
  fi
  $python - "$n" "$ours" "$rtsp" "$theirs_above" <<'PY'
import json, sys
n, ours, rtsp, theirs = int(sys.argv[1]), json.loads(sys.argv[2]), json.loads(sys.argv[3]), sys.argv[4]
theirs = None if theirs == "null" else float(theirs)
o, r = ours["cpu_s_per_gb"], rtsp["cpu_s_per_gb"]
print(json.dumps({"clients": n, "httpox_cpu_s_per_gb": o, "rtsp_cpu_s_per_gb": r,
                  "httpox_to_rtsp": round(o / r, 2) if r else None,
                  "reference_above_one_client": theirs,
                  "httpox_to_reference": round(o / theirs, 2) if theirs else None}))
PY
done
