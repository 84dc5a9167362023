#!/usr/bin/env bash
# Installs, by Debian package name, everything that building, testing, fuzzing and benchmarking
# Vantrel needs on a fresh Debian 12 machine. Safe to run again: apt skips what is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev nlohmann-json3-dev libcli11-dev libboost1.81-dev
  libtinygltf-dev libspng-dev libpng-dev libstb-dev
  libsquish-dev
  clang-19 libclang-rt-19-dev
  chromium wrk
  libdeflate-dev libxxhash-dev  # server: gzip of answers, ETag hashes
  haproxy nginx curl  # test
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
