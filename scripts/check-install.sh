#!/usr/bin/env bash
# Installs the release build into a scratch prefix and builds a small program against it with
# find_package(vantrel CONFIG), as a user's project would.
#   scripts/check-install.sh             the libraries alone, built in build-install
#   scripts/check-install.sh BUILD_DIR   from a release build whose libraries are built already
#                                        (the test command gives build-release-werror)
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
build="${1:-}"
if [ -z "$build" ]; then
  build=build-install
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF \
    -DVANTREL_BUILD_BENCH=OFF -DVANTREL_BUILD_FUZZ=OFF -DVANTREL_BUILD_APPS=OFF
fi
cmake --build "$build" -j "$(nproc)" --target vantrel_common vantrel_dat vantrel_web
cmake --install "$build" --prefix "$prefix/usr"
cmake -S tests/install_consumer -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr"
cmake --build "$prefix/consumer"
"$prefix/consumer/consumer"
echo "check-install: find_package(vantrel CONFIG) works"
