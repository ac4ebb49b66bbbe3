# Shell helpers the fan-out scripts source.

# wait_port PORT [PID [LOG]]: until something listens on 127.0.0.1:PORT
# (20 s at most). With PID, a server that ends before it listens (a port
# another program holds, a bad option) is said at once, with LOG's last lines.
wait_port() {
  for _ in $(seq 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    if [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null; then
      echo "server $2 ended before it listened on port $1" >&2
      [ -n "${3:-}" ] && tail -n 5 "$3" >&2
      return 1
    fi
    sleep 0.1
  done
  return 1
}

# run_host BINARY ARGS... &: a flumen-host build with its own libraries, in
# the background only (it execs, so $! is the host's own pid). The binary's
# run path names the build folder it was linked in, so a copied older build
# would otherwise load whatever that folder holds now; a lib folder beside
# the binary's bin folder comes first.
run_host() {
  local bin=$1; shift
  local lib
  lib=$(cd "$(dirname "$bin")/.." && pwd)/lib
  if [ -d "$lib" ]; then
    LD_LIBRARY_PATH="$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" exec "$bin" "$@"
  fi
  exec "$bin" "$@"
}
