#!/usr/bin/env bash
# Runs every command line of the README's tool section exactly as written, one after the other, in
# a scratch folder where build-release/apps/vantrel is the build under test and apps/ the tree's
# (for apps/sample_world/overrides.json). Each must end with status 0 and print something; a
# `vantrel serve` line is started in the background (on a free port in place of the one written),
# must answer /api/models, and is stopped. Every command the tool lists in its help (one per
# operation of its operation table, and its own) must have a line. Fails naming every line that
# did not work as written and every command without one.
#   VANTREL_BIN=path/to/vantrel scripts/test-readme.sh   (default: the asan build)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
source "$repo/scripts/serve-background.sh"  # wait_for_url

if [ -z "${VANTREL_BIN:-}" ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$(nproc)" --target vantrel
  VANTREL_BIN="$repo/build-asan/apps/vantrel"
fi

# The indented lines of "## The tool" that start with the tool's path.
mapfile -t lines < <(awk '/^## / { section = $0 }
  section == "## The tool" && /^    build-release\/apps\/vantrel / { sub(/^    /, ""); print }' README.md)
if [ "${#lines[@]}" -eq 0 ]; then
  echo "test-readme: no command lines in the README's tool section" >&2
  exit 1
fi

# Every command the tool offers is shown at work in the README.
mapfile -t commands < <("$VANTREL_BIN" --help | awk '/^Subcommands:/ { listing = 1; next }
  listing && /^  [a-z]/ { print $1 }')
if [ "${#commands[@]}" -eq 0 ]; then
  echo "test-readme: vantrel --help lists no commands" >&2
  exit 1
fi
missing=0
for command in "${commands[@]}"; do
  if ! printf '%s\n' "${lines[@]}" | grep -Eq "(^| )$command( |$)"; then
    echo "test-readme: the README's tool section shows no \`vantrel $command\` line" >&2
    missing=$((missing + 1))
  fi
done

scratch=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/build-release/apps"
ln -s "$VANTREL_BIN" "$scratch/build-release/apps/vantrel"
ln -s "$repo/apps" "$scratch/apps"
cd "$scratch"

# Starts a serve line, waits for its address, asks it for the model list, stops it.
check_serve() {
  local line="$1" log="$scratch/serve.log" url=""
  bash -c "exec $(sed -E 's/--port [0-9]+/--port 0/' <<<"$line")" >"$log" 2>&1 &
  server_pid=$!
  url=$(wait_for_url "$log" "$server_pid") || true
  local answered=1
  if [ -n "$url" ]; then
    node -e "fetch(process.argv[1] + '/api/models').then(async (r) => {
      const body = await r.json();
      process.exit(r.status === 200 && body.models.length > 0 ? 0 : 1);
    }).catch(() => process.exit(1))" "$url" && answered=0
  fi
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  [ "$answered" -eq 0 ] || { cat "$log" >&2; return 1; }
}

failed=0
for line in "${lines[@]}"; do
  if [[ $line == *" serve"* ]]; then
    if check_serve "$line"; then echo "test-readme: ok: $line"; else echo "test-readme: FAILED: $line" >&2; failed=$((failed + 1)); fi
    continue
  fi
  status=0
  bash -c "$line" >"$scratch/out" 2>"$scratch/err" || status=$?
  if [ "$status" -eq 0 ] && [ -s "$scratch/out" ] && [ ! -s "$scratch/err" ]; then
    echo "test-readme: ok: $line"
  else
    echo "test-readme: FAILED (status $status): $line" >&2
    head -c 2000 "$scratch/err" >&2
    failed=$((failed + 1))
  fi
done
if [ "$failed" -ne 0 ] || [ "$missing" -ne 0 ]; then
  echo "test-readme: $failed of ${#lines[@]} README command lines did not work as written;" \
    "$missing of ${#commands[@]} commands have none" >&2
  exit 1
fi
echo "test-readme: all ${#lines[@]} README command lines work as written; every one of the" \
  "${#commands[@]} commands has one"
