#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang-19 (AddressSanitizer + UBSan) and runs each for the
# given number of seconds (default 60), one per processor at a time, starting from its committed
# seed corpus. New inputs go to a scratch folder, never into the committed corpus.
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

harnesses=("$@")
if [ "${#harnesses[@]}" -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do harnesses+=("$(basename "$f" .cpp)"); done
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs one harness into $scratch/NAME.log and records its exit status in $scratch/NAME.status.
run_one() {
  local h="$1"
  mkdir -p "$scratch/$h" "fuzz/corpus/$h"
  # A small multiple of the largest input is all any reader may allocate.
  local status=0
  "build-fuzz/fuzz/$h" -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=256 \
    -max_len=65536 -timeout=10 -print_final_stats=1 "$scratch/$h" "fuzz/corpus/$h" \
    >"$scratch/$h.log" 2>&1 || status=$?
  echo "$status" >"$scratch/$h.status"
}

# One harness per processor at a time; each prints its figures in turn once all have run.
parallel=$(nproc)
running=0
for h in "${harnesses[@]}"; do
  echo "fuzz: $h for ${seconds}s"
  run_one "$h" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
failed=0
for h in "${harnesses[@]}"; do
  echo "fuzz: $h"
  # grep hides the noise; the harness's own status decides.
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|==|SUMMARY|Done)' \
    "$scratch/$h.log" || true
  if [ "$(cat "$scratch/$h.status")" != "0" ]; then
    echo "fuzz: $h FAILED"
    failed=1
  fi
done
exit "$failed"
