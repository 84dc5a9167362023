#!/usr/bin/env python3
"""Writes the small seed corpora of the texture and surface-record fuzz harnesses: a few valid
records in the archive layout (little-endian, as the readers expect)."""
import os
import struct

root = os.path.join(os.path.dirname(__file__), "..", "fuzz", "corpus")


def write(harness, name, data):
    folder = os.path.join(root, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def palette(did, colors):
    return struct.pack("<Ii", did, len(colors)) + b"".join(struct.pack("<I", c) for c in colors)


def texture(fmt, w, h, data, palette_id=None):
    out = struct.pack("<IIiiIi", 0x06000001, 0, w, h, fmt, len(data)) + data
    return out + (struct.pack("<I", palette_id) if palette_id is not None else b"")


# Surface records: first byte picks Palette (0), SurfaceTexture (1), Surface (2).
write("surface_records_fuzz", "palette.bin", b"\x00" + palette(0x04000001, [0xFF102030, 0x80FFFFFF]))
write("surface_records_fuzz", "surface_texture.bin",
      b"\x01" + struct.pack("<IIBiI", 0x05000001, 0, 0, 1, 0x06000001))
write("surface_records_fuzz", "surface_textured.bin",
      b"\x02" + struct.pack("<IIIfff", 0x2, 0x05000001, 0x04000001, 0.0, 0.5, 1.0))
write("surface_records_fuzz", "surface_solid.bin",
      b"\x02" + struct.pack("<IIfff", 0x11, 0xFF00FF00, 0.0, 0.5, 1.0))

# Textures: a direct format, both palette formats followed by their palette, the DXT formats.
pal = palette(0x04000002, [0xFF000000, 0xFFFFFFFF, 0x80FF0000])
write("texture_fuzz", "a8r8g8b8.bin", texture(21, 2, 1, bytes(range(8))))
write("texture_fuzz", "r8g8b8.bin", texture(20, 1, 2, bytes(range(6))))
write("texture_fuzz", "p8.bin", texture(41, 2, 2, bytes([0, 1, 2, 1]), 0x04000002) + pal)
write("texture_fuzz", "index16.bin", texture(101, 2, 1, bytes([2, 0, 1, 0]), 0x04000002) + pal)
block = struct.pack("<HHI", 0xFFFF, 0x0000, 0xE4E4E4E4)
write("texture_fuzz", "dxt1.bin", texture(0x31545844, 5, 5, block * 4))
write("texture_fuzz", "dxt3.bin", texture(0x33545844, 4, 4, bytes(range(0, 128, 16)) + block))
write("texture_fuzz", "dxt5.bin", texture(0x35545844, 4, 4, bytes([10, 200, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA]) + block))
