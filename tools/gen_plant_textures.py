#!/usr/bin/env python3
"""Writes the texture sets of the shipped plant species into data/textures.

Stem and bark sets (stem_green, bark_brown, and the species' own: stem_axemint, stem_fan,
bark_fan, bark_oek, stem_waterfruit, stem_boo with its joints, stem_acetonia) are three files
each: <name>_basecolor.png (sRGB colour), <name>_normal.png (tangent-space normal, +z out of the
surface) and <name>_aux.png (red: ambient occlusion, green: roughness, blue: unused). A leaf set
leaf_<species> lives in its own folder with four files: the top and bottom colour with the leaf's
cut-out in alpha (<n>_top_albedo_damage.png, <n>_bottom_albedo_translucency.png) and the top and
bottom normal with roughness in alpha (<n>_top_normal_roughness.png,
<n>_bottom_normal_roughness.png). Each species' leaf has its own outline and veins: meadowsweet's
toothed leaflet, axemint's saw-toothed oval, fan's split fan, oek's lobes, waterfruit's heart,
boo's long blade and acetonia's five-lobed ivy leaf.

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


def bark_set(out, name, base, dark, seed, fibre, bands=0):
    """Stem or bark: vertical fibres (along v) over blotchy colour; `bands` raised dark rings
    across the picture (the joints of a cane), none by default."""
    size = 128
    blotch = value_noise(seed, size, 8)
    grain = value_noise(seed + 1, size, 32)

    def ring(y):
        if not bands:
            return 0.0
        d = abs((y / size * bands) % 1.0 - 0.5)
        return max(0.0, 1.0 - d / 0.06)

    def height(x, y):
        return (0.5 + 0.5 * math.sin(x / size * fibre * 2 * math.pi + grain(x, y) * 3.0) * 0.6 + grain(x, y) * 0.4
                + 0.8 * ring(y))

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


def pinnate_outline(u, v):
    """A toothed ellipse, wider toward the petiole (meadowsweet's leaflet)."""
    half_width = 0.42 * math.sqrt(max(0.0, 1 - v * v)) * (1 - 0.25 * v)
    teeth = 0.035 * abs(math.sin((v + 1) * 14 * math.pi))
    return half_width - teeth - abs(u)


def pinnate_veins(u, v):
    midrib = max(0.0, 1 - abs(u) / 0.02)
    side = max(0.0, 1 - abs(((v + abs(u) * 1.2) * 7) % 1 - 0.5) / 0.08) * (1 - abs(u) / 0.45)
    return max(midrib, 0.6 * max(0.0, side))


def leaf_set(out, name, seed, outline=pinnate_outline, veins=pinnate_veins, top_green=(58, 110, 34),
             bottom_green=(104, 140, 72), vein_light=(40, 30), mottle=0.3, roughness=(110, 170)):
    """A leaf texture set. `outline(u, v)` is > 0 inside the leaf and about the distance to its edge
    (u across from -1 to 1, v along from -1 at the petiole, the picture's top row, to 1 at the tip);
    `veins(u, v)` is the vein strength 0..1. The default is a pinnate leaflet with a midrib and
    side veins. `vein_light` brightens the veins on the top and bottom, `mottle` is the strength of
    the colour's blotches, `roughness` the top and bottom roughness bytes."""
    size = 256
    mottling = value_noise(seed, size, 16)

    def coordinates(x, y):
        return (x + 0.5) / size * 2 - 1, (y + 0.5) / size * 2 - 1

    def shape(x, y):
        """Signed distance-like value: > 0 inside the leaf, falling off over about two pixels."""
        return outline(*coordinates(x, y)) * size / 4

    def vein(x, y):
        return veins(*coordinates(x, y))

    top, bottom, top_n, bottom_n = [], [], [], []
    for y in range(size):
        rows = ([], [], [], [])
        for x in range(size):
            alpha = clamp8(255 * max(0.0, min(1.0, 0.5 + shape(x, y))))
            m = mottling(x, y)
            w = vein(x, y)
            t = tuple(clamp8(c * (1.0 - 0.5 * mottle + mottle * m) + vein_light[0] * w) for c in top_green)
            b = tuple(clamp8(c * (1.0 - mottle / 3 + 2 * mottle / 3 * m) + vein_light[1] * w) for c in bottom_green)
            rows[0].append(t + (alpha,))
            rows[1].append(b + (alpha,))
        top.append(rows[0])
        bottom.append(rows[1])

    def relief(x, y):
        return vein(x % size, y % size) * 0.8 + mottling(x % size, y % size) * 0.2

    flat = normal_from_height(relief, size, 1.5)
    for y in range(size):
        top_n.append([n + (clamp8(roughness[0] + 40 * mottling(x, y)),) for x, n in enumerate(flat[y])])
        bottom_n.append([n + (clamp8(roughness[1] + 40 * mottling(x, y)),) for x, n in enumerate(flat[y])])
    folder = os.path.join(out, name)
    write_png(os.path.join(folder, f"{name}_top_albedo_damage.png"), size, size, 4, top)
    write_png(os.path.join(folder, f"{name}_bottom_albedo_translucency.png"), size, size, 4, bottom)
    write_png(os.path.join(folder, f"{name}_top_normal_roughness.png"), size, size, 4, top_n)
    write_png(os.path.join(folder, f"{name}_bottom_normal_roughness.png"), size, size, 4, bottom_n)


# The outlines and veins of the shipped species' leaves (see leaf_set for the coordinates).
def t_of(v):
    """The fraction of the way from the petiole (0) to the tip (1)."""
    return 0.5 * (v + 1.0)


def axemint_outline(u, v):
    """An oval with a rounded base, a blunt point and fine saw teeth."""
    t = t_of(v)
    half = 0.82 * math.sin(math.pi * min(1.0, 0.05 + 0.95 * t)) ** 0.75 * (1.0 - 0.25 * t)
    teeth = 0.05 * abs(math.sin(t * 16 * math.pi)) * min(1.0, 4 * t)
    return half - teeth - abs(u)


def axemint_veins(u, v):
    t = t_of(v)
    midrib = max(0.0, 1 - abs(u) / 0.03)
    side = max(0.0, 1 - abs(((t - abs(u) * 0.7) * 6) % 1 - 0.5) / 0.09) * (1 - abs(u) / 0.8)
    return max(midrib, 0.7 * side)


def polar(u, v, pivot):
    """Distance and angle (0 along the leaf toward the tip) from a point on the leaf's axis at `pivot` (in t)."""
    dx, dy = u, 2.0 * (t_of(v) - pivot)
    return math.hypot(dx, dy), math.atan2(dx, dy)


def fan_polar(u, v):
    """Distance (1 at the rim) and angle from the petiole of a fan on a card 0.13 wide and 0.08 long."""
    x, y = u * 0.065, t_of(v) * 0.08
    return math.hypot(x, y) / 0.078, math.atan2(x, y)


def fan_outline(u, v):
    """A fan: a wedge of 130 degrees from the petiole, its wavy rim split in the middle."""
    r, a = fan_polar(u, v)
    rim = 1.0 - 0.14 * math.exp(-(a / 0.1) ** 2) + 0.025 * math.sin(a * 24)
    return min(0.9 * (rim - r), 1.2 * (math.radians(65) - abs(a)) * r)


def fan_veins(u, v):
    r, a = fan_polar(u, v)
    fine = max(0.0, 1 - abs((a * 34 / math.pi) % 1 - 0.5) / 0.14)
    return fine * min(1.0, r * 3) * 0.7


def oek_outline(u, v):
    """Deep round lobes, four on each side, on a leaf that narrows to the petiole."""
    t = t_of(v)
    body = 0.8 * math.sin(math.pi * min(1.0, 0.08 + 0.92 * t)) ** 0.6 * (0.55 + 0.45 * t ** 0.5)
    lobes = 0.52 + 0.48 * abs(math.cos(4.0 * math.pi * t + 0.4)) ** 0.7
    return body * lobes - abs(u)


def oek_veins(u, v):
    t = t_of(v)
    midrib = max(0.0, 1 - abs(u) / 0.035)
    side = max(0.0, 1 - abs(((t - abs(u) * 0.45) * 4.0 + 0.1) % 1 - 0.5) / 0.07) * (1 - abs(u) / 0.9)
    return max(midrib, 0.8 * side)


def waterfruit_outline(u, v):
    """A heart: two round lobes beside the petiole and a long point."""
    x = u * 1.15
    y = 1.05 - 2.35 * t_of(v)
    heart = (x * x + y * y - 1.0) ** 3 - x * x * y ** 3
    return -heart * 0.35 if heart > 0 else min(0.25, -heart * 0.6)


def waterfruit_veins(u, v):
    r, a = polar(u, v, 0.1)
    midrib = max(0.0, 1 - abs(u) / 0.03) * (t_of(v) > 0.1)
    arcs = max(0.0, 1 - abs((a * 9 / math.pi) % 1 - 0.5) / 0.07) * min(1.0, r * 3) * (1 - r / 1.8)
    return max(midrib, 0.6 * max(0.0, arcs))


def boo_outline(u, v):
    """A long blade across the whole card: a rounded base and a long thin point."""
    t = t_of(v)
    half = 0.9 * min(1.0, 8 * t) ** 0.5 * (1.0 - t ** 2.5)
    return half - abs(u)


def boo_veins(u, v):
    return 0.8 * max(0.0, 1 - abs(u) / 0.06) + 0.4 * max(0.0, 1 - abs((abs(u) * 4) % 1 - 0.5) / 0.12)


def acetonia_outline(u, v):
    """Ivy: five pointed lobes spread from the petiole, the middle one longest, a notch at the base."""
    r, a = polar(u, v, 0.42)
    lobe = abs(math.cos(2.5 * a)) ** 1.4
    reach = (0.5 + 0.48 * lobe) * (1.0 - 0.2 * abs(a) / math.pi) * (1.0 if abs(a) < 2.75 else 0.0)
    return min(0.45 * (reach - r), 0.95 - abs(u), 0.95 - abs(2 * t_of(v) - 1))


def acetonia_veins(u, v):
    r, a = polar(u, v, 0.42)
    main = max(0.0, 1 - abs((a * 5 / (2 * math.pi) + 0.5) % 1 - 0.5) / 0.05) * min(1.0, r * 4)
    return 0.9 * main


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "textures")
    bark_set(out, "stem_green", (96, 138, 52), (58, 92, 30), 11, 9)
    bark_set(out, "bark_brown", (112, 84, 58), (62, 44, 30), 23, 14)
    leaf_set(out, "leaf_meadowsweet", 37)

    bark_set(out, "stem_axemint", (104, 118, 74), (92, 64, 94), 41, 7)
    bark_set(out, "stem_fan", (124, 116, 70), (78, 70, 44), 43, 11)
    bark_set(out, "bark_fan", (150, 140, 122), (96, 88, 74), 47, 6)
    bark_set(out, "bark_oek", (112, 108, 100), (44, 42, 38), 53, 22)
    bark_set(out, "stem_waterfruit", (112, 164, 70), (76, 124, 46), 59, 5)
    bark_set(out, "stem_boo", (176, 178, 92), (112, 124, 52), 61, 4, bands=3)
    bark_set(out, "stem_acetonia", (146, 74, 62), (82, 40, 36), 67, 9)

    leaf_set(out, "leaf_axemint", 71, axemint_outline, axemint_veins, (84, 136, 86), (150, 182, 150),
             vein_light=(-18, 20), mottle=0.2, roughness=(150, 200))
    leaf_set(out, "leaf_fan", 73, fan_outline, fan_veins, (154, 176, 58), (176, 190, 104),
             vein_light=(24, 18), mottle=0.25, roughness=(120, 170))
    leaf_set(out, "leaf_oek", 79, oek_outline, oek_veins, (44, 86, 36), (112, 132, 82),
             vein_light=(36, 30), mottle=0.35, roughness=(130, 180))
    leaf_set(out, "leaf_waterfruit", 83, waterfruit_outline, waterfruit_veins, (58, 150, 46), (126, 176, 92),
             vein_light=(34, 26), mottle=0.15, roughness=(70, 150))
    leaf_set(out, "leaf_boo", 89, boo_outline, boo_veins, (104, 150, 58), (144, 172, 98),
             vein_light=(22, 18), mottle=0.2, roughness=(120, 170))
    leaf_set(out, "leaf_acetonia", 97, acetonia_outline, acetonia_veins, (30, 72, 38), (92, 112, 72),
             vein_light=(90, 50), mottle=0.3, roughness=(60, 150))


if __name__ == "__main__":
    main()
