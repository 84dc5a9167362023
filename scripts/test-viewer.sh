#!/usr/bin/env bash
# Runs the viewer's browser tests in headless Chromium: against the mock API server that the tests
# start themselves, or against a running `vantrel serve` when VANTREL_VIEWER_URL is set
# (e.g. VANTREL_VIEWER_URL=http://127.0.0.1:8080). Screenshots land in build-viewer-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

chromium="${VANTREL_CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
  echo "test-viewer: no Chromium at $chromium (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

npm ci --no-audit --no-fund
mkdir -p build-viewer-artifacts
exec node --test tests/viewer/
