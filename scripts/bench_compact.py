#!/usr/bin/env python3
"""Bytes a model view moves, today's JSON answers against the compact form (scripts/bench-compact.sh).

On a running server, for a seeded draw of models:
  today    what the viewer fetches now: /api/keyframes, /api/lights, /api/cycles and the
           /api/surface document of each surface the model draws, gzip-compressed as the server
           sends them to a browser
  compact  what the viewer fetches now: /api/export/<DID>.glb?compress=1&linked_textures=1 (its
           lights and every cycle inside) and the texture each of its textures names
           (texture.ktx2 where the surface is stored as DXT1/DXT5 blocks, else pixels.webp;
           normal maps normal_lossy.webp)
Both are counted per model view with nothing cached, and over the whole draw with each answer
fetched once (a texture many models use: once). Each lossy normal map is decoded (dwebp) beside
the lossless normal.webp, the library's exact map: per-channel and angular errors. The embedded compact export
(?compress=1) of each model and its plain export are written to --out for the gltfpack and
validator comparisons; block textures' GPU bytes are set against RGBA.
"""
import argparse
import http.client
import json
import os
import posixpath
import random
import math
import struct
import subprocess
import tempfile


def get(conn, path, gzip=False):
    conn.request("GET", path, headers={"Accept-Encoding": "gzip"} if gzip else {})
    r = conn.getresponse()
    body = r.read()
    return r.status, body


def glb_json(data):
    (length,) = struct.unpack_from("<I", data, 12)
    return json.loads(data[20:20 + length])


def surfaces_of(keyframes):
    return sorted({t["surface_did"] for part in keyframes.get("part_tris", []) for t in part})


def texture_paths(export_path, gltf):
    """The URL the viewer would fetch for each texture: KTX 2.0 when offered, else WebP."""
    images = gltf.get("images", [])
    base = posixpath.dirname(export_path) + "/"
    paths = []
    for t in gltf.get("textures", []):
        ext = t.get("extensions", {})
        source = ext.get("KHR_texture_basisu", ext.get("EXT_texture_webp", {})).get("source", t.get("source"))
        paths.append(posixpath.normpath(base + images[source]["uri"]))
    return paths


def ktx2_level_bytes(data):
    width, height = struct.unpack_from("<II", data, 20)
    (inflated,) = struct.unpack_from("<Q", data, 96)
    return width, height, inflated


def decode_webp(data):
    """The pixels of a WebP file as (width, height, channels, bytes), decoded by dwebp to PAM."""
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.webp"), os.path.join(d, "out.pam")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["dwebp", "-quiet", "-pam", src, "-o", dst], check=True)
        with open(dst, "rb") as f:
            pam = f.read()
    header, _, pixels = pam.partition(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in header.split(b"\n")[1:] if b" " in line)
    return int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"]), pixels


class NormalError:
    """Errors of lossy normal maps against the exact ones: per channel and as the angle between
    the decoded unit vectors (each channel c as 2c/255 - 1)."""

    def __init__(self):
        self.maps = self.pixels = 0
        self.channel_max = self.channel_sum = 0
        self.angle_max = self.angle_sum = 0.0
        self.angle_over_5 = 0

    def add(self, exact_webp, lossy_webp):
        w, h, ca, a = decode_webp(exact_webp)
        w2, h2, cb, b = decode_webp(lossy_webp)
        assert (w, h) == (w2, h2), "the lossy map has another size"
        self.maps += 1
        unit = [2.0 * c / 255.0 - 1.0 for c in range(256)]
        for i in range(w * h):
            x0, y0, z0 = a[i * ca], a[i * ca + 1], a[i * ca + 2]
            x1, y1, z1 = b[i * cb], b[i * cb + 1], b[i * cb + 2]
            d = max(abs(x0 - x1), abs(y0 - y1), abs(z0 - z1))
            self.channel_max = max(self.channel_max, d)
            self.channel_sum += abs(x0 - x1) + abs(y0 - y1) + abs(z0 - z1)
            u = (unit[x0], unit[y0], unit[z0])
            v = (unit[x1], unit[y1], unit[z1])
            nu = math.sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) or 1.0
            nv = math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) or 1.0
            cos = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (nu * nv)
            angle = math.degrees(math.acos(max(-1.0, min(1.0, cos))))
            self.angle_max = max(self.angle_max, angle)
            self.angle_sum += angle
            self.angle_over_5 += angle > 5.0
        self.pixels += w * h

    def report(self):
        n = max(self.pixels, 1)
        return (f"{self.maps} lossy normal maps, {self.pixels} pixels: per channel max {self.channel_max}, mean "
                f"{self.channel_sum / (3 * n):.2f} of 255; angle max {self.angle_max:.1f} deg, mean "
                f"{self.angle_sum / n:.2f} deg, {100.0 * self.angle_over_5 / n:.2f} % of pixels above 5 deg")


def mb(n):
    return f"{n / 1e6:.2f} MB"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--models", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    conn = http.client.HTTPConnection(a.host, a.port, timeout=900)

    status, body = get(conn, "/api/models")
    models = [m["did"] for m in json.loads(body)["models"]]
    draw = random.Random(a.seed).sample(models, min(a.models, len(models)))

    today_view, compact_view = [], []
    once = {}  # path -> bytes moved, each answer once over the draw
    today_once, compact_once = set(), set()
    gpu_blocks = gpu_rgba = 0
    webp_textures = ktx2_textures = 0
    normal_error = NormalError()
    failed = []
    for did in draw:
        d = f"0x{did:08X}"
        status, kf = get(conn, f"/api/keyframes/{d}", gzip=True)
        if status != 200:
            failed.append((d, "keyframes", status))
            continue
        status, kf_plain = get(conn, f"/api/keyframes/{d}")
        shared = [f"/api/lights/{d}", f"/api/cycles/{d}"]
        moved = {f"/api/keyframes/{d}": len(kf)}
        for p in shared:
            moved[p] = len(get(conn, p, gzip=True)[1])
        today = dict(moved)
        for s in surfaces_of(json.loads(kf_plain)):
            p = f"/api/surface/0x{s:08X}"
            st, b = get(conn, p, gzip=True)
            today[p] = len(b)
        export_path = f"/api/export/{d}.glb"
        st, glb = get(conn, export_path + "?compress=1&linked_textures=1")
        if st != 200:
            failed.append((d, "export", st))
            continue
        with open(os.path.join(a.out, f"{d}.viewer.glb"), "wb") as f:
            f.write(glb)
        compact = {export_path + "?viewer": len(glb)}
        for p in texture_paths(export_path, glb_json(glb)):
            if p in compact:
                continue
            st, b = get(conn, p)
            if st != 200:
                failed.append((d, p, st))
                continue
            compact[p] = len(b)
            if p not in once:
                if p.endswith(".ktx2"):
                    w, h, blocks = ktx2_level_bytes(b)
                    gpu_blocks += blocks
                    gpu_rgba += w * h * 4
                    ktx2_textures += 1
                else:
                    webp_textures += 1
                if p.endswith("/normal_lossy.webp"):
                    st, exact = get(conn, p[:-len("normal_lossy.webp")] + "normal.webp")
                    if st == 200:
                        normal_error.add(exact, b)
        for kind, query in (("compact", "?compress=1"), ("plain", "")):
            st, b = get(conn, export_path + query)
            if st == 200:
                with open(os.path.join(a.out, f"{d}.{kind}.glb"), "wb") as f:
                    f.write(b)
        today_view.append(sum(today.values()))
        compact_view.append(sum(compact.values()))
        once.update(today)
        once.update(compact)
        today_once.update(today)
        compact_once.update(compact)

    n = len(today_view)
    t_view, c_view = sum(today_view), sum(compact_view)
    t_once = sum(once[p] for p in today_once)
    c_once = sum(once[p] for p in compact_once)
    print(f"bench-compact: {n} models of a draw of {len(draw)} (seed {a.seed}), {len(failed)} failed answers")
    for f in failed[:10]:
        print(f"bench-compact:   failed {f}")
    print(f"bench-compact: per model view, nothing cached: today {mb(t_view)} (median "
          f"{sorted(today_view)[n // 2] / 1e3:.1f} kB), compact {mb(c_view)} (median "
          f"{sorted(compact_view)[n // 2] / 1e3:.1f} kB): {c_view / t_view:.3f}x")
    print(f"bench-compact: the draw with each answer once: today {mb(t_once)}, compact {mb(c_once)}: "
          f"{c_once / t_once:.3f}x")
    kinds = {"keyframes": "/api/keyframes/", "surface documents": "/api/surface/", "viewer glb": "?viewer",
             "texture.ktx2": "texture.ktx2", "pixels.webp": "pixels.webp",
             "normal_lossy.webp": "normal_lossy.webp",
             "lights and cycles": ("/api/lights/", "/api/cycles/")}
    def share(keys, pattern):
        pats = pattern if isinstance(pattern, tuple) else (pattern,)
        return sum(once[p] for p in keys if any(x in p for x in pats) and not (pattern == "/api/surface/" and p.count("/") > 3))
    print("bench-compact: the draw, each answer once, by kind: today " +
          ", ".join(f"{k} {mb(share(today_once, v))}" for k, v in kinds.items() if share(today_once, v)) +
          "; compact " + ", ".join(f"{k} {mb(share(compact_once, v))}" for k, v in kinds.items() if share(compact_once, v)))
    print(f"bench-compact: distinct textures fetched: {ktx2_textures} KTX 2.0, {webp_textures} WebP; GPU memory of "
          f"the KTX 2.0 ones: {mb(gpu_blocks)} of blocks against {mb(gpu_rgba)} as RGBA "
          f"({gpu_blocks / max(gpu_rgba, 1):.3f}x; {mb(gpu_rgba * 4 // 3)} with the mipmaps a browser makes for RGBA)")
    print(f"bench-compact: {normal_error.report()}")


if __name__ == "__main__":
    main()
