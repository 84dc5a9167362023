#!/usr/bin/env bash
# The main job: installs what building and serving need, builds the optimised tool, exports every
# model of the built-in sample world to glTF (build-release/sample-export/*.glb) and serves the
# browser viewer on the sample world, its surfaces labelled by the sample's override document.
# Open the address it prints.
#   scripts/run.sh [--port N] [--host ADDR] [--source DIR] [--overrides FILE]   (for `vantrel serve`)
set -euo pipefail
cd "$(dirname "$0")/.."
echo "run: the first run installs packages and builds the tool, a few minutes; later runs start in seconds"
bash scripts/install-deps.sh run
cmake --preset release -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF -DVANTREL_BUILD_FUZZ=OFF >/dev/null
cmake --build --preset release -j "$(nproc)" --target vantrel
npm ci --no-audit --no-fund >/dev/null

sample_overrides=(--overrides apps/sample_world/overrides.json)
build-release/apps/vantrel "${sample_overrides[@]}" export --all -o build-release/sample-export \
  >build-release/sample-export.json
echo "run: glTF files of the sample world in build-release/sample-export/ (any glTF viewer opens them)"
# The sample's overrides belong to the sample world: not to a folder of the user's, nor beside
# overrides of the user's own.
for arg in "$@"; do
  case "$arg" in --source | --source=* | --overrides | --overrides=*) sample_overrides=() ;; esac
done
exec build-release/apps/vantrel serve "${sample_overrides[@]}" "$@"
