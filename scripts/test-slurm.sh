#!/usr/bin/env bash
# The static site through a real batch engine: a one-node Slurm cluster started here
# (scripts/slurm-local.sh: munge key and munged, slurm.conf for this host, slurmctld and slurmd as
# daemons, the node idle in sinfo), a world of VANTREL_SLURM_MODELS models (default 300) made from
# the small assets of tests/viewer/world_assets.mjs, then:
#   1. `vantrel site` in one run, and scripts/slurm-site.sh with 4 array tasks: identical trees;
#   2. the site again through Slurm with one task cancelled midway: the run fails, its rerun
#      completes the tree (identical again) without rewriting any part file written before.
# Every daemon started here is stopped on the way out, whatever happens.
#   VANTREL_PRESET=release scripts/test-slurm.sh   (default: the asan build)
#   VANTREL_TEST_TOOLS=build-asan/tests   the folder of the test tools (make_world) when another
#                                         build has them (default: the preset's, built here)
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${VANTREL_PRESET:-asan}"
models="${VANTREL_SLURM_MODELS:-300}"
# The daemons run as root (sudo when this is not root); the jobs run as whoever runs this.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || { echo "test-slurm: FAIL: needs root or sudo to start slurmd" >&2; exit 1; }
  as_root=(sudo -n)
fi
cmake --preset "$preset" >/dev/null
tools="${VANTREL_TEST_TOOLS:-}"
if [ -n "$tools" ]; then
  cmake --build --preset "$preset" -j "$(nproc)" --target vantrel
else
  cmake --build --preset "$preset" -j "$(nproc)" --target vantrel make_world
  tools="build-$preset/tests"
fi
vantrel="$PWD/build-$preset/apps/vantrel"

work=$(mktemp -d)
cleanup() {
  "${as_root[@]}" bash scripts/slurm-local.sh stop "$work/slurm" || true
  "${as_root[@]}" rm -rf "$work/slurm"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "test-slurm: FAIL: $*" >&2
  for log in "$work"/slurm/*.log "$work"/*.logs/*.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

"${as_root[@]}" bash scripts/slurm-local.sh start "$work/slurm" >"$work/slurm-start.txt" || { cat "$work/slurm-start.txt" >&2; fail "the cluster did not start"; }
export SLURM_CONF="$work/slurm/slurm.conf"
grep -q ' idle ' "$work/slurm-start.txt" || fail "sinfo does not show the node idle"
echo "test-slurm: a one-node cluster is up: $(sinfo -h -N -o '%N %T %c CPUs')"

node tests/viewer/world_assets.mjs "$work/assets"
"$tools/make_world" --out "$work/world" --textures "$work/assets/textures" \
  --meshes "$work/assets/meshes" --models "$models" --max-side 128 >/dev/null

start=$(date +%s)
"$vantrel" --source "$work/world" site --out "$work/one" 2>"$work/one.log" || { cat "$work/one.log" >&2; fail "the one-run site failed"; }
echo "test-slurm: one run in $(($(date +%s) - start)) s: $(find "$work/one" -type f | wc -l) files"

start=$(date +%s)
bash scripts/slurm-site.sh --source "$work/world" --out "$work/four" -n 4 --vantrel "$vantrel" || fail "4 shards through Slurm failed"
echo "test-slurm: 4 shards through Slurm in $(($(date +%s) - start)) s"
diff -r "$work/one" "$work/four" >"$work/diff.txt" || { head -20 "$work/diff.txt" >&2; fail "4 shards differ from one run"; }
echo "test-slurm: 4 shards == one run, byte for byte"

# A task cancelled midway. slurm-site.sh runs in the background; once task 2 runs and the folder
# holds a few finished items, task 2 is cancelled (SIGTERM then SIGKILL, as a node failure or a
# time limit would end it).
items=$(find "$work/one/parts" -type f | wc -l)
bash scripts/slurm-site.sh --source "$work/world" --out "$work/killed" -n 4 --vantrel "$vantrel" >"$work/killed-run.log" 2>&1 &
run_pid=$!
cancelled=""
for _ in $(seq 1 1200); do
  job=$(cat "$work/killed.logs/job-id" 2>/dev/null || true)
  if [ -n "$job" ] && squeue -h -j "${job}_2" -t RUNNING -o '%i' 2>/dev/null | grep -q .; then
    # The parts folder may not be there yet: find fails, which pipefail would make fatal.
    done_items=$( (find "$work/killed/parts" -type f 2>/dev/null || true) | wc -l)
    if [ "$done_items" -ge $((items / 10)) ]; then
      scancel "${job}_2"
      cancelled=yes
      break
    fi
  fi
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.1
done
status=0
wait "$run_pid" || status=$?
[ -n "$cancelled" ] || { cat "$work/killed-run.log" >&2; fail "task 2 ended before it could be cancelled"; }
[ "$status" -ne 0 ] || fail "slurm-site.sh succeeded with a task cancelled"
[ ! -f "$work/killed/index.html" ] || fail "an entry document was written with a task cancelled"
find "$work/killed/parts" -type f -printf '%p %T@\n' | sort >"$work/before.txt"
before=$(wc -l <"$work/before.txt")
[ "$before" -lt "$items" ] || fail "every item was written although task 2 was cancelled"
echo "test-slurm: task 2 cancelled with $before of $items items written"

bash scripts/slurm-site.sh --source "$work/world" --out "$work/killed" -n 4 --vantrel "$vantrel" || fail "the rerun failed"
grep -h "items already written" "$work/killed.logs"/shard-*.log || fail "the rerun did not skip finished items"
find "$work/killed/parts" -type f -printf '%p %T@\n' | sort >"$work/after.txt"
# Each part file written before the cancel is there with the same modification time: not redone.
changed=$(comm -23 "$work/before.txt" "$work/after.txt" | wc -l)
[ "$changed" -eq 0 ] || { comm -23 "$work/before.txt" "$work/after.txt" | head >&2; fail "$changed finished items were written again"; }
diff -r "$work/one" "$work/killed" >"$work/diff.txt" || { head -20 "$work/diff.txt" >&2; fail "the rerun's tree differs from one run"; }
echo "test-slurm: the rerun completed the tree (== one run) and left the $before finished items alone"
echo "test-slurm: PASS"
