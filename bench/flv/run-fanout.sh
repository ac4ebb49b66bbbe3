#!/bin/bash
# RTMP and HTTP-FLV fan-out benchmark: one live 4 Mbit/s 720p H.264 channel
# played by N clients of our load client (in its own process, one epoll loop
# and thread a 1000 players begun), served in one run by flumen-host over
# RTMP, by flumen-host over HTTP-FLV, and by nginx-rtmp (live on, one worker)
# over RTMP, fed the same clip by ffmpeg in real time. Prints one JSON line per server and N:
# cpu_s_per_gb and user_s_per_gb are the server process's CPU per gigabyte
# delivered in the window (ours: the whole process, the channel's source
# included; nginx: master and worker, ffmpeg not counted); min_video_frames
# and time_holes show whether every player received every frame.
#
#   bench/flv/run-fanout.sh BUILD_DIR [N...]      (default N: 100 500 1000)
#   FANOUT_SECONDS=20 FANOUT_WARMUP=6             measuring window, warm-up
#   FANOUT_SERVERS="rtmp flv nginx"               which servers to run
#   FANOUT_CLIENT_THREADS=T                       the load client's loops (default: one a 1000 players
#                                                 begun, at most 8)
#   FANOUT_SPLIT=1                                also the user/system split from perf's samples
#   FANOUT_BASELINE=/path/to/flumen-host          also an older build (RTMP and HTTP-FLV), same N, right after ours
#                                                 (its ../lib, when there, is loaded, not the run path's)
#   FANOUT_KEEP=DIR                               keep the hosts' logs and the clients' reports in DIR
#
# /proc's user/system split of a server that wakes once a frame is phase-
# locked to the kernel's tick and flips between runs (only the total is
# exact): FANOUT_SPLIT=1 adds sampled_user_share and the total's sampled
# user and system parts (sampled_user_s_per_gb, sampled_system_s_per_gb) to
# each server's line, beside /proc's user_s_per_gb.
set -eu
build=$(cd "${1:?build folder}" && pwd)
shift
counts=${*:-100 500 1000}
servers=${FANOUT_SERVERS:-rtmp flv nginx}
work=$(mktemp -d /tmp/flumen-flv-fanout.XXXXXX)
chmod 755 "$work" # nginx workers run as another user when started by root
keep=${FANOUT_KEEP:-}
trap 'kill $(cat "$work"/*.pid 2>/dev/null) 2>/dev/null || true; wait
  if [ -n "$keep" ]; then mkdir -p "$keep"; cp "$work"/*.log "$keep"/ 2>/dev/null || true; fi
  rm -rf "$work"' EXIT INT TERM
client="$build/bin/flv_load_client"
warmup=${FANOUT_WARMUP:-6}
seconds=${FANOUT_SECONDS:-20}
split=${FANOUT_SPLIT:-0}
client_threads=${FANOUT_CLIENT_THREADS:-}
baseline=${FANOUT_BASELINE:-}
python=/usr/bin/python3

# 60 s of 720p at 25 fps, 4 Mbit/s, a key frame a second, with AAC audio.
mkdir -p "$work/media"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 60 -c:v libx264 -preset veryfast -bf 0 -b:v 4M -maxrate 4M -bufsize 1M -g 25 -keyint_min 25 \
  -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 96k "$work/media/bench.mp4"
cat >"$work/device.json" <<JSON
{"Channels": [{"Name": "bench", "Streams": ["bench.mp4"]}]}
JSON
port=19754

# shellcheck source=../common/wait-port.sh
source "$(dirname "$0")/../common/wait-port.sh"
# shellcheck source=../common/cpu-split.sh
source "$(dirname "$0")/../common/cpu-split.sh"
split_init

start_flumen() { # tag [binary]
  run_host "${2:-$build/bin/flumen-host}" --media "$work/media" --config "$work/config-$1" --device "$work/device.json" \
    --rtsp-auth none --rtsp-port $((port + 10)) --rtsps-port $((port + 11)) --hls-port $((port + 12)) \
    --hls-tls-port $((port + 13)) --http-port $((port + 14)) --rtc-port $((port + 15)) \
    --rtmp-port "$port" --rtmp-auth none --flv-port $((port + 1)) --flvs-port $((port + 2)) \
    >"$work/host-$1.log" 2>&1 &
  echo $! >"$work/host.pid"
  wait_port "$port" "$(cat "$work/host.pid")" "$work/host-$1.log"
  wait_port $((port + 1)) "$(cat "$work/host.pid")" "$work/host-$1.log"
  for _ in $(seq 100); do [ -s "$work/config-$1/stream-urls" ] && break; sleep 0.1; done
}

# One loop was a whole core at 3000 players: the slowest players' lag was
# the client's as much as the server's. More loops than this, each asleep
# between frames, cost the server more: on loopback its send wakes the
# reader and does the reader's TCP work.
loops() { # N
  local t=$((($1 + 999) / 1000))
  echo "${client_threads:-$((t < 8 ? t : 8))}"
}

stop_pid() {
  kill "$(cat "$work/$1.pid")"; wait "$(cat "$work/$1.pid")" 2>/dev/null || true
  rm -f "$work/$1.pid"
}

run_rtmp() { # N [binary]
  start_flumen "rtmp-$1" "${2:-}"
  split_sample "$(cat "$work/host.pid")" "$1" "$seconds" rtmp
  "$client" --url "rtmp://127.0.0.1:$port/live/1" --clients "$1" --threads "$(loops "$1")" \
    --warmup "$warmup" --seconds "$seconds" \
    --server-pid "$(cat "$work/host.pid")" 2>>"$work/client-rtmp-$1.log" || true
  stop_pid host
}

run_flv() { # N [binary]
  start_flumen "flv-$1" "${2:-}"
  local url
  url=$(grep -m1 "^http://127.0.0.1:$((port + 1))/live/1.flv" "$work/config-flv-$1/stream-urls")
  split_sample "$(cat "$work/host.pid")" "$1" "$seconds" flv
  "$client" --url "$url" --clients "$1" --threads "$(loops "$1")" \
    --warmup "$warmup" --seconds "$seconds" \
    --server-pid "$(cat "$work/host.pid")" 2>>"$work/client-flv-$1.log" || true
  stop_pid host
}

module=/usr/lib/nginx/modules/ngx_rtmp_module.so
run_nginx() { # N
  cat >"$work/nginx.conf" <<CONF
load_module $module;
worker_processes 1;
daemon off;
pid $work/nginx.run;
error_log $work/nginx-error.log;
events { worker_connections 8192; }
rtmp { server { listen 127.0.0.1:$port; chunk_size 4096; application live { live on; } } }
CONF
  nginx -c "$work/nginx.conf" -p "$work" -e "$work/nginx-error.log" 2>/dev/null &
  echo $! >"$work/nginx.pid"
  wait_port "$port"
  ffmpeg -v error -nostdin -re -stream_loop -1 -i "$work/media/bench.mp4" -c copy -f flv \
    "rtmp://127.0.0.1:$port/live/bench" &
  echo $! >"$work/ffmpeg.pid"
  sleep 2
  local master worker
  master=$(cat "$work/nginx.pid")
  worker=$(pgrep -P "$master" | head -1)
  split_sample "$master,$worker" "$1" "$seconds" nginx
  "$client" --url "rtmp://127.0.0.1:$port/live/bench" --clients "$1" --threads "$(loops "$1")" \
    --warmup "$warmup" --seconds "$seconds" \
    --server-pid "$master,$worker" || true
  stop_pid ffmpeg
  stop_pid nginx
}

echo "{\"load_average\":\"$(cut -d' ' -f1-3 /proc/loadavg)\"}"
for n in $counts; do
  for server in $servers; do
    line=$("run_$server" "$n"); port=$((port + 20))
    split_splice "$server" "$n" "$server" "$line"
    if [ -n "$baseline" ] && [ "$server" != nginx ]; then
      line=$("run_$server" "$n" "$baseline"); port=$((port + 20))
      split_splice "$server-baseline" "$n" "$server" "$line"
    fi
  done
done
echo "{\"load_average\":\"$(cut -d' ' -f1-3 /proc/loadavg)\"}"
