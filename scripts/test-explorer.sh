#!/usr/bin/env bash
# The explorer's browser tests (tests/viewer/explorer.test.mjs) on a large world made here: the
# world maker (tests/tools/make_world) writes VANTREL_EXPLORER_MODELS models (default 3,000, with
# their meshes 4,344 in the list, and 750 surfaces) from the few small assets
# tests/viewer/world_assets.mjs writes, with surfaces of at most 128 pixels a side; nothing is
# downloaded. Then a `vantrel serve` of it on a free loopback port, stopped after.
#   VANTREL_PRESET=release scripts/test-explorer.sh   (default: the asan build)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/serve-background.sh

preset="${VANTREL_PRESET:-asan}"
models="${VANTREL_EXPLORER_MODELS:-3000}"
cmake --preset "$preset" >/dev/null
# VANTREL_TEST_TOOLS: the folder of the test tools (make_world) when another build has them.
tools="${VANTREL_TEST_TOOLS:-}"
if [ -n "$tools" ]; then
  cmake --build --preset "$preset" -j "$(nproc)" --target vantrel
else
  cmake --build --preset "$preset" -j "$(nproc)" --target vantrel make_world
  tools="build-$preset/tests"
fi
[ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund
mkdir -p build-viewer-artifacts
folder=$(mktemp -d)
trap 'stop_server; rm -rf "$folder"' EXIT
node tests/viewer/world_assets.mjs "$folder/assets"
start=$(date +%s)
"$tools/make_world" --out "$folder/world" --textures "$folder/assets/textures" \
  --meshes "$folder/assets/meshes" --models "$models" --max-side 128 >/dev/null
echo "test-explorer: $models models written in $(($(date +%s) - start)) s"
start_server "build-$preset/apps/vantrel" --source "$folder/world"
echo "test-explorer: vantrel serve --source (a world of $models models) at $SERVER_URL"
VANTREL_EXPLORER_URL="$SERVER_URL" node --test tests/viewer/explorer.test.mjs
