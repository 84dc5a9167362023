#!/usr/bin/env bash
# The test command: installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test (unit tests and the fuzz harnesses' seed corpora, the
# install check, the optimised tool built with warnings as errors, hostile clients against it, the
# viewer against a mock and a real server, the tool's exports, hostile records against the tool
# and the server, three servers behind HAProxy, the README's command lines), then runs each
# libFuzzer harness
# briefly on its seed corpus. The last line is the verdict: "test: PASS (N steps, M min)" or
# "test: FAIL at step K of N (what)".
#   scripts/test.sh              all of it
#   FUZZ_SECONDS=0 scripts/test.sh   skip the libFuzzer smoke run
# (the default smoke run is 5 seconds a harness)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
steps=("install packages|bash scripts/install-deps.sh test"
       "configure (asan)|cmake --preset asan"
       "build (asan)|cmake --build --preset asan -j $jobs"
       "unit tests|ctest --preset asan -j $jobs"
       "install check|bash scripts/check-install.sh"
       "release build without warnings|cmake --preset release-werror >/dev/null && cmake --build --preset release-werror -j $jobs --target vantrel"
       "hostile clients against vantrel serve|bash scripts/test-attacks.sh"
       "viewer against the mock server|bash scripts/test-viewer.sh"
       "viewer against vantrel serve|bash scripts/test-server.sh"
       "glTF exports of the tool|bash scripts/test-tools.sh"
       "hostile records|bash scripts/test-hostile.sh build-asan"
       "three servers behind HAProxy|bash scripts/test-cluster.sh"
       "README command lines|bash scripts/test-readme.sh")
if [ "${FUZZ_SECONDS:-5}" != "0" ]; then
  steps+=("libFuzzer smoke run|bash scripts/fuzz.sh ${FUZZ_SECONDS:-5}")
fi

start=$(date +%s)
step=0
what=""
verdict() {
  local status=$?
  local minutes
  minutes=$(awk -v s="$(($(date +%s) - start))" 'BEGIN { printf "%.1f", s / 60 }')
  if [ "$status" -eq 0 ]; then
    echo "test: PASS (${#steps[@]} steps, $minutes min)"
  else
    echo "test: FAIL at step $step of ${#steps[@]} ($what), after $minutes min"
  fi
}
trap verdict EXIT
for entry in "${steps[@]}"; do
  step=$((step + 1))
  what=${entry%%|*}
  echo "test: step $step of ${#steps[@]}: $what"
  step_start=$(date +%s)
  bash -c "${entry#*|}"
  echo "test: step $step done in $(($(date +%s) - step_start)) s"
done
