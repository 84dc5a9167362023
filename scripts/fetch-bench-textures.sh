#!/usr/bin/env bash
# Fetches a freely licensed texture package from Debian (colobot-common-textures, about 28 MB)
# and unpacks it into a build folder for bench/png_bench.cpp's photographic textures and the
# large world's surfaces (scripts/make-world.sh); nothing is installed and nothing lands in the
# source tree. Skips the download when the folder is there.
#   scripts/fetch-bench-textures.sh [DIR]      (default build-release/bench-textures)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-release/bench-textures}"
scripts/fetch-deb.sh colobot-common-textures "$dir" usr/share/games/colobot/textures || {
  echo "fetch-bench-textures: no textures; png_bench uses a synthetic texture" >&2
  exit 1
}
