#!/usr/bin/env bash
# Fetches a freely licensed texture package from Debian (colobot-common-textures, about 28 MB)
# and unpacks it into a build folder for bench/png_bench.cpp's photographic textures; nothing is
# installed and nothing lands in the source tree. Skips the download when the folder is there.
#   scripts/fetch-bench-textures.sh [DIR]      (default build-release/bench-textures)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-release/bench-textures}"
package=colobot-common-textures
if [ -d "$dir/usr/share/games/colobot/textures" ]; then
  echo "fetch-bench-textures: $dir is there"
  exit 0
fi
mkdir -p "$dir"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
(cd "$scratch" && apt-get download "$package" >/dev/null 2>&1) || {
  echo "fetch-bench-textures: apt-get download $package failed (run apt-get update?); png_bench uses a synthetic texture" >&2
  exit 1
}
dpkg-deb -x "$scratch"/"$package"_*.deb "$dir"
echo "fetch-bench-textures: unpacked $package into $dir"
