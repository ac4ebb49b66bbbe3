# Shell helpers the fan-out scripts source.

# wait_port PORT: until something listens on 127.0.0.1:PORT (20 s at most).
wait_port() {
  for _ in $(seq 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}
