#!/usr/bin/env python3
"""Writes the texture sets of the shipped plant species into data/textures.

Stem and bark sets (stem_green, bark_brown) are three files each: <name>_basecolor.png (sRGB
colour), <name>_normal.png (tangent-space normal, +z out of the surface) and <name>_aux.png
(red: ambient occlusion, green: roughness, blue: unused). The leaf set leaf_meadowsweet lives in
its own folder with four files: the top and bottom colour with the leaf's cut-out in alpha
(<n>_top_albedo_damage.png, <n>_bottom_albedo_translucency.png) and the top and bottom normal
with roughness in alpha (<n>_top_normal_roughness.png, <n>_bottom_normal_roughness.png).

The pictures are procedural and the same on every run (fixed seeds).
Usage: gen_plant_textures.py [OUTPUT_FOLDER]   (default: data/textures beside this tool)
"""
import math
import os
import random
import struct
import sys
import zlib


def write_png(path, width, height, channels, pixels):
    """pixels: rows of `width` tuples of `channels` 8-bit values, top row first."""
    colour_type = {3: 2, 4: 6}[channels]
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for p in row:
            raw.extend(p)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


def clamp8(v):
    return max(0, min(255, int(round(v))))


def value_noise(seed, size, cells):
    """Smooth tileable noise in [0, 1] over a size x size grid."""
    rng = random.Random(seed)
    grid = [[rng.random() for _ in range(cells)] for _ in range(cells)]

    def at(x, y):
        fx, fy = x / size * cells, y / size * cells
        x0, y0 = int(fx) % cells, int(fy) % cells
        x1, y1 = (x0 + 1) % cells, (y0 + 1) % cells
        tx, ty = fx - int(fx), fy - int(fy)
        tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
        top = grid[y0][x0] * (1 - tx) + grid[y0][x1] * tx
        bottom = grid[y1][x0] * (1 - tx) + grid[y1][x1] * tx
        return top * (1 - ty) + bottom * ty

    return at


def normal_from_height(height, size, strength):
    """A tangent-space normal map (encoded 0..255) from a height function."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            dx = (height((x + 1) % size, y) - height((x - 1) % size, y)) * strength
            dy = (height(x, (y + 1) % size) - height(x, (y - 1) % size)) * strength
            n = (-dx, -dy, 1.0)
            length = math.sqrt(n[0] ** 2 + n[1] ** 2 + n[2] ** 2)
            row.append(tuple(clamp8((c / length * 0.5 + 0.5) * 255) for c in n))
        rows.append(row)
    return rows


def bark_set(out, name, base, dark, seed, fibre):
    """Stem or bark: vertical fibres (along v) over blotchy colour."""
    size = 128
    blotch = value_noise(seed, size, 8)
    grain = value_noise(seed + 1, size, 32)

    def height(x, y):
        return 0.5 + 0.5 * math.sin(x / size * fibre * 2 * math.pi + grain(x, y) * 3.0) * 0.6 + grain(x, y) * 0.4

    colour, aux = [], []
    for y in range(size):
        crow, arow = [], []
        for x in range(size):
            t = 0.55 * blotch(x, y) + 0.45 * height(x, y) * 0.5
            crow.append(tuple(clamp8(b * (1 - t) + d * t) for b, d in zip(base, dark)))
            arow.append((clamp8(200 + 55 * height(x, y) / 1.5), clamp8(150 + 80 * blotch(x, y)), 0))
        colour.append(crow)
        aux.append(arow)
    write_png(os.path.join(out, f"{name}_basecolor.png"), size, size, 3, colour)
    write_png(os.path.join(out, f"{name}_normal.png"), size, size, 3, normal_from_height(height, size, 2.0))
    write_png(os.path.join(out, f"{name}_aux.png"), size, size, 3, aux)


def leaf_set(out, name, seed):
    """A pinnate leaflet: a toothed ellipse along the picture's height, a midrib and side veins."""
    size = 256
    mottling = value_noise(seed, size, 16)

    def shape(x, y):
        """Signed distance-like value: > 0 inside the leaf, falling off over about two pixels."""
        u = (x + 0.5) / size * 2 - 1  # across the leaf
        v = (y + 0.5) / size * 2 - 1  # along the leaf, tip at the top
        half_width = 0.42 * math.sqrt(max(0.0, 1 - v * v)) * (1 - 0.25 * v)
        teeth = 0.035 * abs(math.sin((v + 1) * 14 * math.pi))
        edge = half_width - teeth - abs(u)
        return edge * size / 4

    def vein(x, y):
        u = (x + 0.5) / size * 2 - 1
        v = (y + 0.5) / size * 2 - 1
        midrib = max(0.0, 1 - abs(u) / 0.02)
        side = max(0.0, 1 - abs(((v + abs(u) * 1.2) * 7) % 1 - 0.5) / 0.08) * (1 - abs(u) / 0.45)
        return max(midrib, 0.6 * max(0.0, side))

    top, bottom, top_n, bottom_n = [], [], [], []
    top_green, bottom_green = (58, 110, 34), (104, 140, 72)
    for y in range(size):
        rows = ([], [], [], [])
        for x in range(size):
            alpha = clamp8(255 * max(0.0, min(1.0, 0.5 + shape(x, y))))
            m = mottling(x, y)
            w = vein(x, y)
            t = tuple(clamp8(c * (0.85 + 0.3 * m) + 40 * w) for c in top_green)
            b = tuple(clamp8(c * (0.9 + 0.2 * m) + 30 * w) for c in bottom_green)
            rows[0].append(t + (alpha,))
            rows[1].append(b + (alpha,))
        top.append(rows[0])
        bottom.append(rows[1])

    def relief(x, y):
        return vein(x % size, y % size) * 0.8 + mottling(x % size, y % size) * 0.2

    flat = normal_from_height(relief, size, 1.5)
    for y in range(size):
        top_n.append([n + (clamp8(110 + 40 * mottling(x, y)),) for x, n in enumerate(flat[y])])
        bottom_n.append([n + (clamp8(170 + 40 * mottling(x, y)),) for x, n in enumerate(flat[y])])
    folder = os.path.join(out, name)
    write_png(os.path.join(folder, f"{name}_top_albedo_damage.png"), size, size, 4, top)
    write_png(os.path.join(folder, f"{name}_bottom_albedo_translucency.png"), size, size, 4, bottom)
    write_png(os.path.join(folder, f"{name}_top_normal_roughness.png"), size, size, 4, top_n)
    write_png(os.path.join(folder, f"{name}_bottom_normal_roughness.png"), size, size, 4, bottom_n)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "textures")
    bark_set(out, "stem_green", (96, 138, 52), (58, 92, 30), 11, 9)
    bark_set(out, "bark_brown", (112, 84, 58), (62, 44, 30), 23, 14)
    leaf_set(out, "leaf_meadowsweet", 37)


if __name__ == "__main__":
    main()
