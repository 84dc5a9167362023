// Every model of the built-in sample world exported by `vantrel export --all` passes the Khronos
// glTF validator with no error and no warning and carries what the JSON answers say of it: every
// cycle the cycles answer lists as a named animation lasting num_frames / framerate seconds (keys
// at f / framerate plus a closing key that repeats frame 0, so the cycle loops) with the keyframes
// answer's hooks in its extras, the one its summary names first (by default the model's idle
// motion); each material's surface category in its extras (or why it cannot be drawn); the lights
// answer's lights as KHR_lights_punctual point lights at their places.
//
// The compact forms of every export (`--compress`, and with `--linked-textures` the viewer's form
// whose images are the server's surface texture URLs) pass the validator as well, with their
// extensions required or merely used as the extensions allow.
//
// The tool under test: VANTREL_BIN, else build-asan/apps/vantrel (scripts/test-tools.sh builds it).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const validator = require('gltf-validator');

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const bin = process.env.VANTREL_BIN ?? path.join(root, 'build-asan', 'apps', 'vantrel');

function vantrel(...args) {
  return JSON.parse(execFileSync(bin, args, { encoding: 'utf8', maxBuffer: 1 << 30 }));
}

// The JSON chunk of a .glb: 12-byte header, then chunk length, chunk type 'JSON', the text.
function glbJson(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  assert.equal(view.getUint32(0, true), 0x46546c67, 'glTF magic');
  const length = view.getUint32(12, true);
  assert.equal(view.getUint32(16, true), 0x4e4f534a, 'JSON chunk');
  return JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + length)));
}

test('every exported sample model validates and loops over its cycle', async (t) => {
  assert.ok(existsSync(bin), `no vantrel binary at ${bin}`);
  const out = mkdtempSync(path.join(tmpdir(), 'vantrel-glb-'));
  t.after(() => rmSync(out, { recursive: true, force: true }));

  const summary = vantrel('export', '--all', '-o', out);
  assert.deepEqual(summary.failed, []);
  const models = vantrel('models').models;
  assert.equal(summary.exported.length, models.length);
  assert.ok(models.length > 0);

  let animated = 0;
  let lit = 0;
  for (const { did, file, command } of summary.exported) {
    const bytes = new Uint8Array(readFileSync(file));
    const report = await validator.validateBytes(bytes);
    const messages = report.issues.messages.filter((m) => m.severity <= 1);
    assert.equal(report.issues.numErrors, 0, `${file}: ${JSON.stringify(messages)}`);
    assert.equal(report.issues.numWarnings, 0, `${file}: ${JSON.stringify(messages)}`);

    const gltf = glbJson(bytes);
    const hex = (v) => `0x${v.toString(16).toUpperCase().padStart(8, '0')}`;
    const played = vantrel('keyframes', String(did), '--command', String(command));
    const listed = (vantrel('cycles', String(did)).stances ?? []).flatMap(
      (s) => s.commands.filter((c) => c.frames > 0).map((c) => ({ stance: s.stance, command: c.command })));
    const animations = gltf.animations ?? [];
    assert.equal(animations.length, listed.length, file);
    for (const [i, anim] of animations.entries()) {
      const { stance, command: cmd } = anim.extras;
      assert.equal(anim.name, `stance ${hex(stance)} command ${hex(cmd)}`, file);
      assert.ok(listed.some((c) => c.stance === stance && c.command === cmd), `${file}: ${anim.name}`);
      // The first animation is the cycle the export played; the others as keyframes plays them.
      const k = i === 0 ? played : vantrel('keyframes', String(did), '--stance', String(stance), '--command', String(cmd));
      assert.ok(k.num_frames > 0 && k.framerate > 0, `${file}: ${anim.name}`);
      for (const sampler of anim.samplers) {
        const input = gltf.accessors[sampler.input];
        assert.equal(input.count, k.num_frames + 1, file);
        assert.ok(Math.abs(input.max[0] - k.num_frames / k.framerate) < 1e-6, `${file}: ${input.max[0]}`);
      }
      assert.deepEqual(anim.extras.hooks ?? [], k.hooks, `${file}: ${anim.name}`);
      animated += 1;
    }
    if (played.num_frames === 0) assert.equal(animations.length, 0, file);

    for (const material of gltf.materials ?? []) {
      const surface = /^surface (0x[0-9A-F]{8})/.exec(material.name)[1];
      const { category, width } = vantrel('surface', surface);
      assert.equal(material.extras?.category, width > 0 ? category : undefined, `${file}: ${material.name}`);
      if (!(width > 0)) assert.equal(typeof material.extras?.error, 'string', `${file}: ${material.name}`);
    }

    const { lights } = vantrel('lights', String(did));
    const punctual = gltf.extensions?.KHR_lights_punctual?.lights ?? [];
    assert.equal(punctual.length, lights.length, file);
    for (const [i, l] of lights.entries()) {
      const node = gltf.nodes.find((n) => n.extensions?.KHR_lights_punctual?.light === i);
      assert.ok(gltf.nodes[0].children.includes(gltf.nodes.indexOf(node)), file);
      assert.equal(node.name, `light ${l.index}`, file);
      assert.deepEqual(node.translation, [l.x, l.y, l.z].map(Math.fround), file);
      assert.equal(punctual[i].type, 'point', file);
      assert.deepEqual(punctual[i].color.map(Math.fround), [l.r, l.g, l.b].map(Math.fround), file);
    }
    lit += lights.length;
  }
  assert.ok(animated > 1, 'the sample world has a model of several cycles');
  assert.ok(lit > 0, 'the sample world has a model with lights');
});

// `vantrel serve` on the sample world, on a free loopback port; resolves to its base URL.
function startServer(t) {
  const server = spawn(bin, ['serve', '--host', '127.0.0.1', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => server.kill('SIGTERM'));
  return new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (chunk) => {
      text += chunk;
      const m = /Serving on (http:\/\/[^/\s]+)/.exec(text);
      if (m) resolve(m[1]);
    });
    server.on('exit', (code) => reject(new Error(`vantrel serve ended with ${code}`)));
  });
}

// No error and no warning, but for one: this validator finds a KTX 2.0 file by its identifier yet
// has no reader for its header, and says IMAGE_UNRECOGNIZED_FORMAT of each such image it loads
// (the files themselves are read back field by field in tests/app/texture_outputs_test.cpp).
async function validateOk(bytes, what, options) {
  const report = await validator.validateBytes(bytes, options);
  const gltf = glbJson(bytes);
  const ktx2 = (pointer) => /^\/images\/\d+$/.test(pointer) && gltf.images[pointer.split('/')[2]].uri?.endsWith('.ktx2');
  const messages = report.issues.messages.filter(
    (m) => m.severity <= 1 && !(m.code === 'IMAGE_UNRECOGNIZED_FORMAT' && m.severity === 1 && ktx2(m.pointer)));
  assert.equal(report.issues.numErrors, 0, `${what}: ${JSON.stringify(messages)}`);
  assert.deepEqual(messages, [], what);
  return gltf;
}

test('every compact export validates, with its images embedded and linked to the server', async (t) => {
  assert.ok(existsSync(bin), `no vantrel binary at ${bin}`);
  const out = mkdtempSync(path.join(tmpdir(), 'vantrel-compact-'));
  t.after(() => rmSync(out, { recursive: true, force: true }));
  const summary = vantrel('export', '--all', '-o', out, '--compress');
  assert.deepEqual(summary.failed, []);
  assert.ok(summary.exported.length > 0);
  for (const { file } of summary.exported) {
    const gltf = await validateOk(new Uint8Array(readFileSync(file)), file);
    assert.deepEqual(gltf.extensionsRequired, ['EXT_meshopt_compression', 'KHR_mesh_quantization', 'KHR_texture_transform'], file);
    for (const image of gltf.images ?? []) assert.notEqual(image.bufferView, undefined, file);
  }

  // The viewer's form, as the server answers it: every image it names is fetched from the server
  // (relative to the file's own URL) and checked by the validator too.
  const base = await startServer(t);
  let linked = 0;
  for (const { did } of vantrel('models').models) {
    const url = `${base}/api/export/0x${did.toString(16).toUpperCase().padStart(8, '0')}.glb?compress=1&linked_textures=1`;
    const response = await fetch(url);
    assert.equal(response.status, 200, url);
    const externalResourceFunction = async (uri) => {
      const image = await fetch(new URL(uri, url));
      assert.equal(image.status, 200, `${url}: ${uri}`);
      return new Uint8Array(await image.arrayBuffer());
    };
    const gltf = await validateOk(new Uint8Array(await response.arrayBuffer()), url, { externalResourceFunction });
    for (const image of gltf.images ?? []) {
      assert.equal(image.bufferView, undefined, url);
      linked += 1;
    }
  }
  assert.ok(linked > 0, 'the sample world links some images');
});
