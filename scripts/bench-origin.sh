#!/usr/bin/env bash
# Vantrel as an origin against nginx serving the very same bytes as static files, in one run on
# one machine, loopback only:
#  1. `vantrel serve` (release build) on the sample world; every URL of a mix of sample-world
#     answers (the model list, the landblock, each model's keyframes, parts and cycles, the
#     lights, surfaces as JSON or PNG, glTF exports, the viewer's files and three.js) is fetched
#     once, which warms its cache, and its body is written under a folder that nginx serves
#     (`nginx -c CONF` with `daemon off;`, everything in a temporary folder).
#  2. wrk runs the mix (one URL after the other) against each server in turn, A B A B ..., with
#     one connection and with 32; each pair gives a ratio Vantrel / nginx of requests per second.
#  3. The cache-full runs: a fresh `vantrel serve --cache-mb MB` for each MB of CACHE_MB takes a
#     load of distinct surface variants (each palette overlay is another answer) far above its
#     cache bound while its resident memory is sampled: it should stay within the bound plus a
#     constant that does not grow with the bound.
#  4. The static site: `vantrel site` of SITE_SOURCE (default the sample world) served by nginx with
#     scripts/nginx-site.conf against `vantrel serve` of the same world, on a sample of SITE_URLS
#     (default 300) of the site's answers, each server asked by its own URL for the same bytes
#     (the API URL, the hashed file): first one pass over the sample on each (the server cold),
#     then the wrk runs with the server warm.
# Prints the medians, every pair, `uptime` before and after, and the RSS figures.
#   SECONDS_PER_RUN=5 ROUNDS=3 CACHE_MB="0 16 64" scripts/bench-origin.sh
#   SECTIONS="site" SITE_SOURCE=/path/to/world SITE_DIR=/path/to/its/site scripts/bench-origin.sh
# (SECTIONS: any of "origin site cache", default all, cache with origin, whose model list it uses;
# SITE_DIR: a site already written for SITE_SOURCE, else one is written in the temporary folder.)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/serve-background.sh
source scripts/serve-site.sh

seconds="${SECONDS_PER_RUN:-5}"
rounds="${ROUNDS:-3}"
cache_mb="${CACHE_MB:-0 16 64}"
sections=" ${SECTIONS:-origin site cache} "
site_source="${SITE_SOURCE:-}"
site_urls="${SITE_URLS:-300}"
for tool in nginx wrk curl; do
  command -v "$tool" >/dev/null || { echo "bench-origin: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vantrel >/dev/null
npm ci --no-audit --no-fund >/dev/null
bin=build-release/apps/vantrel

work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers may run as another user
nginx_pid=""
cleanup() {
  stop_server
  stop_site_nginx
  if [ -n "$nginx_pid" ]; then kill -TERM "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { node -e "const s = require('net').createServer(); s.listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); });"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

median_of() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rate() {  # rate URL CONNECTIONS MIX: requests per second of one wrk run on the mix
  local threads=$(( $2 < 2 ? 1 : 2 ))
  wrk -t"$threads" -c"$2" -d"${seconds}s" -s "$3" "$1" | awk '/^Requests\/sec:/ {print $2}'
}
# compare_load LABEL VANTREL_URL VANTREL_MIX NGINX_URL NGINX_MIX: wrk on each in turn, A B A B ...,
# ROUNDS pairs with 1 connection and with 32, each pair's ratio and the median ratio, with uptime.
compare_load() {
  local label=$1 c r v n ratio ratios
  echo "bench-origin: uptime before: $(uptime)"
  for c in 1 32; do
    ratios=()
    for r in $(seq 1 "$rounds"); do
      v=$(rate "$2" "$c" "$3")
      n=$(rate "$4" "$c" "$5")
      ratio=$(awk -v a="$v" -v b="$n" 'BEGIN { printf "%.2f", a / b }')
      ratios+=("$ratio")
      echo "bench-origin: $label$c connection(s), round $r: vantrel $v req/s, nginx $n req/s, ratio $ratio"
    done
    echo "bench-origin: $label$c connection(s): median ratio vantrel / nginx $(printf '%s\n' "${ratios[@]}" | median_of)"
  done
  echo "bench-origin: uptime after: $(uptime)"
}
# paths_lua FILE PATH...: a wrk script asking for the paths one after the other.
paths_lua() {
  local file=$1
  shift
  {
    echo "local paths = {"
    for p in "$@"; do echo "  \"$p\","; done
    echo "}"
    echo "local i = 0"
    echo "request = function() i = i % #paths + 1; return wrk.format(\"GET\", paths[i]) end"
  } >"$file"
}

if [[ $sections == *" origin "* ]]; then
start_server "$bin"
echo "bench-origin: vantrel serve at $SERVER_URL (pid $SERVER_PID); $(nproc) processors"

# --- the mix -------------------------------------------------------------------------------------
hex() { printf '0x%08X' "$1"; }
list=$(curl -sf "$SERVER_URL/api/models")
mapfile -t models < <(grep -o '"did":[0-9]*,"kind":"[a-z]*"' <<<"$list" | sed 's/"did":\([0-9]*\),"kind":"\([a-z]*\)"/\1 \2/')
mapfile -t surfaces < <(sed 's/.*"surfaces":\[\([0-9,]*\)\].*/\1/' <<<"$list" | tr ',' '\n')
paths=(/api/models /api/landblock /viewer/index.html /viewer/main.js /viewer/style.css /viewer/gltf_model.js
       /node_modules/three/build/three.module.js)
for m in "${models[@]}"; do
  did=$(hex "${m% *}")
  paths+=("/api/keyframes/$did" "/api/parts/$did")
  if [ "${m#* }" = setup ]; then paths+=("/api/lights/$did" "/api/cycles/$did" "/api/export/$did.glb"); fi
done
# A surface as JSON or as PNG, not both: nginx cannot serve a path that is a file and a folder.
for s in "${surfaces[@]:0:8}"; do paths+=("/api/surface/$(hex "$s")"); done
for s in "${surfaces[@]:8:8}"; do paths+=("/api/surface/$(hex "$s")/pixels.png"); done

root="$work/static"
kept=()
bytes=0
for p in "${paths[@]}"; do
  file="$root$p"
  mkdir -p "$(dirname "$file")"
  code=$(curl -s -o "$file" -w '%{http_code}' "$SERVER_URL$p")
  if [ "$code" = 200 ]; then
    kept+=("$p")
    bytes=$((bytes + $(stat -c %s "$file")))
  else
    rm -f "$file"
  fi
done
echo "bench-origin: ${#kept[@]} URLs, $((bytes / 1024)) KiB in all (mean $((bytes / ${#kept[@]} / 1024)) KiB)"
[ "${#kept[@]}" -ge 20 ] || { echo "bench-origin: fewer than 20 URLs answer" >&2; exit 1; }
{
  echo "local paths = {"
  for p in "${kept[@]}"; do echo "  \"$p\","; done
  echo "}"
  echo "local i = 0"
  echo "request = function() i = i % #paths + 1; return wrk.format(\"GET\", paths[i]) end"
} >"$work/mix.lua"

# --- nginx on the same bytes ---------------------------------------------------------------------
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  open_file_cache max=1000;
  default_type application/json;
  types { text/html html; text/javascript js; text/css css; image/png png; model/gltf-binary glb; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $root;
  }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/api/models" && break
  sleep 0.1
done
nginx_url="http://127.0.0.1:$nginx_port"
for p in "${kept[@]}"; do
  cmp -s <(curl -s "$SERVER_URL$p") <(curl -s "$nginx_url$p") || { echo "bench-origin: $p differs" >&2; exit 1; }
done
echo "bench-origin: nginx at $nginx_url serves the same bytes (pid $nginx_pid, worker_processes auto)"

# --- the load ------------------------------------------------------------------------------------
compare_load "" "$SERVER_URL" "$work/mix.lua" "$nginx_url" "$work/mix.lua"
nginx_rss=0
for pid in $(pgrep -P "$nginx_pid") "$nginx_pid"; do nginx_rss=$((nginx_rss + $(rss_kib "$pid"))); done
echo "bench-origin: RSS after the load: vantrel $(rss_kib "$SERVER_PID") KiB, nginx (all processes) $nginx_rss KiB"
stop_server

kill -TERM "$nginx_pid" 2>/dev/null || true
wait "$nginx_pid" 2>/dev/null || true
nginx_pid=""
fi

# --- the static site against vantrel serve ------------------------------------------------------
if [[ $sections == *" site "* ]]; then
source_args=()
[ -n "$site_source" ] && source_args=(--source "$site_source")
site_dir="${SITE_DIR:-}"
if [ -z "$site_dir" ]; then
  site_dir="$work/site"
  "$bin" "${source_args[@]}" site --out "$site_dir" 2>"$work/site.log"
fi
# A sample of the site's answers (every k-th of the 200s, by URL): its API URL and its file.
python3 - "$site_dir" "$site_urls" >"$work/site-sample.txt" <<'PY'
import json, re, sys
root, wanted = sys.argv[1], int(sys.argv[2])
page = open(f"{root}/index.html").read()
site = json.load(open(f"{root}/" + re.search(r'name="vantrel-site" content="([^"]*)"', page).group(1)))
entries = {}
for bucket in site["buckets"]:
    entries.update(json.load(open(f"{root}/{bucket}")))
ok = sorted((url, f) for url, f in entries.items() if isinstance(f, str))
step = max(1, len(ok) // wanted)
for url, f in ok[::step][:wanted]:
    print(url, "/" + f)
PY
mapfile -t api_paths < <(cut -d' ' -f1 "$work/site-sample.txt")
mapfile -t file_paths < <(cut -d' ' -f2 "$work/site-sample.txt")
chmod -R a+rX "$site_dir"
start_site_nginx "$site_dir"
start_server "$bin" "${source_args[@]}"
# One pass over the sample on each, one request after the other: the server computes every answer
# (cold), nginx reads files.
pass_seconds() {  # pass_seconds BASE PATH...: one curl, one connection kept alive
  local base=$1 t0
  shift
  for p in "$@"; do printf 'url = "%s%s"\noutput = "/dev/null"\n' "$base" "$p"; done >"$work/pass.curl"
  t0=$(date +%s%N)
  curl -s -K "$work/pass.curl"
  awk -v ns="$(($(date +%s%N) - t0))" 'BEGIN { printf "%.1f", ns / 1e9 }'
}
echo "bench-origin: first pass over the sample, one request at a time ($(uptime)):" \
  "vantrel serve (cold) $(pass_seconds "$SERVER_URL" "${api_paths[@]}") s," \
  "nginx site $(pass_seconds "$SITE_URL" "${file_paths[@]}") s"
bytes=0
for i in "${!api_paths[@]}"; do
  cmp -s <(curl -s "$SERVER_URL${api_paths[$i]}") <(curl -s "$SITE_URL${file_paths[$i]}") ||
    { echo "bench-origin: ${api_paths[$i]} differs from its site file ${file_paths[$i]}" >&2; exit 1; }
  bytes=$((bytes + $(stat -c %s "$site_dir${file_paths[$i]}")))
done
echo "bench-origin: site of ${site_source:-the sample world}: ${#api_paths[@]} answers, $((bytes / 1024)) KiB" \
  "(mean $((bytes / ${#api_paths[@]} / 1024)) KiB), the same bytes from vantrel serve (warm) and nginx"
paths_lua "$work/site-api.lua" "${api_paths[@]}"
paths_lua "$work/site-files.lua" "${file_paths[@]}"
compare_load "site, " "$SERVER_URL" "$work/site-api.lua" "$SITE_URL" "$work/site-files.lua"
stop_server
stop_site_nginx
fi

# --- the cache-full run --------------------------------------------------------------------------
if [[ $sections == *" cache "* ]]; then
# Every surface under every overlay of palette 0x0400A001 from each offset: thousands of distinct
# answers, far more bytes than any bound below.
{
  echo "local paths = {}"
  for s in "${surfaces[@]}"; do
    echo "for off = 0, 255 do paths[#paths + 1] = \"/api/surface/$(hex "$s")?overlay=0x0400A001:\" .. off .. \":8\" end"
  done
  echo "local i = 0"
  echo "request = function() i = i % #paths + 1; return wrk.format(\"GET\", paths[i]) end"
} >"$work/variants.lua"
for mb in $cache_mb; do
  start_server "$bin" --cache-mb "$mb"
  base_rss=$(rss_kib "$SERVER_PID")
  max_rss=$base_rss
  wrk -t2 -c32 -d"$((seconds * 3))s" -s "$work/variants.lua" "$SERVER_URL" >"$work/variants.out" &
  wrk_pid=$!
  while kill -0 "$wrk_pid" 2>/dev/null; do
    now=$(rss_kib "$SERVER_PID")
    [ "$now" -gt "$max_rss" ] && max_rss=$now
    sleep 0.2
  done
  wait "$wrk_pid"
  sleep 1  # the server hands freed pages back four times a second
  metrics=$(curl -sf "$SERVER_URL/api/metrics")
  field() { grep -o "\"$1\":[0-9]*" <<<"$metrics" | cut -d: -f2; }
  echo "bench-origin: --cache-mb $mb under 32 connections of distinct surfaces:" \
    "$(awk '/^Requests\/sec:/ {print $2}' "$work/variants.out") req/s, $(field computations_started) computations," \
    "$(field cache_evictions) evictions, answers held $(( $(field cache_bytes) / 1024 )) KiB"
  echo "bench-origin: --cache-mb $mb: RSS at start ${base_rss} KiB, peak ${max_rss} KiB (+$((max_rss - base_rss)))," \
    "after $(rss_kib "$SERVER_PID") KiB (+$(( $(rss_kib "$SERVER_PID") - base_rss ))); bound $((mb * 1024)) KiB"
  stop_server
done
fi
