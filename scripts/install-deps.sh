#!/usr/bin/env bash
# Installs, by Debian package name, what one kind of work on Vantrel needs on a fresh Debian 12
# machine, without recommended extras. Safe to run again: packages already present are skipped.
#   scripts/install-deps.sh run     building the tool and serving the viewer (scripts/run.sh)
#   scripts/install-deps.sh test    everything the test command needs (scripts/test.sh)
#   scripts/install-deps.sh bench   everything the benchmarks need (scripts/bench.sh)
#   scripts/install-deps.sh all     every package below (the default)
# Each line of the list ends in the profiles that need its packages; every profile includes run.
set -euo pipefail

profile="${1:-all}"
case "$profile" in
  run | test | bench | all) ;;
  *) echo "install-deps: unknown profile '$profile' (run, test, bench or all)" >&2; exit 2 ;;
esac

list='
build-essential cmake ninja-build pkg-config                    # run
libfmt-dev nlohmann-json3-dev libcli11-dev libboost1.81-dev     # run
libtinygltf-dev libspng-dev libsquish-dev                       # run
libdeflate-dev libxxhash-dev                                    # run
libmeshoptimizer-dev libzstd-dev libwebp-dev                     # run
git libpng-dev libstb-dev time curl                             # test
libgtest-dev libgmock-dev                                       # test bench
clang-19 libclang-rt-19-dev                                     # test
chromium wrk                                                    # test
haproxy nginx curl                                              # test
slurm-wlm munge                                                 # test (scripts/test-slurm.sh: a one-node cluster)
mold                                                            # test (links the test programs faster when present)
libbenchmark-dev zlib1g-dev                                     # bench
wrk curl time                                                   # test bench (scripts/bench-world.sh)
gltfpack                                                        # bench (scripts/bench-compact.sh: the yardstick)
webp                                                            # bench (scripts/bench-compact.sh: dwebp decodes normal maps)
libopencv-dev                                                   # bench (a peer the benchmarks find quietly)
'

packages=()
while IFS= read -r line; do
  [ -n "${line// /}" ] || continue
  names=${line%%#*}
  tags=" ${line#*#} "
  if [ "$profile" = all ] || [[ $tags == *" run "* ]] || [[ $tags == *" $profile "* ]]; then
    read -r -a words <<<"$names"
    packages+=("${words[@]}")
  fi
done <<<"$list"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: the $profile packages are all present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
