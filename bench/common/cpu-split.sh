# shellcheck shell=bash
# The sampled user/system split the fan-out scripts share (FANOUT_SPLIT=1).
#
# /proc's user and system seconds come from tick accounting: the kernel
# charges each whole 4 ms tick to the mode it finds the process in, and a
# server that wakes once a frame (every 40 ms, ten ticks) meets the tick at
# the same point of its work frame after frame, so the split flips between
# nearly all user and nearly all system from one run to the next; only the
# total is exact. perf's cpu-clock samples (about 1 kHz, timed from each
# thread's own running, so no phase lock) give the user share, and the
# total is cut at that share.
#
# The sourcing script sets work (its scratch folder), warmup and python
# before calling these, and split (0 or 1; split_init checks for perf).

split_init() {
  if [ "${split:-0}" = 1 ] && ! command -v perf >/dev/null; then
    echo "FANOUT_SPLIT=1 needs perf" >&2
    split=0
  fi
}

# split_sample PIDS N SECONDS TAG: perf over PIDS (a comma list: a server
# of several processes counts as one) in the background, from the end of
# the warm-up (leaving the clients 3 s to connect) to before the window's
# end. Call it in the run's own shell just before the load client starts.
split_sample() {
  if [ "${split:-0}" = 1 ] && [ "$3" -gt 6 ]; then
    (sleep $((${warmup%.*} + 3)); perf record -q -e cpu-clock -F 997 -o "$work/perf-$4-$2.data" -p "$1" -- sleep $(($3 - 4))) \
      >/dev/null 2>&1 &
    echo $! >"$work/perf.pid"
  fi
}

# split_share N TAG: the sampled user share (0 to 1) of the last
# split_sample, after its perf ends; nothing when there was none.
split_share() {
  [ -f "$work/perf.pid" ] || return 0
  # started in the run's own subshell: not ours to wait for
  while kill -0 "$(cat "$work/perf.pid")" 2>/dev/null; do sleep 0.2; done
  rm -f "$work/perf.pid"
  [ -f "$work/perf-$2-$1.data" ] || return 0
  perf report -i "$work/perf-$2-$1.data" --stdio --no-children -g none --sort comm -F overhead_us 2>/dev/null |
    awk '/^ *[0-9.]+%/ { sub("%", "", $1); u += $1 } END { if (NR) printf "%.4f", u / 100 }'
  rm -f "$work/perf-$2-$1.data"
}

# split_fields SHARE LINE: the JSON members of the total's sampled user and
# system parts (LINE is the load client's line, with cpu_s_per_gb).
split_fields() {
  $python - "$1" "$2" <<'EOF'
import json, sys
try:
    user, total = float(sys.argv[1]), float(json.loads(sys.argv[2])["cpu_s_per_gb"])
except (ValueError, KeyError, TypeError):
    sys.exit(0)  # no window figures (the load client failed): nothing to cut
print(json.dumps({"sampled_user_share": round(user, 3), "sampled_user_s_per_gb": round(total * user, 3),
                  "sampled_system_s_per_gb": round(total * (1 - user), 3)}, separators=(",", ":"))[1:-1])
EOF
}

# split_splice SERVER N TAG LINE: the server's JSON line, with the sampled
# parts beside /proc's figures when there was a sample.
split_splice() {
  local share
  share=$(split_share "$2" "$3")
  local fields=
  [ -n "$share" ] && fields=$(split_fields "$share" "$4")
  if [ -n "$fields" ]; then
    echo "{\"server\":\"$1\",${4#\{}" | sed "s/}\$/,$fields}/"
  else
    echo "{\"server\":\"$1\",${4#\{}"
  fi
}
