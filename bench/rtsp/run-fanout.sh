#!/bin/bash
# RTSP fan-out benchmark: one live 4 Mbit/s H.264 channel played by N
# interleaved-TCP clients (our load client, in processes of its own: one per
# FANOUT_CLIENTS_PER_PROCESS clients, their windows started together), served by
# flumen-host, by the floor (a minimal server of ours, rtsp_floor_server: one
# non-blocking send per frame and client, and the same through io_uring,
# from as many threads as flumen-host sends a frame from at that N) and
# right after them at the same N by gst-rtsp-server serving
# the same stream live (a feeder process plays the same file, looped, as RTP
# over UDP into the reference server's udpsrc, as a camera's stream would
# arrive). Prints one JSON line per server and N, then a comparison line:
# cpu_s_per_gb is the server's CPU per gigabyte delivered; for the reference
# the fan-out cost is its cost above its one-client cost (its depayloader,
# parser and payloader are not fan-out work), and ours is given both ways.
#
#   bench/rtsp/run-fanout.sh BUILD_DIR [N...]     (default N: 100 500 1000)
#   FANOUT_SECONDS=20 FANOUT_WARMUP=3             measuring window, warm-up
#   FANOUT_REFERENCE=0                            no gst-rtsp-server
#   FANOUT_FLOOR=0                                no floor servers
#   FANOUT_BASELINE=/path/to/flumen-host          also an older build, same N, same run
#                                                 (its ../lib, when there, is loaded, not the run path's)
#   FANOUT_PASSES=3                               the whole series again, then medians over the passes
#   FANOUT_PORT=N                                 first TCP port (default: random)
#   FANOUT_SPLIT=1                                also the user/system split from perf's samples
#   FANOUT_CLIENTS_PER_PROCESS=500                clients per load-client process
#
# The load client's user and system figures come from /proc, where the
# kernel charges each whole scheduler tick (4 ms here) to the mode it finds
# the process in. A server that wakes once per frame (40 ms, ten ticks) meets
# the tick at the same point of its work frame after frame, so the split
# swings between nearly all user and nearly all system from one run to the
# next; only the total is exact. FANOUT_SPLIT=1 samples each server with
# perf (cpu-clock, about 1 kHz, timed from the thread's own run) over most
# of the window and prints a "split" line after the server's: the sampled
# user share, and the total's user and system parts at that share.
#
# The load clients' own CPU in the window is in every line: load_processes,
# load_cpu_s (all of them), load_busiest (the busiest process's CPU per
# second of window: near 1.0 it may not keep up, and the frames it misses
# would be counted against the server).
set -eu
build=$(cd "${1:?build folder}" && pwd)
shift
counts=${*:-100 500 1000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/flumen-fanout.XXXXXX)
trap 'kill $(cat "$work"/*.pid 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
client="$build/bin/rtsp_load_client"
warmup=${FANOUT_WARMUP:-3}
seconds=${FANOUT_SECONDS:-20}
reference=${FANOUT_REFERENCE:-1}
floor=${FANOUT_FLOOR:-1}
baseline=${FANOUT_BASELINE:-}
passes=${FANOUT_PASSES:-1}
split=${FANOUT_SPLIT:-0}
per_process=${FANOUT_CLIENTS_PER_PROCESS:-500}
python=/usr/bin/python3
if ! $python -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null; then reference=0; fi

# 60 s of 720p at 25 fps, 4 Mbit/s, a key frame a second, no B-frames (as a
# camera sends).
mkdir -p "$work/media"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 60 -c:v libx264 -preset veryfast \
  -bf 0 -b:v 4M -maxrate 4M -bufsize 1M -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p -an \
  "$work/media/bench.mp4"
# The floor servers play the same pictures as an elementary stream.
ffmpeg -v error -y -i "$work/media/bench.mp4" -c copy -bsf:v h264_mp4toannexb -f h264 "$work/media/bench.h264"

# shellcheck source=../common/wait-port.sh
source "$(dirname "$0")/../common/wait-port.sh"

# Our server: the sample host with one channel playing the clip, no login.
cat >"$work/device.json" <<EOF
{"Channels": [{"Name": "bench", "Streams": ["bench.mp4"]}]}
EOF
# Ports from a random base (FANOUT_PORT to choose): another run of this
# script on the same machine must not answer for ours. The base stays below
# the kernel's ephemeral range (32768 up): a port some outgoing connection
# holds there cannot be listened on, and the server would end at start.
port=${FANOUT_PORT:-$((20000 + RANDOM % 12000))}
udp=$((port + 200))

# N clients of URL against the server SERVER_PID, in as many load-client
# processes as N needs; their lines are summed into one (the server's CPU
# is the mean of what each measured over its window, the windows starting
# together within a pump's 20 ms).
load() { # URL N SECONDS SERVER_PID -> JSON line
  local procs=$((($2 + per_process - 1) / per_process)) first=0 k share
  rm -f "$work"/load.*
  for k in $(seq 0 $((procs - 1))); do
    share=$((($2 - first) / (procs - k)))
    "$client" --url "$1" --clients "$share" --first-index "$first" --warmup "$warmup" --seconds "$3" \
      --server-pid "$4" --ready-file "$work/load.$k.ready" >"$work/load.$k.json" 2>"$work/load.$k.err" &
    echo $! >"$work/load.$k.pid"
    first=$((first + share))
  done
  for k in $(seq 0 $((procs - 1))); do
    while [ ! -f "$work/load.$k.ready" ] && kill -0 "$(cat "$work/load.$k.pid")" 2>/dev/null; do sleep 0.2; done
  done
  for k in $(seq 0 $((procs - 1))); do touch "$work/load.$k.ready.go"; done
  for k in $(seq 0 $((procs - 1))); do
    wait "$(cat "$work/load.$k.pid")" 2>/dev/null || true
    rm -f "$work/load.$k.pid"
  done
  cat "$work"/load.*.err >&2 2>/dev/null || true
  $python - "$work"/load.*.json <<'EOF'
import json, sys
parts = []
for name in sys.argv[1:]:
    try:
        parts.append(json.loads(open(name).read()))
    except ValueError:
        pass
if not parts:
    print("{}")
    sys.exit()
out = {k: sum(p[k] for p in parts) for k in ("clients", "started", "alive", "bytes", "seq_gaps", "ts_holes")}
window = sum(p["window_s"] for p in parts) / len(parts)
cpu = sum(p["server_cpu_s"] for p in parts) / len(parts)
user = sum(p["server_user_s"] for p in parts) / len(parts)
gb = out["bytes"] / 1e9
rss = max(p["server_rss_kb"] for p in parts)
before = min(p["server_rss_kb_before"] for p in parts)
out.update({"window_s": round(window, 2), "mbit_s": round(sum(p["mbit_s"] for p in parts), 1),
            "min_frames": min(p["min_frames"] for p in parts),
            "max_frames": max(p["max_frames"] for p in parts), "server_cpu_s": round(cpu, 3),
            "server_user_s": round(user, 3), "cpu_s_per_gb": round(cpu / gb, 3) if gb else 0.0,
            "user_s_per_gb": round(user / gb, 3) if gb else 0.0, "server_rss_kb_before": before,
            "server_rss_kb": rss, "rss_kb_per_client": round((rss - before) / out["clients"], 1),
            "load_processes": len(parts), "load_cpu_s": round(sum(p["client_cpu_s"] for p in parts), 3),
            "load_user_s": round(sum(p["client_user_s"] for p in parts), 3),
            "load_busiest": round(max(p["client_cpu_s"] for p in parts) / window, 2) if window else None})
print(json.dumps(out, separators=(",", ":")))
EOF
}

# Each server gets a port of its own (a new number per run: no waiting for
# the old one's connections to time out). Called in $(...), so the caller
# moves the port on.
# shellcheck source=../common/cpu-split.sh
source "$(dirname "$0")/../common/cpu-split.sh"
split_init

# split_line SERVER N TAG LINE: the sampled split of that server's run.
split_line() {
  local share
  share=$(split_share "$2" "$3")
  [ -n "$share" ] || return 0
  $python - "$1" "$2" "$share" "$4" <<'EOF'
import json, sys
server, n, user, line = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), json.loads(sys.argv[4])
total = line["cpu_s_per_gb"]
print(json.dumps({"split": server, "clients": n, "sampled_user_share": round(user, 3),
                  "user_s_per_gb": round(total * user, 3), "system_s_per_gb": round(total * (1 - user), 3)}))
EOF
}

run_flumen() { # N SECONDS [BINARY] -> JSON line of the load client
  run_host "${3:-$build/bin/flumen-host}" --media "$work/media" --config "$work/config-$1" --device "$work/device.json" \
    --rtsp-auth none --rtsp-port $port >"$work/host-$1.log" 2>&1 &
  echo $! >"$work/host.pid"
  wait_port $port "$(cat "$work/host.pid")" "$work/host-$1.log"
  split_sample "$(cat "$work/host.pid")" "$1" "$2" flumen
  load "rtsp://127.0.0.1:$port/cam/realmonitor?channel=1&subtype=0" "$1" "$2" "$(cat "$work/host.pid")"
  kill "$(cat "$work/host.pid")"; wait "$(cat "$work/host.pid")" 2>/dev/null || true
  rm -f "$work/host.pid"
}

run_floor() { # N SECONDS [--uring] -> JSON line of the load client
  # as many sender threads as flumen-host takes for N viewers of a frame:
  # one a 1000, at most 8 and half the cores
  local threads=$((($1 + 999) / 1000)) most=$(($(nproc) / 2))
  [ "$most" -le 8 ] || most=8
  [ "$most" -ge 1 ] || most=1
  [ "$threads" -le "$most" ] || threads=$most
  "$build/bin/rtsp_floor_server" --port $port --h264 "$work/media/bench.h264" --threads $threads ${3:-} \
    >"$work/floor-$1.log" 2>&1 &
  echo $! >"$work/floor.pid"
  wait_port $port "$(cat "$work/floor.pid")" "$work/floor-$1.log"
  split_sample "$(cat "$work/floor.pid")" "$1" "$2" floor
  load "rtsp://127.0.0.1:$port/floor" "$1" "$2" "$(cat "$work/floor.pid")"
  kill "$(cat "$work/floor.pid")"; wait "$(cat "$work/floor.pid")" 2>/dev/null || true
  rm -f "$work/floor.pid"
}

run_reference() { # N SECONDS -> JSON line of the load client
  $python "$here/reference_server.py" live $udp $port >"$work/ref-$1.log" 2>&1 &
  echo $! >"$work/ref.pid"
  wait_port $port
  load "rtsp://127.0.0.1:$port/bench" "$1" "$2" "$(cat "$work/ref.pid")"
  kill "$(cat "$work/ref.pid")"; wait "$(cat "$work/ref.pid")" 2>/dev/null || true
  rm -f "$work/ref.pid"
}

# cost above the one-client cost: extra CPU per extra gigabyte
above() { # ONE_CLIENT_LINE LINE
  $python - "$1" "$2" <<'EOF'
import json, sys
a, b = (json.loads(x) for x in sys.argv[1:3])
extra_cpu = b["server_cpu_s"] - a["server_cpu_s"] * b["window_s"] / a["window_s"]
extra_gb = (b["bytes"] - a["bytes"] * b["window_s"] / a["window_s"]) / 1e9
print(round(extra_cpu / extra_gb, 3) if extra_gb > 0 else "null")
EOF
}

if [ "$reference" = 1 ]; then
  $python "$here/reference_server.py" feed "$work/media/bench.mp4" $udp >"$work/feed.log" 2>&1 &
  echo $! >"$work/feed.pid"
  sleep 1
fi

# emit LINE: print a server's line (or its split) and keep it for the medians.
emit() {
  [ -n "$1" ] || return 0
  echo "$1"
  echo "$1" >>"$work/series"
}

echo "{\"load_average\":\"$(cut -d' ' -f1-3 /proc/loadavg)\"}"
for pass in $(seq "$passes"); do
flumen_one=$(run_flumen 1 "$seconds"); port=$((port + 1))
emit "{\"server\":\"flumen\",${flumen_one#\{}"
if [ "$reference" = 1 ]; then
  reference_one=$(run_reference 1 "$seconds"); port=$((port + 1))
  emit "{\"server\":\"reference\",${reference_one#\{}"
fi
for n in $counts; do
  ours=$(run_flumen "$n" "$seconds"); port=$((port + 1))
  emit "{\"server\":\"flumen\",${ours#\{}"
  emit "$(split_line flumen "$n" flumen "$ours")"
  if [ -n "$baseline" ]; then
    before=$(run_flumen "$n" "$seconds" "$baseline"); port=$((port + 1))
    emit "{\"server\":\"flumen-baseline\",${before#\{}"
    emit "$(split_line flumen-baseline "$n" flumen "$before")"
  fi
  if [ "$floor" = 1 ]; then
    plain=$(run_floor "$n" "$seconds"); port=$((port + 1))
    emit "{\"server\":\"floor\",${plain#\{}"
    emit "$(split_line floor "$n" floor "$plain")"
    if "$build/bin/rtsp_floor_server" --uring --probe 2>/dev/null; then
      ring=$(run_floor "$n" "$seconds" --uring); port=$((port + 1))
      emit "{\"server\":\"floor-uring\",${ring#\{}"
      emit "$(split_line floor-uring "$n" floor "$ring")"
    fi
  fi
  ours_above=$(above "$flumen_one" "$ours")
  ours_total=$($python -c 'import json,sys; print(json.loads(sys.argv[1])["cpu_s_per_gb"])' "$ours")
  if [ "$reference" = 1 ]; then
    theirs=$(run_reference "$n" "$seconds"); port=$((port + 1))
    emit "{\"server\":\"reference\",${theirs#\{}"
    theirs_above=$(above "$reference_one" "$theirs")
    $python - "$n" "$ours_total" "$ours_above" "$theirs_above" <<'EOF'
import json, sys
n, ours, ours_above, theirs = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
theirs = None if theirs == "null" else float(theirs)
print(json.dumps({"clients": int(n), "flumen_cpu_s_per_gb": ours,
                  "flumen_above_one_client": None if ours_above == "null" else float(ours_above),
                  "reference_above_one_client": theirs,
                  "flumen_to_reference": round(ours / theirs, 2) if theirs else None}))
EOF
  else
    echo "{\"clients\":$n,\"flumen_cpu_s_per_gb\":$ours_total,\"flumen_above_one_client\":$ours_above}"
  fi
done

done
echo "{\"load_average\":\"$(cut -d' ' -f1-3 /proc/loadavg)\"}"

# Over several passes, a "median" line for each server and N: its CPU and
# sampled user per GB, and its ratio to the io_uring floor of the same pass
# (each pass's servers run one after the other, so a ratio taken within a
# pass sees the same machine; the floors themselves move from pass to pass).
if [ "$passes" -gt 1 ]; then
  $python - "$work/series" <<'EOF'
import json, statistics, sys
runs, seen = [], {}
for line in open(sys.argv[1]):
    try:
        d = json.loads(line)
    except ValueError:
        continue  # a run whose load client failed
    if "split" in d:
        if runs and runs[-1]["server"] == d["split"] and runs[-1]["clients"] == d["clients"]:
            runs[-1]["user"] = d["user_s_per_gb"]
        continue
    if "cpu_s_per_gb" not in d:
        continue
    key = (d["server"], d["clients"])
    seen[key] = seen.get(key, 0) + 1
    runs.append({"server": d["server"], "clients": d["clients"], "pass": seen[key],
                 "total": d["cpu_s_per_gb"], "user": None})
floor = {(r["clients"], r["pass"]): r["total"] for r in runs if r["server"] == "floor-uring"}
order = []
for r in runs:
    if (r["server"], r["clients"]) not in order:
        order.append((r["server"], r["clients"]))
for server, n in order:
    mine = [r for r in runs if r["server"] == server and r["clients"] == n]
    users = [r["user"] for r in mine if r["user"] is not None]
    ratios = [r["total"] / floor[(n, r["pass"])] for r in mine if floor.get((n, r["pass"]))]
    print(json.dumps({"median": server, "clients": n, "passes": len(mine),
                      "cpu_s_per_gb": round(statistics.median(r["total"] for r in mine), 3),
                      "user_s_per_gb": round(statistics.median(users), 3) if users else None,
                      "to_floor_uring": round(statistics.median(ratios), 2) if ratios else None}))
EOF
fi

# Start-up: DESCRIBE to the first key frame's first packet, and PLAY to its
# last, median of 100 connections, on an idle host and while 20 other
# viewers play the channel (and the same for the baseline build).
startup() { # BINARY VIEWERS LABEL -> JSON line
  run_host "$1" --media "$work/media" --config "$work/config-startup-$3-$2" --device "$work/device.json" \
    --rtsp-auth none --rtsp-port $port >"$work/host-startup-$3-$2.log" 2>&1 &
  echo $! >"$work/host.pid"
  wait_port $port "$(cat "$work/host.pid")" "$work/host-startup-$3-$2.log"
  if [ "$2" -gt 0 ]; then
    "$client" --url "rtsp://127.0.0.1:$port/cam/realmonitor?channel=1&subtype=0" --clients "$2" --warmup 0 \
      --seconds 3600 >/dev/null 2>&1 &
    echo $! >"$work/viewers.pid"
    sleep 2
  fi
  printf '{"server":"%s","viewers":%d,' "$3" "$2"
  "$client" --url "rtsp://127.0.0.1:$port/cam/realmonitor?channel=1&subtype=0" --startup 100 | sed 's/^{//' || true
  for f in viewers host; do
    if [ -f "$work/$f.pid" ]; then kill "$(cat "$work/$f.pid")" 2>/dev/null || true; wait "$(cat "$work/$f.pid")" 2>/dev/null || true; fi
    rm -f "$work/$f.pid"
  done
}
for viewers in 0 20; do
  startup "$build/bin/flumen-host" $viewers flumen; port=$((port + 1))
  if [ -n "$baseline" ]; then
    startup "$baseline" $viewers flumen-baseline; port=$((port + 1))
  fi
done
