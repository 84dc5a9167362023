#!/usr/bin/env bash
# End-to-end test of the vantrel tool: builds it (AddressSanitizer build), exports every model of
# the built-in sample world to glTF and checks each file with the Khronos glTF validator.
#   VANTREL_BIN=path/to/vantrel scripts/test-tools.sh   test another build of the tool
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${VANTREL_BIN:-}" ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$(nproc)" --target vantrel
  export VANTREL_BIN="$PWD/build-asan/apps/vantrel"
fi
npm ci --no-audit --no-fund
exec node --test tests/app/
