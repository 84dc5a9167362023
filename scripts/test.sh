#!/usr/bin/env bash
# The test command: installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test (unit tests and the fuzz harnesses' seed corpora, the
# optimised tool built with warnings as errors, the install check of its libraries, hostile clients
# against it, the
# viewer against a mock and a real server, the tool's exports, hostile records against the tool
# and the server, three servers behind HAProxy, the README's command lines), then runs each
# libFuzzer harness
# briefly on its seed corpus. The last line is the verdict: "test: PASS (N steps, M min)" or
# "test: FAIL at step K of N (what)".
#   scripts/test.sh              all of it
#   FUZZ_SECONDS=0 scripts/test.sh   skip the libFuzzer smoke run
# (the default smoke run is 5 seconds a harness). Every step has a time limit, so the run ends
# however it is started: in the foreground, in the background (nohup scripts/test.sh &), under CI.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# Each step: what it is | its time limit in minutes | the command. A step past its limit is
# stopped (SIGTERM to its whole process group, SIGKILL 30 s later) and fails the run.
steps=("install packages|20|bash scripts/install-deps.sh test"
       "configure (asan)|5|cmake --preset asan"
       "build (asan)|45|cmake --build --preset asan -j $jobs"
       "unit tests|20|ctest --preset asan -j $jobs --timeout 600"
       "release build without warnings|30|cmake --preset release-werror >/dev/null && cmake --build --preset release-werror -j $jobs --target vantrel"
       "install check|15|bash scripts/check-install.sh build-release-werror"
       "hostile clients against vantrel serve|10|bash scripts/test-attacks.sh"
       "viewer against the mock server|15|bash scripts/test-viewer.sh"
       "viewer against vantrel serve|25|VANTREL_PRESET=release-werror VANTREL_TEST_TOOLS=build-asan/tests bash scripts/test-server.sh"
       "glTF exports of the tool|10|bash scripts/test-tools.sh"
       "hostile records|10|bash scripts/test-hostile.sh build-asan"
       "three servers behind HAProxy|10|bash scripts/test-cluster.sh"
       "static site under nginx|10|bash scripts/test-site.sh"
       "static site through Slurm|10|VANTREL_PRESET=release-werror VANTREL_TEST_TOOLS=build-asan/tests bash scripts/test-slurm.sh"
       "README command lines|10|bash scripts/test-readme.sh")
if [ "${FUZZ_SECONDS:-5}" != "0" ]; then
  steps+=("libFuzzer smoke run|25|bash scripts/fuzz.sh ${FUZZ_SECONDS:-5}")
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
# Each step runs as a job of its own (its own process group), so that a signal to the run reaches
# everything the step started: Ctrl-C or SIGTERM stops the step, then the run.
set -m
step_pid=""
stop_step() {
  [ -n "$step_pid" ] && kill -TERM -- "-$step_pid" 2>/dev/null
  what="$what: stopped by SIG$1"
  exit "$2"
}
trap 'stop_step INT 130' INT
trap 'stop_step TERM 143' TERM
for entry in "${steps[@]}"; do
  step=$((step + 1))
  what=${entry%%|*}
  rest=${entry#*|}
  limit=${rest%%|*}
  echo "test: step $step of ${#steps[@]}: $what (at most $limit min)"
  step_start=$(date +%s)
  timeout --kill-after=30 "$((limit * 60))" bash -c "${rest#*|}" &
  step_pid=$!
  status=0
  wait "$step_pid" || status=$?
  step_pid=""
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    what="$what: stopped after its $limit min"
  fi
  [ "$status" -eq 0 ] || exit "$status"
  echo "test: step $step done in $(($(date +%s) - step_start)) s"
done
