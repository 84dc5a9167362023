#!/usr/bin/env bash
# Builds a world's static site (`vantrel site`) as a Slurm job array: N array tasks, task K
# running `vantrel site --shard K/N` into the same folder; once all have ended, the finish step
# (`vantrel site --finish`) checks that every part is written and writes the manifest, the viewer
# and the entry document. The folder (and the world) must be on a file system every node sees.
#   scripts/slurm-site.sh --source WORLD --out SITE [-n N] [--cpus C] [--vantrel BIN]
#                         [--logs DIR] [-- extra sbatch options]
#   -n N        array tasks (default 4)
#   --cpus C    processors per task, and the site's --jobs (default 1)
#   --vantrel   the tool (default build-release/apps/vantrel)
#   --logs      where the tasks' logs go (default SITE.logs, beside the site, not in it)
# A rerun (after a failed or cancelled task) skips every item a task finished. Exit status: 0 when
# the site is complete, 1 when a task failed or the finish step found parts missing.
set -euo pipefail
cd "$(dirname "$0")/.."

source_dir=""
out=""
shards=4
cpus=1
vantrel="$PWD/build-release/apps/vantrel"
logs=""
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --source) source_dir=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -n) shards=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --vantrel) vantrel=$2; shift 2 ;;
    --logs) logs=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "slurm-site: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ -n "$source_dir" ] && [ -n "$out" ] || { echo "slurm-site: --source WORLD and --out SITE are required" >&2; exit 2; }
[[ $shards =~ ^[1-9][0-9]*$ ]] || { echo "slurm-site: -n takes a positive number" >&2; exit 2; }
[ -x "$vantrel" ] || { echo "slurm-site: no tool at $vantrel (build it, or give --vantrel)" >&2; exit 2; }
source_dir=$(realpath "$source_dir")
mkdir -p "$out"
out=$(realpath "$out")
logs=${logs:-$out.logs}
mkdir -p "$logs"
vantrel=$(realpath "$vantrel")

ms() { echo $(($(date +%s%N) / 1000000)); }
seconds_since() { local t=$(($(ms) - $1)); printf "%d.%03d" $((t / 1000)) $((t % 1000)); }
start=$(ms)
sbatch --parsable --job-name=vantrel-site --array="1-$shards" --cpus-per-task="$cpus" \
  --output="$logs/shard-%a.log" "${extra[@]}" \
  --wrap="exec '$vantrel' --source '$source_dir' site --out '$out' --jobs $cpus --shard \$SLURM_ARRAY_TASK_ID/$shards" \
  >"$logs/job-id"
job=$(cut -d';' -f1 "$logs/job-id")
# Waits until every task has ended, reading their states from the controller (which keeps an
# ended job for MinJobAge, 5 minutes by default): every 0.2 s at first, then less often, up to
# every 5 s. (sbatch --wait polls in steps of many seconds: a short run would wait mostly for it.)
final='^(COMPLETED|FAILED|CANCELLED|TIMEOUT|NODE_FAIL|OUT_OF_MEMORY|PREEMPTED|BOOT_FAIL|DEADLINE)$'
pause=0.2
while :; do
  states=$(scontrol -o show job "$job" 2>/dev/null | grep -o 'JobState=[A-Z_]*' | cut -d= -f2 || true)
  if [ -z "$states" ]; then
    echo "slurm-site: the controller does not know job $job (any more); run this again to write what is missing" >&2
    exit 1
  fi
  grep -qvE "$final" <<<"$states" || break
  sleep "$pause"
  pause=$(awk -v p="$pause" 'BEGIN { p *= 1.5; print (p > 5 ? 5 : p) }')
done
status=0
grep -qv '^COMPLETED$' <<<"$states" && status=1
echo "slurm-site: job $(cat "$logs/job-id") ended (status $status) after $(seconds_since "$start") s"
if [ "$status" -ne 0 ]; then
  echo "slurm-site: a task failed; its log is in $logs; run this again to write what is missing" >&2
  grep -l "failed\|error" "$logs"/shard-*.log >&2 || true
  exit 1
fi
"$vantrel" --source "$source_dir" site --out "$out" --finish
[ -f "$out/index.html" ] || { echo "slurm-site: no $out/index.html after the finish step" >&2; exit 1; }
echo "slurm-site: $out complete after $(seconds_since "$start") s"
