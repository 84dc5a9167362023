#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, from Debian's slurm-wlm and munge, private to a folder:
# its own munge key and munged (its own socket), a slurm.conf written for this host, slurmctld and
# slurmd started as daemons with that config. Nothing outside the folder is touched, so it runs
# beside a system's own munge or Slurm. Needs root (slurmd runs the jobs, as the user who submits
# them: `sudo scripts/slurm-local.sh start DIR`, then sbatch as yourself).
#   scripts/slurm-local.sh start DIR   starts it; prints the environment to use it
#                                      (export SLURM_CONF=DIR/slurm.conf)
#   scripts/slurm-local.sh stop DIR    cancels its jobs and stops every daemon it started
set -euo pipefail

action=${1:-}
dir=${2:-}
[ -n "$dir" ] && { [ "$action" = start ] || [ "$action" = stop ]; } ||
  { echo "usage: scripts/slurm-local.sh start|stop DIR" >&2; exit 2; }

# A daemon by the PID file it wrote: TERM, then KILL if it is still there after 10 s.
stop_pid_file() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || { rm -f "$file"; return 0; }
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$file"
}

if [ "$action" = stop ]; then
  [ -d "$dir" ] || exit 0
  if [ -f "$dir/slurm.conf" ] && [ -f "$dir/slurmctld.pid" ]; then
    # Every job of this private cluster, whoever submitted it.
    SLURM_CONF="$dir/slurm.conf" timeout 10 squeue -h -o '%A' 2>/dev/null |
      SLURM_CONF="$dir/slurm.conf" xargs -r timeout 10 scancel --full 2>/dev/null || true
  fi
  stop_pid_file "$dir/slurmd.pid"
  stop_pid_file "$dir/slurmctld.pid"
  stop_pid_file "$dir/munged.pid"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || { echo "slurm-local: needs root (slurmd runs jobs as their users)" >&2; exit 1; }
for tool in munged mungekey slurmctld slurmd sinfo sbatch; do
  command -v "$tool" >/dev/null || { echo "slurm-local: $tool missing (scripts/install-deps.sh test)" >&2; exit 1; }
done
mkdir -p "$dir"
dir=$(realpath "$dir")
mkdir -p "$dir/state" "$dir/spool" "$dir/munge"
# Other users' sbatch reach munged's socket in here; only root writes in it.
chmod 755 "$dir" "$dir/munge"

# Free TCP ports for slurmctld and slurmd, below the ephemeral range.
read -r ctld_port slurmd_port < <(python3 - <<'PY'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
ports = []
while len(ports) < 2:
    p = random.randrange(20000, max(20001, low))
    with socket.socket() as s:
        try:
            s.bind(("0.0.0.0", p))
        except OSError:
            continue
    if p not in ports:
        ports.append(p)
print(*ports)
PY
)

# munge: a key of its own, and munged on a socket of its own.
mungekey --create --keyfile="$dir/munge/munge.key" --force
chmod 400 "$dir/munge/munge.key"
munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
  --pid-file="$dir/munged.pid" --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed"

host=$(hostname -s)
cpus=$(nproc)
memory=$(awk '/MemTotal/ { print int($2 / 1024 * 0.8) }' /proc/meminfo)
cat >"$dir/slurm.conf" <<CONF
# A one-node cluster written by scripts/slurm-local.sh for $host.
ClusterName=vantrel-local
SlurmctldHost=$host
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmdTimeout=30
InactiveLimit=0
MinJobAge=30
NodeName=$host CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$dir/slurm.conf"
slurmctld -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF"

# Ready once the node reports idle.
for _ in $(seq 1 120); do
  state=$(sinfo -h -N -o '%T' 2>/dev/null | head -1 || true)
  [ "$state" = idle ] && break
  sleep 0.5
done
if [ "${state:-}" != idle ]; then
  echo "slurm-local: the node is '${state:-unknown}', not idle, after 60 s; logs in $dir" >&2
  tail -5 "$dir/slurmctld.log" "$dir/slurmd.log" >&2 || true
  exit 1
fi
sinfo
echo "export SLURM_CONF=$SLURM_CONF"
