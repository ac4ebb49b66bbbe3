#!/bin/bash
# WebRTC fan-out benchmark: one live 4 Mbit/s 720p H.264 channel watched by
# N viewers of our load client (its own process, one epoll loop: ICE checks
# with message integrity, the DTLS client handshake, SRTP decryption of
# every packet), served in one run by flumen-host (ICE-lite on --rtc-port)
# and by janus (HTTP transport, streaming plugin, ICE-lite, an RTP
# mountpoint fed the same clip by ffmpeg in real time). Prints one JSON line
# per server and N: cpu_s_per_gb and user_s_per_gb are the server process's
# CPU per gigabyte of SRTP delivered in the window (ours: the whole process,
# the channel's source included; janus: its process, ffmpeg not counted);
# min_packets and lost (RTP sequence gaps summed over the viewers) show
# whether every viewer received every packet.
#
#   bench/rtc/run-fanout.sh BUILD_DIR [N...]       (default N: 10 50 100)
#   FANOUT_SECONDS=20 FANOUT_WARMUP=8              measuring window, warm-up
#   FANOUT_SERVERS="flumen janus floor"            which servers to run (floor: rtc_floor_sender, the
#                                                  cost of protecting and sending the packets alone)
#   FANOUT_PORT=N                                  first port (default: random)
#   FANOUT_KEEP=1                                  keep the temporary folder (logs, configs)
#   FANOUT_CLIENT_THREADS=N                        the load client's loops (default: one per 150 viewers, at most 8)
set -eu
build=$(cd "${1:?build folder}" && pwd)
shift
counts=${*:-10 50 100}
servers=${FANOUT_SERVERS:-flumen janus floor}
client="$build/bin/rtc_load_client"
warmup=${FANOUT_WARMUP:-8}
seconds=${FANOUT_SECONDS:-20}
port=${FANOUT_PORT:-$((20000 + RANDOM % 12000))} # below the ephemeral range (32768 up)
if [ ! -x "$client" ]; then
  echo "no $client: build the rtc_load_client target (it needs libsrtp2-dev)" >&2
  exit 2
fi
if [[ " $servers " == *" janus "* ]] && ! command -v janus >/dev/null; then
  echo "janus is not installed: apt-get install janus (or FANOUT_SERVERS=flumen)" >&2
  exit 2
fi
work=$(mktemp -d /tmp/flumen-rtc-fanout.XXXXXX)
trap 'kill $(cat "$work"/*.pid 2>/dev/null) 2>/dev/null || true; wait; [ -n "${FANOUT_KEEP:-}" ] || rm -rf "$work"' EXIT INT TERM

# 60 s of 720p at 25 fps, 4 Mbit/s, a key frame a second, no B-frames, no
# audio (the viewers take video only).
mkdir -p "$work/media"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 60 -c:v libx264 -preset veryfast -bf 0 \
  -b:v 4M -maxrate 4M -bufsize 1M -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p -an "$work/media/bench.mp4"
cat >"$work/device.json" <<JSON
{"Channels": [{"Name": "bench", "Streams": ["bench.mp4"]}]}
JSON

# shellcheck source=../common/wait-port.sh
source "$(dirname "$0")/../common/wait-port.sh"

client_threads() { # N
  local t=${FANOUT_CLIENT_THREADS:-$((($1 + 149) / 150))}
  [ "$t" -gt 8 ] && [ -z "${FANOUT_CLIENT_THREADS:-}" ] && t=8
  echo "$t"
}

stop_pid() {
  kill "$(cat "$work/$1.pid")" 2>/dev/null || true
  wait "$(cat "$work/$1.pid")" 2>/dev/null || true
  rm -f "$work/$1.pid"
}

run_flumen() { # N
  local config="$work/config-flumen-$1"
  "$build/bin/flumen-host" --media "$work/media" --config "$config" --device "$work/device.json" \
    --rtsp-auth none --rtsp-port $((port + 10)) --rtsps-port $((port + 11)) --hls-port $((port + 12)) \
    --hls-tls-port $((port + 13)) --http-port $((port + 14)) --rtmp-port $((port + 15)) \
    --flv-port $((port + 16)) --flvs-port $((port + 17)) \
    --webrtc-port "$port" --webrtc-auth none --webrtc-max-sessions $(($1 + 16)) --rtc-port $((port + 1)) --rtc-address 127.0.0.1 \
    >"$work/host-$1.log" 2>&1 &
  echo $! >"$work/host.pid"
  wait_port "$port"
  for _ in $(seq 100); do [ -s "$config/stream-urls" ] && break; sleep 0.1; done
  local url
  url=$(grep -m1 '^webrtc://' "$config/stream-urls" || true)
  "$client" --flumen "127.0.0.1:$port" --stream-url "$url" --clients "$1" --threads "$(client_threads "$1")" --warmup "$warmup" \
    --seconds "$seconds" --server-pid "$(cat "$work/host.pid")" || true
  stop_pid host
}

run_janus() { # N
  local conf="$work/janus-$1" lib=/usr/lib/x86_64-linux-gnu/janus
  mkdir -p "$conf"
  cat >"$conf/janus.jcfg" <<CONF
general: {
  configs_folder = "$conf"
  plugins_folder = "$lib/plugins"
  transports_folder = "$lib/transports"
  events_folder = "$lib/events"
  loggers_folder = "$lib/loggers"
  debug_level = 3
  session_timeout = 0
}
media: { rtp_port_range = "$((port + 100))-$((port + 900))" }
nat: { ice_lite = true nice_debug = false ignore_mdns = true }
plugins: { disable = "libjanus_audiobridge.so,libjanus_duktape.so,libjanus_echotest.so,libjanus_lua.so,libjanus_nosip.so,libjanus_recordplay.so,libjanus_sip.so,libjanus_textroom.so,libjanus_videocall.so,libjanus_videoroom.so,libjanus_voicemail.so" }
transports: { disable = "libjanus_mqtt.so,libjanus_nanomsg.so,libjanus_pfunix.so,libjanus_rabbitmq.so,libjanus_websockets.so" }
loggers: { disable = "libjanus_jsonlog.so" }
events: { broadcast = false }
CONF
  cat >"$conf/janus.transport.http.jcfg" <<CONF
general: { base_path = "/janus" http = true port = $port ip = "127.0.0.1" https = false }
admin: { admin_http = false admin_https = false }
CONF
  cat >"$conf/janus.plugin.streaming.jcfg" <<CONF
general: { }
bench: {
  type = "rtp"
  id = 1
  description = "bench"
  media = ( { type = "video" mid = "v" port = $((port + 2)) pt = 96 codec = "h264"
              fmtp = "profile-level-id=640028;packetization-mode=1" } )
}
CONF
  janus -F "$conf" -C "$conf/janus.jcfg" -N -L "$work/janus-$1.log" >/dev/null 2>&1 &
  echo $! >"$work/janus.pid"
  wait_port "$port"
  # RTP packets of at most 1400 bytes, as flumen-host makes them: both
  # servers then send the same number of packets per gigabyte.
  ffmpeg -v error -nostdin -re -stream_loop -1 -i "$work/media/bench.mp4" -an -c copy -f rtp \
    "rtp://127.0.0.1:$((port + 2))?pkt_size=1400" >/dev/null 2>&1 &
  echo $! >"$work/ffmpeg.pid"
  sleep 2
  "$client" --janus "127.0.0.1:$port" --mountpoint 1 --clients "$1" --threads "$(client_threads "$1")" --warmup "$warmup" --seconds "$seconds" \
    --server-pid "$(cat "$work/janus.pid")" || true
  stop_pid ffmpeg
  stop_pid janus
}

run_floor() { # N
  "$build/bin/rtc_floor_sender" --viewers "$1" --seconds "$seconds"
}

for n in $counts; do
  for server in $servers; do
    line=$("run_$server" "$n")
    port=$((port + 1000))
    echo "{\"server\":\"$server\",${line#\{}"
  done
done
