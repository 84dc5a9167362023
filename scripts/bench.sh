#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program (or those named).
#   scripts/bench.sh [NAME_bench ...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh bench
cmake --preset release -DVANTREL_BUILD_BENCH=ON >/dev/null
cmake --build --preset release -j "$(nproc)"
# png_bench's photographic textures (a synthetic texture stands in when this fails).
bash scripts/fetch-bench-textures.sh || true
benches=("$@")
if [ "${#benches[@]}" -eq 0 ]; then
  for f in bench/*_bench.cpp; do benches+=("$(basename "$f" .cpp)"); done
fi
for b in "${benches[@]}"; do
  "build-release/bench/$b" --benchmark_min_time=0.2
done
