// Writes the few small assets a test world is made from, so that tests/tools/make_world runs
// without any package: two 64 x 64 PNG textures (a tiled stone, and leaves with clear holes) and
// two OFF meshes (a sphere open at its poles, 576 triangles, and a torus of 768).
//   node tests/viewer/world_assets.mjs DIR     (writes DIR/textures/*.png and DIR/meshes/*.off)
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { encodePng } from './png.mjs';

const SIZE = 64;

// RGBA pixels of a generated image: pixel(x, y) -> [r, g, b, a].
function image(pixel) {
  const out = Buffer.alloc(SIZE * SIZE * 4);
  for (let y = 0; y < SIZE; ++y) {
    for (let x = 0; x < SIZE; ++x) out.set(pixel(x, y), (y * SIZE + x) * 4);
  }
  return out;
}

const textures = {
  // Tiles with grout and a diagonal shading.
  'stone.png': image((x, y) => {
    const grout = x % 16 < 2 || y % 16 < 2;
    const shade = 120 + ((x + y) % 32) * 3;
    return grout ? [70, 68, 64, 255] : [shade, shade - 10, shade - 25, 255];
  }),
  // Leaves: round blobs on a clear ground.
  'leaves.png': image((x, y) => {
    const dx = (x % 16) - 8, dy = (y % 16) - 8;
    const inside = dx * dx + dy * dy < 42;
    return inside ? [40 + (x * 2) % 60, 120 + (y * 3) % 90, 40, 255] : [0, 0, 0, 0];
  }),
};

function off(positions, faces) {
  const lines = ['OFF', `${positions.length} ${faces.length} 0`];
  for (const p of positions) lines.push(p.map((v) => v.toFixed(5)).join(' '));
  for (const f of faces) lines.push(`${f.length} ${f.join(' ')}`);
  return `${lines.join('\n')}\n`;
}

// A grid of (u, v) points placed by `at(u, v)`, closed round u, its quads split into triangles.
function wrapped(nu, nv, at) {
  const positions = [];
  for (let j = 0; j <= nv; ++j) for (let i = 0; i < nu; ++i) positions.push(at(i / nu, j / nv));
  const faces = [];
  for (let j = 0; j < nv; ++j) {
    for (let i = 0; i < nu; ++i) {
      const a = j * nu + i, b = j * nu + ((i + 1) % nu), c = (j + 1) * nu + ((i + 1) % nu), d = (j + 1) * nu + i;
      faces.push([a, b, c], [a, c, d]);
    }
  }
  return off(positions, faces);
}

const meshes = {
  // The poles left open, so that no triangle is degenerate.
  'sphere.off': wrapped(24, 12, (u, v) => {
    const t = u * 2 * Math.PI, p = (0.08 + 0.84 * v) * Math.PI;
    return [Math.sin(p) * Math.cos(t), Math.sin(p) * Math.sin(t), Math.cos(p)];
  }),
  'torus.off': wrapped(32, 12, (u, v) => {
    const t = u * 2 * Math.PI, p = v * 2 * Math.PI;
    return [(1 + 0.35 * Math.cos(p)) * Math.cos(t), (1 + 0.35 * Math.cos(p)) * Math.sin(t), 0.35 * Math.sin(p)];
  }),
};

export async function writeWorldAssets(dir) {
  await fs.mkdir(path.join(dir, 'textures'), { recursive: true });
  await fs.mkdir(path.join(dir, 'meshes'), { recursive: true });
  for (const [name, pixels] of Object.entries(textures)) {
    await fs.writeFile(path.join(dir, 'textures', name), encodePng(SIZE, SIZE, 4, pixels));
  }
  for (const [name, text] of Object.entries(meshes)) await fs.writeFile(path.join(dir, 'meshes', name), text);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  if (!process.argv[2]) {
    console.error('usage: node tests/viewer/world_assets.mjs DIR');
    process.exit(2);
  }
  await writeWorldAssets(process.argv[2]);
}
