#!/usr/bin/env bash
# The test command: installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test (unit tests and the fuzz harnesses' seed corpora),
# then runs each libFuzzer harness briefly on its seed corpus.
#   scripts/test.sh              all of it
#   FUZZ_SECONDS=0 scripts/test.sh   skip the libFuzzer smoke run
# (the default smoke run is 5 seconds a harness)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
bash scripts/check-install.sh

# The browser viewer in headless Chromium (and, once the tools exist, their end-to-end tests).
bash scripts/test-viewer.sh
# The same tests against a real `vantrel serve` on the built-in sample world.
bash scripts/test-server.sh
# The tool end to end: every sample model exported to glTF and validated.
bash scripts/test-tools.sh
# Three servers behind HAProxy: one computation for the cluster, and a killed instance is survived.
bash scripts/test-cluster.sh

if [ "${FUZZ_SECONDS:-5}" != "0" ]; then
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-5}"
fi
