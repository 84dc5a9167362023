#!/usr/bin/env bash
# Builds a record folder at an archive's scale from real, freely licensed assets taken from
# Debian packages at build time (never committed): the surfaces from colobot-common-textures'
# PNG images (DXT1, DXT3, DXT5, P8 with a palette, R8G8B8 and A8R8G8B8, 64 to 1024 pixels a side),
# the models from the OFF meshes of libcgal-demo's data, cut into multi-part models with
# placements, motion tables, animations, lights and landblocks, and six broken records. The same
# seed and counts write the same records. Part of the bench profile, not of the test command.
#   scripts/make-world.sh --models N --out DIR [--seed S] [--surfaces M] [--jobs J]
# (default 20,000 models and N / 4 surfaces; DIR must not hold a world yet). DIR/make-world.json
# says what was written, and the broken records' DIDs.
set -euo pipefail
cd "$(dirname "$0")/.."

models=20000
out=""
seed=1
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --models) models="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --surfaces | --jobs) extra+=("$1" "$2"); shift 2 ;;
    *) echo "make-world: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
if [ -z "$out" ]; then
  echo "usage: scripts/make-world.sh --models N --out DIR [--seed S] [--surfaces M] [--jobs J]" >&2
  exit 2
fi
if [ -e "$out/eor/portal" ]; then
  echo "make-world: $out already holds a world; remove it or choose another folder" >&2
  exit 2
fi

scripts/install-deps.sh bench
assets="$PWD/build-release/world-assets"
scripts/fetch-bench-textures.sh build-release/bench-textures
scripts/fetch-deb.sh libcgal-demo "$assets/cgal" usr/share/doc/libcgal-dev/data.tar.gz
if [ ! -d "$assets/meshes" ]; then
  mkdir -p "$assets/meshes"
  tar -xzf "$assets/cgal/usr/share/doc/libcgal-dev/data.tar.gz" -C "$assets/meshes" --wildcards '*.off'
fi

[ -f build-release/CMakeCache.txt ] || cmake --preset release >/dev/null
nice cmake --build --preset release -j "$(nproc)" --target make_world >/dev/null

echo "make-world: $models models into $out (seed $seed); $(nproc) processors; $(uptime)"
start=$(date +%s.%N)
nice build-release/tests/make_world --out "$out" --textures build-release/bench-textures --meshes "$assets/meshes" \
  --models "$models" --seed "$seed" "${extra[@]}"
end=$(date +%s.%N)
echo "make-world: done in $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s; $(du -sh "$out" | cut -f1) in $(find "$out" -type f | wc -l) files; $(uptime)"
