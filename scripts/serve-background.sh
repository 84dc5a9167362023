# Sourced by the server scripts: starts `vantrel serve` on a free port of 127.0.0.1 in the
# background and sets SERVER_URL and SERVER_PID; the caller's EXIT trap calls stop_server.
#   start_server BINARY [ARGS...]
start_server() {
  local bin="$1"
  shift
  SERVER_LOG=$(mktemp)
  "$bin" serve --host 127.0.0.1 --port 0 "$@" >"$SERVER_LOG" 2>&1 &
  SERVER_PID=$!
  SERVER_URL=$(wait_for_url "$SERVER_LOG" "$SERVER_PID") || {
    echo "vantrel serve did not start:" >&2
    cat "$SERVER_LOG" >&2
    return 1
  }
}

# Prints the address a `vantrel serve` started with LOG as its output announces, without the
# trailing slash, once it appears (up to 30 s); fails when PID ends first or it never appears.
#   wait_for_url LOG PID
wait_for_url() {
  local url=""
  for _ in $(seq 1 300); do
    url=$(grep -so 'http://[^ ]*' "$1" | head -n 1 || true)
    [ -n "$url" ] && break
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$url" ] || return 1
  echo "${url%/}"
}

stop_server() {
  if [ -n "${SERVER_PID:-}" ]; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
  fi
  [ -n "${SERVER_LOG:-}" ] && rm -f "$SERVER_LOG"
}
