#!/usr/bin/env bash
# The cluster end to end: scripts/cluster.sh with 3 instances of `vantrel serve` (sample world)
# behind HAProxy, all on loopback. 30 concurrent identical requests for an export no instance
# has computed yet must give one computation in the whole cluster (the sum of the instances'
# metrics) and 30 identical bodies; with the instance that computed it killed, requests through
# the front must still succeed; Ctrl-C (SIGTERM when the test run ignores SIGINT) must stop
# everything.
#   VANTREL_BIN=path/to/vantrel scripts/test-cluster.sh   (default: the asan build)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${VANTREL_BIN:-}" ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$(nproc)" --target vantrel
  export VANTREL_BIN="$PWD/build-asan/apps/vantrel"
fi

work=$(mktemp -d)
cluster_pid=""
cleanup() {
  if [ -n "$cluster_pid" ]; then
    kill -TERM "$cluster_pid" 2>/dev/null || true
    wait "$cluster_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "test-cluster: FAIL: $*" >&2
  echo "--- cluster output:" >&2
  cat "$work/cluster.log" >&2
  exit 1
}

# The front's port: a free one below the kernel's ephemeral range, which the instances' own
# ports (asked for as port 0) come from, so no instance can take it between here and HAProxy's
# start.
port=$(python3 - <<'PY'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(200):
    candidate = random.randrange(10000, max(10001, low))
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", candidate))
        except OSError:
            continue
        print(candidate)
        break
PY
)
[ -n "$port" ] || fail "no free port below the ephemeral range for the front"
# Job control on: the cluster runs in its own process group and receives SIGINT as from Ctrl-C.
set -m
bash scripts/cluster.sh -n 3 --port "$port" >"$work/cluster.log" 2>&1 &
cluster_pid=$!
set +m
front=""
for _ in $(seq 1 600); do
  front=$(grep -o 'Cluster front on http://[^ ]*' "$work/cluster.log" | sed 's/Cluster front on //; s,/$,,' || true)
  [ -n "$front" ] && break
  kill -0 "$cluster_pid" 2>/dev/null || fail "the cluster did not start"
  sleep 0.1
done
[ -n "$front" ] || fail "no front address"
mapfile -t instances < <(grep -o '^instance [0-9]*: http://[^ ]*' "$work/cluster.log" | sed 's/.*: //')
mapfile -t instance_pids < <(grep -o '(pid [0-9]*)' "$work/cluster.log" | tr -dc '0-9\n')
[ "${#instances[@]}" -eq 3 ] || fail "want 3 instances, have ${#instances[@]}"
echo "test-cluster: front $front, instances ${instances[*]}"

metric() {  # metric URL NAME: one number from an instance's /api/metrics
  curl -sf "$1/api/metrics" | grep -o "\"$2\":[0-9]*" | cut -d: -f2
}
cluster_sum() {  # cluster_sum NAME: the metric summed over the instances
  local total=0
  for url in "${instances[@]}"; do total=$((total + $(metric "$url" "$1"))); done
  echo "$total"
}
computations() { cluster_sum computations_started; }

[ "$(computations)" -eq 0 ] || fail "computations before the test"
target="/api/export/0x0200A002.glb"
args=()
for i in $(seq 1 30); do args+=(-o "$work/body.$i" "$front$target"); done
codes=$(curl -s --no-progress-meter --parallel --parallel-immediate --parallel-max 30 -w '%{http_code}\n' "${args[@]}")
[ "$(grep -c '^200$' <<<"$codes")" -eq 30 ] || fail "30 requests through the front: $(sort <<<"$codes" | uniq -c | tr '\n' ' ')"
[ "$(head -c 4 "$work/body.1")" = "glTF" ] || fail "not a glTF answer"
for i in $(seq 2 30); do cmp -s "$work/body.1" "$work/body.$i" || fail "body $i differs from body 1"; done
total=$(computations)
[ "$total" -eq 1 ] || fail "30 identical requests made $total computations in the cluster, want 1"
echo "test-cluster: 30 concurrent identical requests: 1 computation in the cluster ($(cluster_sum joined) joined it," \
  "$(cluster_sum cache_hits) found it kept), 30 identical bodies"

# Kill the instance that answered; every request through the front must still succeed, at once
# (retried on another instance) and after the health checks have taken it out.
victim=""
for k in 0 1 2; do
  [ "$(metric "${instances[$k]}" computations_started)" -eq 1 ] && victim=$k
done
[ -n "$victim" ] || fail "no instance computed the export"
kill -TERM "${instance_pids[$victim]}"
while kill -0 "${instance_pids[$victim]}" 2>/dev/null; do sleep 0.05; done
check_all() {
  for path in "$target" /api/models /api/keyframes/0x0200A001 /api/lights/0x0200A004 /api/landblock / \
              /api/parts/0x0200A003 /api/export/0x0200A001.glb /api/cycles/0x0200A001; do
    code=$(curl -s -o /dev/null -w '%{http_code}' "$front$path")
    [ "$code" = 200 ] || fail "$path answered $code with instance $((victim + 1)) killed"
  done
}
check_all
sleep 2.5  # two failed health checks a second apart
grep -q "instance$((victim + 1)) is DOWN" "$work/cluster.log" || fail "HAProxy did not mark instance $((victim + 1)) down"
check_all
echo "test-cluster: with instance $((victim + 1)) killed, every request still succeeds"

# Ctrl-C is SIGINT to the cluster's process group. A test command started in the background of a
# non-interactive shell (nohup, cron, some CI runners) has SIGINT ignored from its start, and so
# has every process under it: no shell can trap it then, and SIGTERM stands in for it.
stop_signal=INT
sigint_bit=$(( 1 << (2 - 1) ))
if (( 0x$(awk '/^SigIgn:/ { print $2 }' /proc/$$/status) & sigint_bit )); then
  stop_signal=TERM
  echo "test-cluster: SIGINT is ignored in this test run (started in the background); stopping with SIGTERM"
fi
kill "-$stop_signal" "$cluster_pid"
for _ in $(seq 1 200); do kill -0 "$cluster_pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$cluster_pid" 2>/dev/null; then
  kill -KILL "$cluster_pid" "${instance_pids[@]}" 2>/dev/null || true
  fail "the cluster still ran 10 s after SIG$stop_signal"
fi
wait "$cluster_pid" || true
cluster_pid=""
for pid in "${instance_pids[@]}"; do
  if kill -0 "$pid" 2>/dev/null; then fail "instance pid $pid still running after SIG$stop_signal"; fi
done
! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "the front still listens after SIG$stop_signal"
echo "test-cluster: SIG$stop_signal (Ctrl-C) stopped HAProxy and every instance"
echo "test-cluster: passed"
