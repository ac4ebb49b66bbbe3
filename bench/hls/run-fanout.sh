#!/bin/bash
# HLS fan-out benchmark: one live 4 Mbit/s H.264 channel followed by N
# player-like clients (our load client, in its own process: each follows the
# live playlist and fetches every new segment once, on one kept-alive
# connection), served by flumen-host and, right after it at the same N, by
# Debian's nginx (sendfile, keep-alive, no access log, one worker) serving
# the live HLS that ffmpeg's hls muxer writes from the same clip played in
# real time. Prints one JSON line per server and N: cpu_s_per_gb is the
# server process's CPU per gigabyte delivered in the window (ours: the whole
# process, source and muxing included; nginx: master and worker, ffmpeg not
# counted), rss_kb_per_client its resident memory growth per client,
# playlist_head_ms and segment_head_ms the time from a request to its reply's
# whole head (median, 99th percentile, most), playlist_arrival_ms and
# segment_arrival_ms the same to the socket's receive stamp of the reply's
# first bytes (without the load client's own queueing).
#
#   bench/hls/run-fanout.sh BUILD_DIR [N...]      (default N: 100 500 1000)
#   FANOUT_SECONDS=20 FANOUT_WARMUP=6             measuring window, warm-up
#   FANOUT_BASELINE=/path/to/flumen-host          also an older build, same N, right after ours
#                                                 (its ../lib, when there, is loaded, not the run path's)
#   FANOUT_SPLIT=1                                also the user/system split from perf's samples
#
# FANOUT_SPLIT=1 adds sampled_user_share and the total's sampled user and
# system parts (sampled_user_s_per_gb, sampled_system_s_per_gb) to each
# server's line: /proc's own split of a server that wakes once a frame is
# phase-locked to the kernel's tick and flips between runs.
set -eu
build=$(cd "${1:?build folder}" && pwd)
shift
counts=${*:-100 500 1000}
work=$(mktemp -d /tmp/flumen-hls-fanout.XXXXXX)
chmod 755 "$work" # nginx workers run as another user when started by root
trap 'kill $(cat "$work"/*.pid 2>/dev/null) 2>/dev/null || true; wait; rm -rf "$work"' EXIT INT TERM
client="$build/bin/hls_load_client"
warmup=${FANOUT_WARMUP:-6}
seconds=${FANOUT_SECONDS:-20}
baseline=${FANOUT_BASELINE:-}
split=${FANOUT_SPLIT:-0}
python=/usr/bin/python3
# shellcheck source=../common/wait-port.sh
source "$(dirname "$0")/../common/wait-port.sh"
# shellcheck source=../common/cpu-split.sh
source "$(dirname "$0")/../common/cpu-split.sh"
split_init

# 60 s of 720p at 25 fps, 4 Mbit/s, a key frame a second, with AAC audio.
mkdir -p "$work/media"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 60 -c:v libx264 -preset veryfast -bf 0 -b:v 4M -maxrate 4M -bufsize 1M -g 25 -keyint_min 25 \
  -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 96k "$work/media/bench.mp4"

wait_url() {
  for _ in $(seq 200); do
    if curl -sf -o /dev/null "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

cat >"$work/device.json" <<EOF
{"Channels": [{"Name": "bench", "Streams": ["bench.mp4"]}]}
EOF
port=18754

run_flumen() { # N [HOST BINARY] -> JSON line of the load client
  run_host "${2:-$build/bin/flumen-host}" --media "$work/media" --config "$work/config-$1" --device "$work/device.json" \
    --rtsp-auth none --rtsp-port $((port + 10)) --rtsps-port $((port + 11)) --hls-auth none \
    --hls-port $port --hls-tls-port $((port + 2)) >"$work/host-$1.log" 2>&1 &
  echo $! >"$work/host.pid"
  local url="http://127.0.0.1:$port/live/ch1_0.m3u8"
  wait_url "$url"
  split_sample "$(cat "$work/host.pid")" "$1" "$seconds" flumen
  "$client" --url "$url" --clients "$1" --warmup "$warmup" --seconds "$seconds" \
    --server-pid "$(cat "$work/host.pid")" || true
  kill "$(cat "$work/host.pid")"; wait "$(cat "$work/host.pid")" 2>/dev/null || true
  rm -f "$work/host.pid"
}

# ffmpeg's hls muxer writes the live playlist and segments nginx serves.
mkdir -p "$work/hls" "$work/nginx-tmp"
ffmpeg -v error -nostdin -re -stream_loop -1 -i "$work/media/bench.mp4" -c copy -f hls -hls_time 2 \
  -hls_list_size 3 -hls_flags delete_segments "$work/hls/live.m3u8" &
echo $! >"$work/ffmpeg.pid"

run_nginx() { # N -> JSON line of the load client
  cat >"$work/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx.run;
error_log $work/nginx-error.log;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx-tmp/body;
  proxy_temp_path $work/nginx-tmp/proxy;
  fastcgi_temp_path $work/nginx-tmp/fastcgi;
  uwsgi_temp_path $work/nginx-tmp/uwsgi;
  scgi_temp_path $work/nginx-tmp/scgi;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  server { listen 127.0.0.1:$port; root $work/hls; }
}
EOF
  nginx -c "$work/nginx.conf" -p "$work" -e "$work/nginx-error.log" 2>/dev/null &
  echo $! >"$work/nginx.pid"
  local url="http://127.0.0.1:$port/live.m3u8"
  wait_url "$url"
  local master worker
  master=$(cat "$work/nginx.pid")
  worker=$(pgrep -P "$master" | head -1)
  split_sample "$master,$worker" "$1" "$seconds" nginx
  "$client" --url "$url" --clients "$1" --warmup "$warmup" --seconds "$seconds" --server-pid "$master,$worker" || true
  kill "$master"; wait "$master" 2>/dev/null || true
  rm -f "$work/nginx.pid"
}

sleep 4 # the muxer's first segments
echo "{\"load_average\":\"$(cut -d' ' -f1-3 /proc/loadavg)\"}"
for n in $counts; do
  ours=$(run_flumen "$n"); port=$((port + 20))
  split_splice flumen "$n" flumen "$ours"
  if [ -n "$baseline" ]; then
    before=$(run_flumen "$n" "$baseline"); port=$((port + 20))
    split_splice flumen-baseline "$n" flumen "$before"
  fi
  theirs=$(run_nginx "$n"); port=$((port + 20))
  split_splice nginx "$n" nginx "$theirs"
done
