#!/usr/bin/env bash
# `vantrel export --all` on one worker against one worker per processor, whole commands timed
# in turn (A B A B ...), on a record folder made from the sample world with every model record
# copied COPIES times under new DIDs (so the batch is long enough to time). Prints each run's
# wall seconds, the pairwise ratios and their median, and checks that both write identical files.
#   COPIES=20 RUNS=5 scripts/bench-export.sh
set -euo pipefail
cd "$(dirname "$0")/.."

copies="${COPIES:-20}"
runs="${RUNS:-5}"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vantrel >/dev/null
bin="$PWD/build-release/apps/vantrel"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" sample --out "$work/world" >/dev/null
portal="$work/world/eor/portal"
# A model record starts with its own DID (little-endian); a copy gets DID + c * 0x10000.
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
for f in "$portal"/01*.bin "$portal"/02*.bin; do
  did=$((0x$(basename "$f" .bin)))
  for c in $(seq 1 "$copies"); do
    new=$((did + c * 0x10000))
    { le32 "$new"; tail -c +5 "$f"; } >"$portal/$(printf %08X "$new").bin"
  done
done
models=$("$bin" --source "$work/world" models | grep -o '"did"' | wc -l)
echo "bench-export: $models models; $(nproc) processors; $(uptime)"

time_run() {  # prints wall seconds of one export into folder $2 with --jobs $1 (0: default)
  rm -rf "$2"
  local jobs=()
  [ "$1" != 0 ] && jobs=(--jobs "$1")
  /usr/bin/time -f %e -o "$work/t" "$bin" --source "$work/world" export --all -o "$2" "${jobs[@]}" >/dev/null 2>&1
  cat "$work/t"
}

ratios=()
time_run 1 "$work/one" >/dev/null  # warm-up: file cache
for r in $(seq 1 "$runs"); do
  one=$(time_run 1 "$work/one")
  all=$(time_run 0 "$work/all")
  ratio=$(awk -v a="$one" -v b="$all" 'BEGIN { printf "%.2f", a / b }')
  ratios+=("$ratio")
  echo "bench-export: run $r: --jobs 1 ${one}s, one per processor ${all}s, speed-up ${ratio}x"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "bench-export: median speed-up ${median}x"
if diff -r "$work/one" "$work/all" >/dev/null; then
  echo "bench-export: files identical ($(find "$work/one" -name '*.glb' | wc -l) files)"
else
  echo "bench-export: files differ" >&2
  exit 1
fi
