#!/usr/bin/env bash
# A bounded load on `vantrel serve` over loopback: ROUNDS rounds of COUNT mixed requests (node,
# CONCURRENCY keep-alive connections), each of which must complete with every answer correct; the
# server's resident memory is printed after each round (it should stay flat). Then a short wrk run
# on one model's keyframes for the throughput figure. Loopback only; bounded in count and time.
#   ROUNDS=5 COUNT=5000 CONCURRENCY=32 WRK_SECONDS=5 scripts/load-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/serve-background.sh

rounds="${ROUNDS:-5}"
count="${COUNT:-5000}"
concurrency="${CONCURRENCY:-32}"
wrk_seconds="${WRK_SECONDS:-5}"

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vantrel
trap stop_server EXIT
start_server build-release/apps/vantrel
echo "load-test: vantrel serve at $SERVER_URL (pid $SERVER_PID)"

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$SERVER_PID/status"; }
echo "load-test: RSS before: $(rss_kib) KiB"
for round in $(seq 1 "$rounds"); do
  result=$(timeout 300 node scripts/load_client.mjs "$SERVER_URL" "$count" "$concurrency")
  echo "load-test: round $round: $result; RSS $(rss_kib) KiB"
done
echo "load-test: metrics: $(node -e "fetch('$SERVER_URL/api/metrics').then(r => r.text()).then(console.log)")"

if command -v wrk >/dev/null; then
  target=$(node -e "
    fetch('$SERVER_URL/api/models').then(r => r.json()).then(async (l) => {
      const m = l.models.find((x) => x.kind === 'setup') ?? l.models[0];
      const path = '/api/keyframes/0x' + m.did.toString(16).toUpperCase().padStart(8, '0');
      const r = await fetch('$SERVER_URL' + path);
      console.log(r.status === 200 ? path : '/api/models');
    })")
  echo "load-test: wrk -t2 -c$concurrency -d${wrk_seconds}s $target"
  timeout $((wrk_seconds + 30)) wrk -t2 -c"$concurrency" -d"${wrk_seconds}s" "$SERVER_URL$target"
  echo "load-test: RSS after wrk: $(rss_kib) KiB"
fi
