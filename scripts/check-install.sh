#!/usr/bin/env bash
# Installs the release build into a scratch prefix and builds a small program against it with
# find_package(vantrel CONFIG), as a user's project would.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake -S . -B build-install -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF \
  -DVANTREL_BUILD_BENCH=OFF -DVANTREL_BUILD_FUZZ=OFF -DVANTREL_BUILD_APPS=OFF
cmake --build build-install -j "$(nproc)"
cmake --install build-install --prefix "$prefix/usr"
cmake -S tests/install_consumer -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr"
cmake --build "$prefix/consumer"
"$prefix/consumer/consumer"
echo "check-install: find_package(vantrel CONFIG) works"
