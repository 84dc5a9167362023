// Development and test stand-in for `vantrel serve`: serves the viewer's files, three.js from the
// repository's node_modules and generated API data shaped as the real server answers.
//
//   node tests/viewer/mock_server.mjs [PORT]     (listens on 127.0.0.1, port 8765 by default)
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { exportGlb } from './mock_glb.mjs';
import { encodePng } from './png.mjs';
import {
  BROKEN_SETUP, cyclesBody, indexBody, keyframesBody, landblockBody, lights, modelList, surfaceJson, surfaces,
} from './mock_data.mjs';

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const VIEWER_DIR = path.join(REPO_ROOT, 'viewer');
const THREE_DIR = path.join(REPO_ROOT, 'node_modules', 'three');

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function hex(did) { return `0x${did.toString(16).toUpperCase().padStart(8, '0')}`; }

// A DID in a path: 0x-prefixed hexadecimal or decimal, within 32 bits.
export function parseDid(text) {
  const m = /^(?:0[xX]([0-9a-fA-F]{1,8})|([0-9]{1,10}))$/.exec(text);
  const value = m ? (m[1] !== undefined ? parseInt(m[1], 16) : Number(m[2])) : NaN;
  if (!Number.isInteger(value) || value > 0xffffffff) throw new HttpError(400, `malformed DID '${text}'`);
  return value;
}

// An optional DID-valued query parameter; undefined when absent or empty.
function queryDid(url, name) {
  const text = url.searchParams.get(name);
  return text === null || text === '' ? undefined : parseDid(text);
}

function sendJson(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function sendBytes(res, contentType, bytes) {
  res.writeHead(200, { 'Content-Type': contentType, 'Content-Length': bytes.length });
  res.end(bytes);
}

// Serves a file below `root`; anything that resolves outside it is unknown.
async function sendFile(res, root, relative) {
  const target = path.resolve(root, '.' + path.posix.normalize('/' + relative));
  if (target !== root && !target.startsWith(root + path.sep)) throw new HttpError(404, 'unknown path');
  let bytes;
  try {
    bytes = await fs.readFile(target);
  } catch {
    throw new HttpError(404, `unknown path /${relative}`);
  }
  const type = CONTENT_TYPES[path.extname(target)] ?? 'application/octet-stream';
  sendBytes(res, type, bytes);
}

// The mock's surfaces are at most 64 pixels a side: their thumbnails are their pixels.
function surfacePng(did, which) {
  const s = surfaces.get(did);
  if (!s) throw new HttpError(404, `no surface ${hex(did)}`);
  const [bytes, channels] = which === 'pixels' || which === 'thumb' ? [s.pixels, 4] : which === 'normal' ? [s.normal, 3] : [s.height, 1];
  if (bytes.length === 0) throw new HttpError(404, `surface ${hex(did)} has no ${which} map`);
  return encodePng(s.size, s.size, channels, bytes);
}

function route(req, res, url, metrics) {
  const parts = url.pathname.split('/').filter(Boolean);
  if (req.method !== 'GET' && req.method !== 'HEAD') throw new HttpError(404, 'unknown path');

  if (parts.length === 0) return sendFile(res, VIEWER_DIR, 'index.html');
  if (parts[0] === 'viewer') return sendFile(res, VIEWER_DIR, parts.slice(1).join('/') || 'index.html');
  if (parts[0] === 'node_modules' && parts[1] === 'three') return sendFile(res, THREE_DIR, parts.slice(2).join('/'));
  if (parts[0] !== 'api') throw new HttpError(404, `unknown path ${url.pathname}`);

  const [, endpoint, arg, extra] = parts;
  switch (endpoint) {
    case 'models':
      return sendJson(res, 200, modelList);
    case 'metrics':
      return sendJson(res, 200, metrics);
    case 'landblock':
      return sendJson(res, 200, landblockBody());
    case 'index':
      return sendJson(res, 200, indexBody());
    case 'keyframes': {
      const did = parseDid(arg ?? '');
      if (did === BROKEN_SETUP) {
        throw new HttpError(422, `model ${hex(did)}: failed to fill whole buffer at byte 4`);
      }
      const body = keyframesBody(did, {
        stance: queryDid(url, 'stance'),
        command: queryDid(url, 'command'),
      });
      if (!body) throw new HttpError(404, `no model ${hex(did)}`);
      return sendJson(res, 200, body);
    }
    case 'export': {
      const did = parseDid((arg ?? '').replace(/\.glb$/, ''));
      if (did === BROKEN_SETUP) throw new HttpError(422, `model ${hex(did)}: failed to fill whole buffer at byte 4`);
      // As the server: command 0 plays the stance's default, as no command does.
      const command = queryDid(url, 'command');
      const body = exportGlb(did, { stance: queryDid(url, 'stance'), command: command || undefined });
      if (!body) throw new HttpError(404, `no model ${hex(did)}`);
      return sendBytes(res, 'model/gltf-binary', body);
    }
    case 'cycles': {
      const did = parseDid(arg ?? '');
      if (did === BROKEN_SETUP) throw new HttpError(422, `model ${hex(did)}: failed to fill whole buffer at byte 4`);
      const body = cyclesBody(did);
      if (!body) throw new HttpError(404, `no model ${hex(did)}`);
      return sendJson(res, 200, body);
    }
    case 'lights': {
      const did = parseDid(arg ?? '');
      return sendJson(res, 200, { lights: lights.get(did) ?? [] });
    }
    case 'surface': {
      const did = parseDid(arg ?? '');
      if (extra === undefined) {
        const body = surfaceJson(did);
        if (!body) throw new HttpError(404, `no surface ${hex(did)}`);
        return sendJson(res, 200, body);
      }
      const which = { 'pixels.png': 'pixels', 'normal.png': 'normal', 'height.png': 'height', 'thumb.png': 'thumb' }[extra];
      if (!which) throw new HttpError(404, `unknown path ${url.pathname}`);
      return sendBytes(res, 'image/png', surfacePng(did, which));
    }
    default:
      throw new HttpError(404, `unknown path ${url.pathname}`);
  }
}

// Starts the mock on 127.0.0.1. Port 0 picks a free one. Resolves to {url, close()}.
export function startMockServer(port = 0) {
  const metrics = { requests: 0, computations_started: 0, joined: 0, errors: 0 };
  const server = http.createServer(async (req, res) => {
    metrics.requests += 1;
    try {
      await route(req, res, new URL(req.url, 'http://127.0.0.1'), metrics);
    } catch (err) {
      metrics.errors += 1;
      const status = err instanceof HttpError ? err.status : 500;
      if (!res.headersSent) sendJson(res, status, { error: err.message });
      else res.destroy();
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const { port: actual } = server.address();
      resolve({
        url: `http://127.0.0.1:${actual}`,
        close: () => new Promise((done) => {
          server.closeAllConnections();
          server.close(() => done());
        }),
      });
    });
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const port = Number(process.argv[2] ?? 8765);
  const { url } = await startMockServer(port);
  console.log(`mock Vantrel server at ${url}/`);
}
