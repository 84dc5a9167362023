#!/usr/bin/env python3
"""The server on a large world (scripts/bench-world.sh): start-up time and RSS, the model list's
time and bytes, the index cold (computed), warm (kept in memory) and from the file kept beside
the world by an earlier server, and per operation the time of a first (cold) and a second (warm)
request over one keep-alive connection, median and p99, over a seeded sample of models and
surfaces. Talks to 127.0.0.1 only; every loop is bounded by the sample sizes.

  bench_world.py --bin VANTREL --world DIR [--models 200] [--surfaces 100] [--seed 1]
"""
import argparse
import http.client
import json
import os
import random
import signal
import subprocess
import time


def start_server(binary, world):
    started = time.monotonic()
    proc = subprocess.Popen([binary, "serve", "--source", world, "--host", "127.0.0.1", "--port", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in proc.stdout:
        if "Serving on http://" in line:
            address = line.split("http://")[1].split("/")[0]
            host, port = address.rsplit(":", 1)
            return proc, host, int(port), time.monotonic() - started
    raise SystemExit("bench-world: the server did not start")


def stop_server(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=30)


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def get(conn, path, gzip=False):
    """Seconds, status and body bytes of one GET."""
    headers = {"Accept-Encoding": "gzip"} if gzip else {}
    t = time.monotonic()
    conn.request("GET", path, headers=headers)
    r = conn.getresponse()
    body = r.read()
    return time.monotonic() - t, r.status, body


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def ms(v):
    return f"{v * 1000:.1f} ms"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--world", required=True)
    ap.add_argument("--models", type=int, default=200)
    ap.add_argument("--surfaces", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()

    kept = os.path.join(a.world, "index.json")
    if os.path.exists(kept):
        os.remove(kept)
    proc, host, port, startup = start_server(a.bin, a.world)
    print(f"bench-world: start-up {startup:.2f} s, RSS {rss_mib(proc.pid):.0f} MiB")
    conn = http.client.HTTPConnection(host, port, timeout=600)

    t, status, body = get(conn, "/api/models")
    listing = json.loads(body)
    tw, _, _ = get(conn, "/api/models")
    tg, _, gz = get(conn, "/api/models", gzip=True)
    print(f"bench-world: /api/models {len(listing['models'])} models, {len(listing['surfaces'])} surfaces: "
          f"{len(body)} bytes ({len(gz)} gzip), cold {ms(t)}, warm {ms(tw)} ({ms(tg)} gzip)")

    t, status, body = get(conn, "/api/index")
    if status != 200:
        raise SystemExit(f"bench-world: /api/index answered {status}: {body[:200]}")
    index = json.loads(body)
    tw, _, _ = get(conn, "/api/index")
    tg, _, gz = get(conn, "/api/index", gzip=True)
    print(f"bench-world: /api/index {len(index['models'])} models, {len(index['surfaces'])} surfaces, "
          f"{len(index['broken'])} broken: {len(body)} bytes ({len(gz)} gzip), cold {t:.2f} s, warm {ms(tw)} "
          f"({ms(tg)} gzip); RSS after {rss_mib(proc.pid):.0f} MiB")
    for b in index["broken"]:
        print(f"bench-world:   broken 0x{b['did']:08X} ({b['record']}): {b['error']}")

    rng = random.Random(a.seed)
    models = [m["did"] for m in listing["models"]]
    setups = [d for d in models if d >> 24 == 2]
    broken = {b["did"] for b in index["broken"]}
    sample_models = rng.sample([d for d in setups if d not in broken], min(a.models, len(setups)))
    sample_surfaces = rng.sample([d for d in listing["surfaces"] if d not in broken], min(a.surfaces, len(listing["surfaces"])))
    operations = [
        ("keyframes", sample_models, "/api/keyframes/0x{:08X}"),
        ("parts", sample_models, "/api/parts/0x{:08X}"),
        ("cycles", sample_models, "/api/cycles/0x{:08X}"),
        ("lights", sample_models, "/api/lights/0x{:08X}"),
        ("export", sample_models, "/api/export/0x{:08X}.glb"),
        ("surface", sample_surfaces, "/api/surface/0x{:08X}"),
        ("surface pixels.png (after surface)", sample_surfaces, "/api/surface/0x{:08X}/pixels.png"),
        ("surface normal.png (after surface)", sample_surfaces, "/api/surface/0x{:08X}/normal.png"),
    ]
    print(f"bench-world: per operation, {len(sample_models)} models and {len(sample_surfaces)} surfaces "
          f"(seed {a.seed}), one connection, plain bodies")
    print("| Operation | Cold median | Cold p99 | Warm median | Warm p99 | Bytes median |")
    print("|---|---|---|---|---|---|")
    for name, dids, form in operations:
        cold, warm, sizes, refused = [], [], [], 0
        for did in dids:
            path = form.format(did)
            t, status, body = get(conn, path)
            if status != 200:  # a solid colour has no normal map (404)
                refused += 1
                continue
            cold.append(t)
            sizes.append(len(body))
            warm.append(get(conn, path)[0])
        if cold:
            print(f"| {name} | {ms(pct(cold, 50))} | {ms(pct(cold, 99))} | {ms(pct(warm, 50))} | {ms(pct(warm, 99))} "
                  f"| {int(pct(sizes, 50))} |" + (f" ({refused} of {len(dids)} not 200)" if refused else ""))
    print(f"bench-world: RSS after the sample {rss_mib(proc.pid):.0f} MiB")
    conn.close()
    stop_server(proc)

    # A new server: the index from the file the first one kept.
    proc, host, port, startup = start_server(a.bin, a.world)
    conn = http.client.HTTPConnection(host, port, timeout=600)
    t, status, body = get(conn, "/api/index")
    print(f"bench-world: a second server: start-up {startup:.2f} s; /api/index from the kept file {ms(t)} "
          f"(status {status}, {len(body)} bytes)")
    conn.close()
    stop_server(proc)


if __name__ == "__main__":
    main()
