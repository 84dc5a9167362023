#!/usr/bin/env bash
# Fetches one Debian package's .deb (apt-get download: nothing is installed) and unpacks it into
# a build folder, for the benchmarks' freely licensed assets; nothing lands in the source tree.
# Skips the download when MARKER (a path inside DIR) is there.
#   scripts/fetch-deb.sh PACKAGE DIR MARKER
set -euo pipefail
package="$1"
dir="$2"
marker="$3"
if [ -e "$dir/$marker" ]; then
  echo "fetch-deb: $package is in $dir"
  exit 0
fi
mkdir -p "$dir"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
(cd "$scratch" && apt-get download "$package" >/dev/null 2>&1) || {
  echo "fetch-deb: apt-get download $package failed (run apt-get update?)" >&2
  exit 1
}
dpkg-deb -x "$scratch"/"$package"_*.deb "$dir"
echo "fetch-deb: unpacked $package into $dir"
