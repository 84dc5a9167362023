#!/usr/bin/env bash
# Hostile records against the tool and the server: small inputs that name large amounts of work
# (a huge block image without data, huge images with their data, one mesh drawn by 100,000 parts,
# sparse files of hundreds of megabytes named again and again, a model of a million triangles, a
# keyframe track of 6,000 parts x 1,597 frames), a FIFO named like a record, and landblock files
# that lead out of the folder or hold no landblock. Each must end quickly in
# its answer or a clear refusal; every run prints its peak RSS and time (/usr/bin/time).
#   scripts/test-hostile.sh [BUILD_DIR]          the tool and the record writer of BUILD_DIR
#                                                (default build-asan, which the test command builds)
#   HOSTILE_FULL=1 scripts/test-hostile.sh ...   also the answers that are allowed but large
#                                                (a million triangles as JSON, under the default
#                                                --max-result-mb)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/serve-background.sh

build="${1:-build-asan}"
vantrel="$build/apps/vantrel"
writer="$build/tests/hostile_records"
for f in "$vantrel" "$writer"; do
  [ -x "$f" ] || { echo "test-hostile: $f is missing (build it first)" >&2; exit 1; }
done

work=$(mktemp -d)
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
world="$work/world"
"$writer" "$world"
portal="$world/eor/portal"
# Large records as sparse files: a valid record, then zeros that no reader looks at.
truncate -s 250000000 "$portal/01000302.bin"
truncate -s 200000000 "$portal/01000303.bin" "$portal/01000304.bin" "$portal/04000305.bin"
# The large textures' data is zeros: hand their blocks back (they stay the same files).
fallocate --dig-holes "$portal/06000601.bin" "$portal/06000602.bin" 2>/dev/null || true
mkfifo "$portal/01000D05.bin"
ln -s "$world-outside/landblock/22220000.json" "$world/landblock/22220000.json"
echo '{not json' >"$world/landblock/00000001.json"

failures=0
fail() {
  echo "test-hostile: FAIL: $*" >&2
  failures=$((failures + 1))
}

# run NAME STATUS TEXT ARGS...: `vantrel --source WORLD ARGS...` must end within 60 s with exit
# status STATUS and TEXT in its standard error (or output, for status 0; TEXT may be empty).
run() {
  local name="$1" want_status="$2" text="$3"
  shift 3
  local status=0
  /usr/bin/time -f '%M %e' -o "$work/time" timeout 60 "$vantrel" --source "$world" "$@" \
    >"$work/out" 2>"$work/err" || status=$?
  # The last line: time says "Command exited with non-zero status N" before it.
  read -r rss_kb seconds < <(tail -n 1 "$work/time") || true
  printf 'test-hostile: %-44s status %s, peak RSS %6.1f MB, %5.2f s\n' "$name" "$status" \
    "$(awk -v k="${rss_kb:-0}" 'BEGIN { print k / 1024 }')" "${seconds:-0}"
  [ "$status" -eq "$want_status" ] || fail "$name: status $status, expected $want_status: $(head -c 400 "$work/err")"
  if [ -n "$text" ] && ! grep -qF -- "$text" "$work/err" "$work/out"; then
    fail "$name: expected '$text' in: $(head -c 400 "$work/err")"
  fi
}

# 1. A 65-byte chain naming a 16384 x 16384 DXT1 image without data: refused before allocation.
run "surface of a 16384^2 DXT1 without data" 1 \
  "block data too short: a 16384 x 16384 image needs 16777216 blocks, its 0 data bytes hold 0" \
  surface 0x08000101

# 2. A FIFO named like a record: an error at once, never a wait for a writer.
run "tris of a FIFO named like a record" 1 "is not a regular file" tris 0x01000D05

# 3. Repeated names: each distinct mesh and palette read once, the bytes of one operation bounded.
run "100,000 parts naming one 500 KB mesh" 0 '"surface_did"' tris 0x02000301
run "100 parts naming a sparse 250 MB mesh" 0 '"surface_did"' tris 0x02000302
run "two sparse 200 MB meshes (fetch budget)" 1 "fetch budget of 268435456 bytes spent" tris 0x02000303
overlays=()
for _ in $(seq 64); do overlays+=(--overlay 0x04000305:0:1); done
run "64 overlays naming a sparse 200 MB palette" 0 '"pixels"' surface 0x08000305 "${overlays[@]}"
run "65 overlays" 1 "65 overlays, more than the 64 a request may carry" \
  surface 0x08000305 "${overlays[@]}" --overlay 0x04000305:0:1

# 4. A million triangles from 18 KB of records: refused before the answer is built when it
# passes --max-result-mb.
for command in tris parts keyframes; do
  run "$command of 1M triangles, --max-result-mb 32" 1 "more than the 33554432 allowed (--max-result-mb)" \
    "$command" 0x02000401 --max-result-mb 32
done
run "export of 1M triangles, --max-result-mb 32" 1 "more than the 33554432 allowed (--max-result-mb)" \
  export 0x02000401 -o "$work/fan.glb" --max-result-mb 32
[ ! -e "$work/fan.glb" ] || fail "a refused export wrote its file"
if [ "${HOSTILE_FULL:-0}" = 1 ]; then
  run "tris of 1M triangles (allowed)" 0 '"tris"' tris 0x02000401
  run "export of 1M triangles (allowed)" 0 '"bytes"' export 0x02000401 -o "$work/fan.glb"
fi

# 5. Images whose pixels and maps together pass the output bound, refused before any of them is
# allocated (the record is read, and the texture holds its data).
run "surface of a 16384^2 DXT1 with half its blocks" 1 "RGBA output too large" surface 0x08000601
run "surface of a 16383^2 Grey8" 1 "RGBA output too large" surface 0x08000602

# 6. 6,000 parts and 1,597 empty frames from 31 KB of records: a keyframe track sure to pass
# --max-result-mb is refused before it is built.
run "keyframes of 6,000 parts x 1,597 frames, --max-result-mb 64" 1 \
  "the answer would be at least 134148000 bytes, more than the 67108864 allowed (--max-result-mb)" \
  keyframes 0x02000701 --max-result-mb 64

# 7. Landblock files: one leads out of the folder, one holds no landblock; both are left out with
# a warning and the rest still answers, in the tool and in the server.
run "landblock with a link out and a bad file" 0 "leads outside" landblock
grep -qF "not valid JSON" "$work/err" || fail "landblock: no warning for the bad file"
grep -qF '"id":305397760' "$work/out" || fail "landblock: the good file is missing: $(head -c 200 "$work/out")"

# The server on the same folder (with --max-result-mb 64): it starts, answers the FIFO and the
# huge image at once (two of
# each at the same time, so both workers would be held were they to block), keeps answering, and
# stops on SIGTERM.
start_server "$vantrel" --source "$world" --max-result-mb 64
grep -qF "leads outside" "$SERVER_LOG" || fail "serve: no warning for the landblock link"
start=$(date +%s.%N)
pids=()
for target in parts/0x01000D05 parts/0x01000D05 surface/0x08000101 surface/0x08000101; do
  curl -s -o "$work/answer-${#pids[@]}" -w '%{http_code}\n' --max-time 20 "$SERVER_URL/api/$target" \
    >"$work/code-${#pids[@]}" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
for i in 0 1 2 3; do
  [ "$(cat "$work/code-$i")" = 422 ] || fail "serve: answer $i was $(cat "$work/code-$i"): $(cat "$work/answer-$i")"
done
code=$(curl -s -o "$work/landblock.json" -w '%{http_code}' --max-time 10 "$SERVER_URL/api/landblock")
[ "$code" = 200 ] && grep -qF '"id":305397760' "$work/landblock.json" || fail "serve: /api/landblock gave $code"
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$SERVER_URL/api/surface/0x08000305?$(printf 'overlay=0x04000305:0:1&%.0s' $(seq 65))")
[ "$code" = 422 ] || fail "serve: 65 overlays gave $code"
# Spellings of one answer share its key, and a refusal is kept: the huge image is computed (and
# refused) once for four requests.
metric() { curl -s --max-time 10 "$SERVER_URL/api/metrics" | grep -o "\"$1\":[0-9]*" | cut -d: -f2; }
started_before=$(metric computations_started)
for query in "" "?palette=0" "?overlay=0x04000305:9:0" "?palette=0&overlay=0x04000305:0:0"; do
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 20 "$SERVER_URL/api/surface/0x08000601$query")
  [ "$code" = 422 ] || fail "serve: surface 0x08000601$query gave $code"
done
computed=$(($(metric computations_started) - started_before))
[ "$computed" -eq 1 ] || fail "serve: four spellings of one refused answer made $computed computations"
echo "test-hostile: serve: four spellings of the 16384^2 image: $computed computation, $(metric refusal_hits) kept refusals used"
hwm_kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$SERVER_PID/status" 2>/dev/null || echo 0)
printf 'test-hostile: %-44s server peak RSS %6.1f MB, %5.2f s\n' "serve: 2 FIFO + 2 huge-image requests, more" \
  "$(awk -v k="${hwm_kb:-0}" 'BEGIN { print k / 1024 }')" \
  "$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')"
kill -TERM "$SERVER_PID"
for _ in $(seq 50); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$SERVER_PID" 2>/dev/null; then fail "serve: still running 5 s after SIGTERM"; fi
stop_server

if [ "$failures" -ne 0 ]; then
  echo "test-hostile: $failures failures" >&2
  exit 1
fi
echo "test-hostile: PASS"
