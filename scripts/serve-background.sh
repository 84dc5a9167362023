# Sourced by the server scripts: starts `vantrel serve` on a free port of 127.0.0.1 in the
# background and sets SERVER_URL and SERVER_PID; the caller's EXIT trap calls stop_server.
#   start_server BINARY [ARGS...]
start_server() {
  local bin="$1"
  shift
  SERVER_LOG=$(mktemp)
  "$bin" serve --host 127.0.0.1 --port 0 "$@" >"$SERVER_LOG" 2>&1 &
  SERVER_PID=$!
  SERVER_URL=""
  for _ in $(seq 1 300); do
    SERVER_URL=$(grep -o 'http://[^ ]*' "$SERVER_LOG" | head -n 1 || true)
    [ -n "$SERVER_URL" ] && break
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$SERVER_URL" ]; then
    echo "vantrel serve did not start:" >&2
    cat "$SERVER_LOG" >&2
    return 1
  fi
  SERVER_URL="${SERVER_URL%/}"
}

stop_server() {
  if [ -n "${SERVER_PID:-}" ]; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
  fi
  [ -n "${SERVER_LOG:-}" ] && rm -f "$SERVER_LOG"
}
