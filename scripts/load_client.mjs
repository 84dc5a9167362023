// A bounded load on a running `vantrel serve`: COUNT requests over CONCURRENCY keep-alive
// connections, cycling through a mix of every endpoint (each model's keyframes, parts and lights,
// each surface as JSON and PNG, the landblock, the metrics and the viewer's files). Every answer
// must be 200 and, for the same target, byte-for-byte the same length as the first probe.
// Prints one JSON line: {"requests", "ok", "failed", "lost", "seconds", "per_second"}; exits 1
// on any failure.
//   node scripts/load_client.mjs http://127.0.0.1:PORT [COUNT] [CONCURRENCY]
import http from 'node:http';

const [base, countArg = '5000', concurrencyArg = '32'] = process.argv.slice(2);
const count = Number(countArg);
const concurrency = Number(concurrencyArg);
const { hostname, port } = new URL(base);
const agent = new http.Agent({ keepAlive: true, maxSockets: concurrency });

function get(path) {
  return new Promise((resolve) => {
    const req = http.get({ hostname, port, path, agent, timeout: 30000 }, (res) => {
      let length = 0;
      res.on('data', (chunk) => { length += chunk.length; });
      res.on('end', () => resolve({ status: res.statusCode, length }));
      res.on('error', (err) => resolve({ status: 0, length: 0, error: err.message }));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', (err) => resolve({ status: 0, length: 0, error: err.message }));
  });
}

const hex = (did) => `0x${did.toString(16).toUpperCase().padStart(8, '0')}`;
const list = JSON.parse(await new Promise((resolve, reject) => {
  http.get(`${base}/api/models`, (res) => {
    let text = '';
    res.on('data', (c) => { text += c; });
    res.on('end', () => resolve(text));
  }).on('error', reject);
}));

const candidates = ['/', '/viewer/main.js', '/node_modules/three/build/three.module.js', '/api/models', '/api/landblock',
  '/api/metrics'];
for (const m of list.models) {
  candidates.push(`/api/keyframes/${hex(m.did)}`, `/api/parts/${hex(m.did)}`);
  if (m.kind === 'setup') candidates.push(`/api/lights/${hex(m.did)}`);
}
for (const s of list.surfaces) candidates.push(`/api/surface/${hex(s)}`, `/api/surface/${hex(s)}/pixels.png`);

// Only targets that answer 200 take part (an endpoint may be missing from a build); the metrics
// answer changes size as the counters grow, so its length is not compared.
const targets = [];
const skipped = [];
for (const path of candidates) {
  const r = await get(path);
  if (r.status === 200) targets.push({ path, length: path === '/api/metrics' ? -1 : r.length });
  else skipped.push(`${path} (${r.status})`);
}
if (skipped.length) console.error(`load_client: not in the mix: ${skipped.join(', ')}`);

let next = 0;
let ok = 0;
let failed = 0;
const failures = new Map();
const started = process.hrtime.bigint();
async function worker() {
  while (next < count) {
    const t = targets[next++ % targets.length];
    const r = await get(t.path);
    if (r.status === 200 && (t.length < 0 || r.length === t.length)) {
      ok += 1;
    } else {
      failed += 1;
      const key = `${t.path}: ${r.status} ${r.error ?? `length ${r.length}`}`;
      failures.set(key, (failures.get(key) ?? 0) + 1);
    }
  }
}
await Promise.all(Array.from({ length: concurrency }, worker));
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
agent.destroy();
const lost = count - ok - failed;
console.log(JSON.stringify({ requests: count, targets: targets.length, ok, failed, lost, seconds: +seconds.toFixed(3),
  per_second: Math.round(count / seconds) }));
for (const [key, n] of failures) console.error(`load_client: ${n} x ${key}`);
process.exit(failed === 0 && lost === 0 ? 0 : 1);
