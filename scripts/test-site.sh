#!/usr/bin/env bash
# The viewer on a static site: `vantrel site` of the built-in sample world served by nginx with
# scripts/nginx-site.conf; the hashed files must be sent immutable and the entry document
# no-cache, and the viewer's browser tests (tests/viewer/viewer.test.mjs) must pass on it, the
# test's own API requests going to a `vantrel serve` of the same world.
#   VANTREL_PRESET=release scripts/test-site.sh   (default: the asan build)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/serve-background.sh
source scripts/serve-site.sh

preset="${VANTREL_PRESET:-asan}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target vantrel
[ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund
mkdir -p build-viewer-artifacts
folder=$(mktemp -d)
chmod 755 "$folder"  # nginx's workers may run as another user
trap 'stop_server; stop_site_nginx; rm -rf "$folder"' EXIT
fail() { echo "test-site: FAIL: $*" >&2; exit 1; }

"build-$preset/apps/vantrel" site --out "$folder/site"
chmod -R a+rX "$folder/site"
start_site_nginx "$folder/site"
start_server "build-$preset/apps/vantrel"
echo "test-site: the site under nginx at $SITE_URL, vantrel serve at $SERVER_URL"

header() { curl -sfI "$SITE_URL$1" | tr -d '\r' | grep -i "^$2:" | cut -d' ' -f2-; }
[ "$(header /index.html Cache-Control)" = "no-cache" ] || fail "index.html is not sent no-cache"
[ "$(header / Cache-Control)" = "no-cache" ] || fail "/ is not sent no-cache"
site_doc=$(grep -o 'name="vantrel-site" content="[^"]*"' "$folder/site/index.html" | sed 's/.*content="//; s/"$//')
glb=$(find "$folder/site/a" -name '*.glb' | head -1)
main_js=$(grep -o 'src="./v/[^"]*"' "$folder/site/index.html" | sed 's,src="./,,; s/"$//')
for path in "/$site_doc" "/${glb#"$folder/site/"}" "/$main_js"; do
  [ "$(header "$path" Cache-Control)" = "public, max-age=31536000, immutable" ] || fail "$path is not sent immutable"
done
[ "$(header "/${glb#"$folder/site/"}" Content-Type)" = "model/gltf-binary" ] || fail "a glb is not sent as model/gltf-binary"
code=$(curl -s -o /dev/null -w '%{http_code}' "$SITE_URL/parts/w/models.json")
[ "$code" = 404 ] || fail "the part files are served (HTTP $code)"
echo "test-site: hashed files immutable, the entry document no-cache, part files not served"

VANTREL_VIEWER_URL="$SITE_URL" VANTREL_VIEWER_API_URL="$SERVER_URL" node --test tests/viewer/viewer.test.mjs
