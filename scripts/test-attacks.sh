#!/usr/bin/env bash
# Hostile clients against `vantrel serve` on the built-in sample world, under a file limit of
# 1,024 (a common service default): a header of 250,000 empty fields, 1,100 slow connections,
# 2,000 distinct exports whose clients hang up, bodies under transfer codings other than chunked,
# idle connections churned from 11 addresses beside good clients. Then, against a server of the
# sample world with large answers (tests/tools/hostile_records --answers) and small bounds
# (--memory-mb 96, --cache-mb 16, 64 connections, 16 per address): 32 unread distinct 11 MB
# answers, 65 unread pipelines beside 40 good clients, a cheap request behind 12 heavy ones, a
# reader slower than 30 s of the answer. After each, a good client must be answered within a
# second and the server's RSS must come back to within twice its idle figure
# (scripts/attack_client.py). Then SIGTERM with computations in flight (one stuck on a record
# that is a FIFO, dozens queued) must end the server within 5 s.
#   VANTREL_BIN=path/to/vantrel scripts/test-attacks.sh   (default: the release build)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/serve-background.sh

if [ -z "${VANTREL_BIN:-}" ]; then
  cmake --preset release-werror >/dev/null
  cmake --build --preset release-werror -j "$(nproc)" --target vantrel hostile_records
  VANTREL_BIN="$PWD/build-release-werror/apps/vantrel"
fi
records="${HOSTILE_RECORDS:-$(dirname "$VANTREL_BIN")/../tests/hostile_records}"
work=$(mktemp -d)
client=""
cleanup() {
  [ -n "$client" ] && kill "$client" 2>/dev/null || true
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "test-attacks: FAIL: $*" >&2
  exit 1
}

# The server's soft file limit; the attacking clients raise their own.
ulimit -Sn 1024

start_server "$VANTREL_BIN"
echo "test-attacks: vantrel serve at $SERVER_URL (pid $SERVER_PID, file limit $(ulimit -Sn))"
python3 scripts/attack_client.py "$SERVER_URL" "$SERVER_PID" header-flood transfer-coding slowloris hang-up \
  idle-churn
stop_server

"$VANTREL_BIN" sample --out "$work/answers" >/dev/null
"$records" --answers "$work/answers"
start_server "$VANTREL_BIN" --source "$work/answers" --memory-mb 96 --cache-mb 16 --max-connections 64 \
  --max-connections-per-client 16
echo "test-attacks: vantrel serve --memory-mb 96 --cache-mb 16 --max-connections 64/16 at $SERVER_URL"
python3 scripts/attack_client.py "$SERVER_URL" "$SERVER_PID" unread-answers pipelined-unread queued-cheap slow-reader
stop_server

# Shutdown with work in flight: a record that is a FIFO holds a worker in a read that never ends
# (unless the source refuses it), the other requests queue behind.
"$VANTREL_BIN" sample --out "$work/world" >/dev/null
rm "$work/world/eor/portal/0200A004.bin"
mkfifo "$work/world/eor/portal/0200A004.bin"
start_server "$VANTREL_BIN" --source "$work/world"
python3 scripts/attack_client.py "$SERVER_URL" "$SERVER_PID" work /api/export/0x0200A004.glb \
  >"$work/work.log" 2>&1 &
client=$!
for _ in $(seq 1 100); do
  grep -q "in flight" "$work/work.log" && break
  sleep 0.1
done
grep -q "in flight" "$work/work.log" || fail "the requests were not sent: $(cat "$work/work.log")"
started=$(date +%s%N)
kill -TERM "$SERVER_PID"
for _ in $(seq 1 100); do
  kill -0 "$SERVER_PID" 2>/dev/null || break
  sleep 0.05
done
took_ms=$((($(date +%s%N) - started) / 1000000))
if kill -0 "$SERVER_PID" 2>/dev/null; then
  kill -KILL "$SERVER_PID"
  fail "vantrel serve still runs ${took_ms} ms after SIGTERM"
fi
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""
echo "test-attacks: SIGTERM with $(grep -o '[0-9]* requests in flight' "$work/work.log") ended the server in ${took_ms} ms"
[ "$took_ms" -le 5000 ] || fail "stopping took ${took_ms} ms"
echo "test-attacks: PASS"
