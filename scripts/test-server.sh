#!/usr/bin/env bash
# Runs the viewer's tests (API answers against the contract, and the browser) against a real
# `vantrel serve` on the built-in sample world, started on a free loopback port and stopped after.
#   VANTREL_PRESET=release scripts/test-server.sh   (default: the asan build)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/serve-background.sh

preset="${VANTREL_PRESET:-asan}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target vantrel
trap stop_server EXIT
start_server "build-$preset/apps/vantrel"
echo "test-server: vantrel serve at $SERVER_URL"

VANTREL_VIEWER_URL="$SERVER_URL" bash scripts/test-viewer.sh
