#!/usr/bin/env bash
# The main job: installs what is missing, builds the optimised tool, exports every model of the
# built-in sample world to glTF (build-release/sample-export/*.glb) and serves the browser viewer
# on the sample world. Open the address it prints.
#   scripts/run.sh [--port N] [--host ADDR] [--source DIR]   (arguments go to `vantrel serve`)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vantrel
npm ci --no-audit --no-fund >/dev/null
build-release/apps/vantrel export --all -o build-release/sample-export
echo "glTF files of the sample world: build-release/sample-export/ (any glTF viewer opens them)"
exec build-release/apps/vantrel serve "$@"
