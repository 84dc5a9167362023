#!/usr/bin/env bash
# Several `vantrel serve` instances behind HAProxy. HAProxy hashes each request's path onto one
# instance (`balance uri` with `hash-type consistent`), so identical requests always meet on the
# same instance and its de-duplication and response cache hold for the whole cluster; health
# checks (GET /api/metrics every second) take a stopped instance out, and a request that finds
# its instance gone is retried on another. Runs in the foreground; Ctrl-C (or SIGTERM) stops
# HAProxy and every instance it started.
#
#   scripts/cluster.sh [-n N] [--host ADDR] [--port PORT] [--source DIR] [-- SERVE_ARGS...]
#       N instances (default 3) on free loopback ports, serving the record folder DIR (default:
#       the built-in sample world), HAProxy on ADDR:PORT (default 127.0.0.1:8080); SERVE_ARGS go
#       to every `vantrel serve` (e.g. --cache-mb 512).
#   scripts/cluster.sh --backend HOST:PORT [--backend HOST:PORT ...] [--host ADDR] [--port PORT]
#       HAProxy alone, in front of instances already running elsewhere (one per machine).
#   --print-config   print the HAProxy configuration instead of running it (with --backend).
#
# It prints "Cluster front on http://ADDR:PORT/ (Ctrl-C to stop)" and, for each instance it
# started, "instance K: http://127.0.0.1:P (pid X)". VANTREL_BIN names the tool (default: the
# release build, built if needed).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/serve-background.sh  # wait_for_url

count=3
host=127.0.0.1
port=8080
backends=()
source_args=()
serve_args=()
print_config=0
while [ $# -gt 0 ]; do
  case "$1" in
    -n) count="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    --port) port="$2"; shift 2 ;;
    --backend) backends+=("$2"); shift 2 ;;
    --source) source_args=(--source "$2"); shift 2 ;;
    --print-config) print_config=1; shift ;;
    --) shift; serve_args=("$@"); break ;;
    *) echo "cluster: unknown argument '$1' (see the comment at the top of $0)" >&2; exit 2 ;;
  esac
done
if [ "$print_config" = 1 ] && [ "${#backends[@]}" -eq 0 ]; then
  echo "cluster: --print-config needs the back ends (--backend HOST:PORT ...)" >&2
  exit 2
fi

# The HAProxy configuration for the back ends "HOST:PORT" given as arguments.
haproxy_config() {
  cat <<EOF
global
  maxconn 4096

defaults
  mode http
  option http-keep-alive
  timeout connect 2s
  timeout client 60s
  # An uncached export or surface may take a while on a large source.
  timeout server 300s
  timeout http-keep-alive 10s
  # A request whose instance refuses the connection or drops it goes to another one.
  retries 3
  option redispatch 1
  retry-on conn-failure empty-response

frontend vantrel
  bind ${host}:${port}
  default_backend instances

backend instances
  # One path, one instance: identical requests share that instance's computation and cache.
  balance uri
  hash-type consistent
  option httpchk GET /api/metrics
  http-check expect status 200
  # Every connection to an instance comes from HAProxy's one address: stay below the instance's
  # per-client connection cap (64) and let HAProxy queue the rest.
  default-server check inter 1s fall 2 rise 2 maxconn 60
EOF
  local i=1
  for b in "$@"; do
    echo "  server instance${i} ${b}"
    i=$((i + 1))
  done
}

if [ "$print_config" = 1 ]; then
  haproxy_config "${backends[@]}"
  exit 0
fi
command -v haproxy >/dev/null || { echo "cluster: haproxy is not installed (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
haproxy_pid=""
stop_all() {
  trap - INT TERM EXIT
  [ -n "$haproxy_pid" ] && kill -TERM "$haproxy_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}" $haproxy_pid; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "${#backends[@]}" -eq 0 ]; then
  bin="${VANTREL_BIN:-}"
  if [ -z "$bin" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j "$(nproc)" --target vantrel >&2
    bin=build-release/apps/vantrel
  fi
  for k in $(seq 1 "$count"); do
    "$bin" "${source_args[@]}" serve --host 127.0.0.1 --port 0 "${serve_args[@]}" >"$work/instance$k.log" 2>&1 &
    pids+=($!)
  done
  for k in $(seq 1 "$count"); do
    url=$(wait_for_url "$work/instance$k.log" "${pids[$((k - 1))]}") || {
      echo "cluster: instance $k did not start:" >&2
      cat "$work/instance$k.log" >&2
      exit 1
    }
    backends+=("${url#http://}")
    echo "instance $k: $url (pid ${pids[$((k - 1))]})"
  done
fi

haproxy_config "${backends[@]}" >"$work/haproxy.cfg"
haproxy -f "$work/haproxy.cfg" -db &
haproxy_pid=$!
# Up once the front answers (HAProxy checks its configuration before it binds).
front_host="$host"
[[ "$host" == *:* ]] && front_host="[$host]"
for _ in $(seq 1 100); do
  if ! kill -0 "$haproxy_pid" 2>/dev/null; then
    echo "cluster: haproxy did not start" >&2
    exit 1
  fi
  (exec 3<>"/dev/tcp/${host/0.0.0.0/127.0.0.1}/$port") 2>/dev/null && break
  sleep 0.1
done
echo "Cluster front on http://${front_host}:${port}/ (${#backends[@]} instances; Ctrl-C to stop)"
wait "$haproxy_pid" || true
haproxy_pid=""
echo "cluster: haproxy stopped" >&2
exit 1
