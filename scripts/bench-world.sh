#!/usr/bin/env bash
# The tool and the server on a large world made by scripts/make-world.sh (made first when it is
# not there): the server's start-up, memory, model list, index and per-operation answers
# (scripts/bench_world.py), the viewer's first view of a model in headless Chromium
# (scripts/bench_first_view.mjs), then `export --all` per model on worlds of several sizes. Every
# figure comes with the machine's load; the release build is used. Part of the bench profile.
#   scripts/bench-world.sh [--models N] [--export-sizes "1000 5000 20000"] [--sample-models K]
#                          [--sample-surfaces K] [--view-models K]
# Worlds are kept in build-release/world-N (several GB for 20,000 models): remove them when done.
set -euo pipefail
cd "$(dirname "$0")/.."

models=20000
sizes="1000 5000 20000"
sample_models=200
sample_surfaces=100
view_models=20
while [ $# -gt 0 ]; do
  case "$1" in
    --models) models="$2"; shift 2 ;;
    --export-sizes) sizes="$2"; shift 2 ;;
    --sample-models) sample_models="$2"; shift 2 ;;
    --sample-surfaces) sample_surfaces="$2"; shift 2 ;;
    --view-models) view_models="$2"; shift 2 ;;
    *) echo "bench-world: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh bench
[ -f build-release/CMakeCache.txt ] || cmake --preset release >/dev/null
nice cmake --build --preset release -j "$(nproc)" --target vantrel make_world >/dev/null
bin="$PWD/build-release/apps/vantrel"

world_of() {  # the folder of a world of $1 models, made when missing
  local dir="build-release/world-$1"
  [ -d "$dir/eor/portal" ] || scripts/make-world.sh --models "$1" --out "$dir" >&2
  echo "$dir"
}

world=$(world_of "$models")
echo "bench-world: $world: $(du -sh "$world/" | cut -f1) in $(find "$world/" -type f | wc -l) files; $(nproc) processors; $(uptime)"
python3 scripts/bench_world.py --bin "$bin" --world "$world" --models "$sample_models" --surfaces "$sample_surfaces"
echo "bench-world: $(uptime)"

# The viewer's first view of a model in headless Chromium, against a server of its own.
source scripts/serve-background.sh
npm ci --no-audit --no-fund >/dev/null
start_server "$bin" --source "$world"
timeout 900 node scripts/bench_first_view.mjs --url "$SERVER_URL" --models "$view_models"
stop_server
echo "bench-world: $(uptime)"

# export --all of every model, its files removed as they come (the figures are the tool's time;
# a 20,000-model world's files would fill tens of GB).
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for size in $sizes; do
  w=$(world_of "$size")
  count=$("$bin" --source "$w" models | grep -o '"did"' | wc -l)
  out="$scratch/out-$size"
  mkdir -p "$out"
  ( while sleep 2; do find "$out" -name '*.glb' -mmin -10 -size +0 -delete 2>/dev/null || true; done ) &
  sweeper=$!
  /usr/bin/time -f "%e %U %S %M" -o "$scratch/time" "$bin" --source "$w" export --all -o "$out" >"$scratch/summary.json" 2>"$scratch/err" || true
  kill "$sweeper" 2>/dev/null || true
  wait "$sweeper" 2>/dev/null || true
  read -r wall user sys peak < <(tail -n 1 "$scratch/time")  # after "Command exited with non-zero status 1"
  written=$(grep -o '"file"' "$scratch/summary.json" | wc -l)
  failed=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['failed']))" "$scratch/summary.json")
  bytes=$(python3 -c "import json,sys; print(sum(e['bytes'] for e in json.load(open(sys.argv[1]))['exported']))" "$scratch/summary.json")
  awk -v s="$size" -v n="$count" -v w="$wall" -v u="$user" -v y="$sys" -v p="$peak" -v k="$written" -v f="$failed" -v b="$bytes" 'BEGIN {
    printf "bench-world: export --all, %d-model world (%d models with meshes): %.1f s wall, %.2f ms per model (CPU %.2f ms), %d written (%.0f MB), %d failed, peak RSS %.0f MiB\n",
      s, n, w, 1000 * w / n, 1000 * (u + y) / n, k, b / 1e6, f, p / 1024 }'
  echo "bench-world: $(uptime)"
  rm -rf "$out"
done
