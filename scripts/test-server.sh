#!/usr/bin/env bash
# Runs the viewer's tests (API answers against the contract, and the browser) against a real
# `vantrel serve` on the built-in sample world, started on a free loopback port and stopped after;
# then the foreign-surface test against a server of the folder tests/tools/foreign_surface_world
# writes (a surface named by a DID of another type); then the explorer's tests on a large world
# (scripts/test-explorer.sh, within a time limit of its own).
#   VANTREL_PRESET=release scripts/test-server.sh   (default: the asan build)
#   VANTREL_TEST_TOOLS=build-asan/tests   the folder of the test tools (foreign_surface_world,
#                                         make_world) when another build has them
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/serve-background.sh

preset="${VANTREL_PRESET:-asan}"
cmake --preset "$preset" >/dev/null
tools="${VANTREL_TEST_TOOLS:-}"
if [ -n "$tools" ]; then
  cmake --build --preset "$preset" -j "$(nproc)" --target vantrel
else
  cmake --build --preset "$preset" -j "$(nproc)" --target vantrel foreign_surface_world
  tools="build-$preset/tests"
fi
folder=$(mktemp -d)
trap 'stop_server; rm -rf "$folder"' EXIT
start_server "build-$preset/apps/vantrel"
echo "test-server: vantrel serve at $SERVER_URL"
VANTREL_VIEWER_URL="$SERVER_URL" bash scripts/test-viewer.sh
stop_server

"$tools/foreign_surface_world" "$folder/world"
start_server "build-$preset/apps/vantrel" --source "$folder/world"
echo "test-server: vantrel serve --source (foreign surface) at $SERVER_URL"
VANTREL_FOREIGN_SURFACE_URL="$SERVER_URL" node --test tests/viewer/foreign_surface.test.mjs
stop_server

# The explorer on a large world: at most 8 minutes (about 2 on an idle machine), then it is stopped
# (with what it started) and fails the run.
timeout --kill-after=30 480 bash scripts/test-explorer.sh
