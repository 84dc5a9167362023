#!/usr/bin/env bash
# Bytes of a model view today (the viewer's JSON answers) against the compact form (a compact glb
# whose images are the server's KTX 2.0 / WebP texture answers), on a large world; each compact
# glb against gltfpack -cc of the same model's plain export; every compact glb through the Khronos
# glTF validator; GPU bytes of the block textures against RGBA. Every figure comes with the
# machine's load. Part of the bench profile.
#   scripts/bench-compact.sh [--world DIR] [--models N] [--seed S] [--bin PATH]
# The world defaults to build-release/world-20000 (scripts/make-world.sh --models 20000 makes it);
# it is only read.
set -euo pipefail
cd "$(dirname "$0")/.."

world=build-release/world-20000
models=200
seed=1
bin=
while [ $# -gt 0 ]; do
  case "$1" in
    --world) world="$2"; shift 2 ;;
    --models) models="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    *) echo "bench-compact: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ -d "$world/eor/portal" ] || { echo "bench-compact: no world at $world (scripts/make-world.sh --models 20000 --out $world)" >&2; exit 2; }
if [ -z "$bin" ]; then
  scripts/install-deps.sh bench
  [ -f build-release/CMakeCache.txt ] || cmake --preset release >/dev/null
  nice cmake --build --preset release -j "$(nproc)" --target vantrel >/dev/null
  bin="$PWD/build-release/apps/vantrel"
fi
command -v gltfpack >/dev/null || { echo "bench-compact: gltfpack missing (scripts/install-deps.sh bench)" >&2; exit 2; }
[ -d node_modules/gltf-validator ] || npm ci --silent

scratch=$(mktemp -d)
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "bench-compact: $world, $models models (seed $seed); $(nproc) processors; $(uptime)"
"$bin" serve --source "$world" --host 127.0.0.1 --port 0 --cache-mb 1024 >"$scratch/serve.log" 2>&1 &
server=$!
for _ in $(seq 600); do
  grep -q "Serving on http://" "$scratch/serve.log" && break
  sleep 0.1
done
port=$(grep -o "Serving on http://[^/]*" "$scratch/serve.log" | sed 's/.*://')
[ -n "$port" ] || { echo "bench-compact: the server did not start" >&2; cat "$scratch/serve.log" >&2; exit 1; }

mkdir -p "$scratch/glb"
python3 scripts/bench_compact.py --port "$port" --models "$models" --seed "$seed" --out "$scratch/glb"
echo "bench-compact: $(uptime)"

# Each compact glb against gltfpack -cc of the same plain export (textures kept as they are).
smaller=0 larger=0 ours=0 theirs=0 plain=0
worst=""
for p in "$scratch"/glb/*.plain.glb; do
  d=${p%.plain.glb}
  gltfpack -cc -i "$p" -o "$d.gltfpack.glb" >/dev/null 2>&1 || { echo "bench-compact: gltfpack failed on $p" >&2; continue; }
  c=$(stat -c %s "$d.compact.glb")
  g=$(stat -c %s "$d.gltfpack.glb")
  plain=$((plain + $(stat -c %s "$p")))
  ours=$((ours + c))
  theirs=$((theirs + g))
  if [ "$c" -le "$g" ]; then smaller=$((smaller + 1)); else larger=$((larger + 1)); worst="$worst $(basename "$d"):$c/$g"; fi
done
echo "bench-compact: compact glb (textures embedded) against gltfpack -cc: $smaller no larger, $larger larger;" \
     "total $ours bytes against $theirs ($(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')x), plain $plain bytes"
[ -z "$worst" ] || echo "bench-compact: larger than gltfpack (ours/theirs):$worst" | cut -c1-600

# Geometry alone: the same comparison with the images of both files left out of the count.
node - "$scratch/glb" <<'NODE'
const fs = require('fs'), path = require('path');
const dir = process.argv[2];
const imageBytes = (b) => {
  const n = b.readUInt32LE(12);
  const g = JSON.parse(b.subarray(20, 20 + n).toString());
  return (g.images ?? []).reduce((s, i) => s + (i.bufferView !== undefined ? g.bufferViews[i.bufferView].byteLength : 0), 0);
};
let ours = 0, theirs = 0, no_larger = 0, n = 0;
for (const f of fs.readdirSync(dir).filter((f) => f.endsWith('.compact.glb'))) {
  const d = f.slice(0, -'.compact.glb'.length);
  const g = path.join(dir, d + '.gltfpack.glb');
  if (!fs.existsSync(g)) continue;
  const a = fs.readFileSync(path.join(dir, f)), b = fs.readFileSync(g);
  const x = a.length - imageBytes(a), y = b.length - imageBytes(b);
  ours += x; theirs += y; n += 1; if (x <= y) no_larger += 1;
}
console.log(`bench-compact: without images: ${no_larger} of ${n} no larger than gltfpack -cc; ${ours} bytes against ${theirs} (${(ours / theirs).toFixed(3)}x)`);
NODE

# Every compact glb, embedded and viewer form, through the Khronos validator; the viewer form's
# images fetched from the server as a browser would. This validator finds a KTX 2.0 image by its
# identifier but cannot read its header (IMAGE_UNRECOGNIZED_FORMAT, a warning): counted apart.
node - "$scratch/glb" "http://127.0.0.1:$port" <<'NODE'
const fs = require('fs'), path = require('path');
const validator = require(path.resolve('node_modules/gltf-validator'));
(async () => {
  const [dir, base] = process.argv.slice(2);
  let files = 0, errors = 0, warnings = 0, ktx2 = 0;
  const bad = [];
  for (const f of fs.readdirSync(dir).filter((f) => f.endsWith('.compact.glb') || f.endsWith('.viewer.glb'))) {
    const bytes = new Uint8Array(fs.readFileSync(path.join(dir, f)));
    const url = `${base}/api/export/${f.split('.')[0]}.glb`;
    const externalResourceFunction = async (uri) => new Uint8Array(await (await fetch(new URL(uri, url))).arrayBuffer());
    const r = await validator.validateBytes(bytes, { externalResourceFunction });
    const n = new DataView(bytes.buffer).getUint32(12, true);
    const gltf = JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + n)));
    const known = (m) => m.code === 'IMAGE_UNRECOGNIZED_FORMAT' && /^\/images\/\d+$/.test(m.pointer) &&
      (gltf.images[m.pointer.split('/')[2]].uri ?? '').endsWith('.ktx2');
    const issues = r.issues.messages.filter((m) => m.severity <= 1);
    files += 1;
    errors += r.issues.numErrors;
    warnings += issues.filter((m) => m.severity === 1 && !known(m)).length;
    ktx2 += issues.filter(known).length;
    if (issues.some((m) => !known(m))) bad.push(`${f}: ${JSON.stringify(issues.filter((m) => !known(m)).slice(0, 2))}`);
  }
  console.log(`bench-compact: glTF validator: ${files} files, ${errors} errors, ${warnings} warnings ` +
              `(and ${ktx2} KTX 2.0 images it cannot read)`);
  for (const b of bad.slice(0, 5)) console.log(`bench-compact:   ${b}`);
})();
NODE
kill "$server"
wait "$server" 2>/dev/null || true
server=
echo "bench-compact: $(uptime)"
