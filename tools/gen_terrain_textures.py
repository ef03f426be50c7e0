#!/usr/bin/env python3
"""Writes the texture sets of the terrain, the pipes and the water into data/textures:

  tiles    512 x 512 atlas of 8 x 8 tiles of 64 texels, the tiles the block kinds take (column
           by kind, four variation rows each): rows 0-3 concrete, ornament concrete, concrete
           tiles, concrete box, the yellow, red and blue boxes and metal in columns 0-7; rows
           4-7 the soil top (column 0, the projection from above), soil sides (column 1) and
           gabion (column 4). Tiles that no block uses repeat plain concrete.
  pipes    512 x 512 atlas of the same grid for the walkway and beam layers: the walkway deck's
           planks in column 0, rows 4-7 (four planks across a tile, along its width) and painted
           steel everywhere else (the beams take column 7, row 0).
  sand     256 x 256, tileable: the loose soil's grains, repeated over the soil.
  walkway  256 x 256, tileable: wood grain along the width, repeated over the decks.
  pipe     128 x 128, tileable: the pipes' copper.
  waves.png, waves_normal.png   256 x 256, tileable: the water's height (grey, 0 to 255) and the
           tangent-space normal made from it.

Sets are <name>_basecolor.png (sRGB), <name>_normal.png and <name>_aux.png (red: ambient
occlusion, green: roughness, blue: metalness). Every tile of the atlases tiles with itself, and the
four variations of a soil or deck tile share their borders, so neighbouring voxels meet without a
seam. Deterministic (fixed seeds).
Usage: gen_terrain_textures.py [OUTPUT_FOLDER]   (default: data/textures beside this tool)
"""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from texture_helpers import (Canvas, clamp8, disc_height, fbm, mix, scatter, shade,  # noqa: E402
                             smoothstep, write_png)

T = 64  # atlas tile side in texels


def edge_distance(x, y, size=T):
    return min(x, y, size - 1 - x, size - 1 - y) + 0.5


def block_edge(x, y, width=3.0):
    """0 on a block's outer edge rising to 1 inside: a rounded bevel."""
    return smoothstep(0.0, width, edge_distance(x, y))


def concrete(seed, base=(196, 188, 176)):
    tone = fbm(seed, T, 4, 3)
    pores = scatter(seed + 1, 16, T, (0.6, 1.4))

    def surface(x, y):
        pore = disc_height(pores, x, y, T)
        n = tone(x, y)
        return shade(base, 0.88 + 0.2 * n - 0.25 * pore), 0.5 * n - pore, 0.88 - 0.1 * n

    def pixel(x, y):
        c, h, rough = surface(x, y)
        bevel = block_edge(x, y)
        return shade(c, 0.85 + 0.15 * bevel), h + 2.0 * bevel, 0.8 + 0.2 * bevel, rough, 0.0

    return pixel, surface


def ornament(seed):
    _, surface = concrete(seed, (200, 190, 174))

    def pixel(x, y):
        c, h, rough = surface(x, y)
        px, py = x + 0.5 - T / 2, y + 0.5 - T / 2
        r, angle = math.hypot(px, py), math.atan2(py, px)
        # A carved ring and a four-petalled flower inside it, with a frame.
        petal = 11.0 * abs(math.cos(2 * angle)) ** 0.6
        cut = max(1 - abs(r - 22.0) / 2.2, 1 - abs(r - petal - 2) / 1.8 if r < petal + 4 else 0.0, 0.0)
        frame = 1 - abs(edge_distance(x, y) - 5.0) / 1.5
        cut = max(cut, frame, 0.0)
        bevel = block_edge(x, y)
        return (shade(c, (0.85 + 0.15 * bevel) * (1 - 0.3 * cut)), h + 2.0 * bevel - 2.0 * cut,
                (0.8 + 0.2 * bevel) * (1 - 0.35 * cut), rough, 0.0)

    return pixel


def floor_tiles(seed):
    rng = random.Random(seed)
    tones = [rng.uniform(0.9, 1.06) for _ in range(4)]
    _, surface = concrete(seed, (206, 196, 180))

    def pixel(x, y):
        c, h, rough = surface(x, y)
        k = (x >= T / 2) + 2 * (y >= T / 2)
        lx, ly = x % (T // 2), y % (T // 2)
        inner = smoothstep(0.0, 2.5, edge_distance(lx, ly, T // 2))
        grout = 1 - inner
        c = mix(shade(c, tones[k]), (150, 142, 132), grout)
        return c, h + 2.0 * inner, 0.75 + 0.25 * inner, rough - 0.2 * inner, 0.0

    return pixel


def concrete_box(seed):
    _, surface = concrete(seed, (192, 184, 172))

    def pixel(x, y):
        c, h, rough = surface(x, y)
        d = edge_distance(x, y)
        raised = block_edge(x, y) * (1 - smoothstep(8.0, 10.0, d)) + smoothstep(8.0, 10.0, d) * 0.4
        panel = smoothstep(8.0, 10.0, d)
        return (shade(c, 0.85 + 0.15 * raised - 0.05 * panel), h + 3.0 * raised,
                0.78 + 0.22 * raised, rough, 0.0)

    return pixel


def crate(seed, colour):
    """A painted box: a frame round the face and three boards inside, paint worn at the edges."""
    grain = fbm(seed, T, 8, 2)
    wear = fbm(seed + 1, T, 8, 3)

    def pixel(x, y):
        d = edge_distance(x, y)
        in_frame = d < 9.0
        board_y = (y - 9) % ((T - 18) / 3.0) if not in_frame else 0
        seam = not in_frame and board_y < 1.2
        paint = shade(colour, 0.9 + 0.15 * grain(x, y // 4 if in_frame else y))
        worn = smoothstep(0.7, 0.85, wear(x, y) + 0.3 * (1 - smoothstep(1.0, 4.0, d)))
        c = mix(paint, (150, 112, 74), worn)
        h = 2.5 * block_edge(x, y) + (1.5 if in_frame else 0.0) + 0.6 * grain(x, y) - (1.5 if seam else 0.0)
        ao = (0.8 + 0.2 * block_edge(x, y)) * (0.75 if seam or abs(d - 9.0) < 1.0 else 1.0)
        return shade(c, 0.8 if seam else 1.0), h, ao, 0.55 + 0.3 * worn, 0.0

    return pixel


def metal_plate(seed, colour=(78, 110, 134)):
    tone = fbm(seed, T, 4, 2)
    rivets = [(x, y, 2.4) for x in (6.5, T - 6.5) for y in (6.5, T - 6.5)]

    def pixel(x, y):
        n = tone(x, y)
        rivet = disc_height(rivets, x, y, T, wrap=False)
        # A diamond tread across the middle.
        u, v = (x + y) % 8, (x - y) % 8
        tread = 1.0 if 1 <= u <= 2 and edge_distance(x, y) > 10 else 0.0
        bevel = block_edge(x, y)
        c = shade(colour, 0.85 + 0.2 * n + 0.15 * rivet + 0.08 * tread)
        return c, 2.0 * bevel + 1.5 * rivet + 0.8 * tread + 0.3 * n, 0.8 + 0.2 * bevel, 0.45 - 0.1 * n, 0.85

    return pixel


# Soil and deck tiles share a field of low-frequency noise across their four variations, so that
# their borders match whichever variations meet; the variations differ only inside.
def soil_top(seed, variation):
    tone = fbm(seed, T, 4, 3)
    pebbles = [(x * 0.8 + T * 0.1, y * 0.8 + T * 0.1, r) for x, y, r in scatter(seed + 10 + variation, 7, T, (1.5, 3.5))]
    crumbs = scatter(seed + 20 + variation, 30, T, (0.8, 1.6))

    def pixel(x, y):
        n = tone(x, y)
        pebble = disc_height(pebbles, x, y, T, wrap=False)
        crumb = disc_height(crumbs, x, y, T) * smoothstep(2.0, 4.0, edge_distance(x, y))
        c = shade((104, 74, 50), 0.75 + 0.4 * n + 0.2 * crumb)
        c = mix(c, (150, 140, 126), smoothstep(0.0, 0.3, pebble))
        return c, 1.2 * n + 1.5 * crumb + 2.0 * pebble, 0.8 + 0.2 * max(n, pebble), 0.92 - 0.3 * pebble, 0.0

    return pixel


def soil_side(seed, variation):
    bands = fbm(seed, T, 4, 2)
    stones = [(x * 0.8 + T * 0.1, y * 0.8 + T * 0.1, r) for x, y, r in scatter(seed + 10 + variation, 5, T, (1.5, 3.0))]

    def pixel(x, y):
        layer = 0.5 + 0.5 * math.sin((y + 8.0 * bands(x, y)) / T * 2 * math.pi * 3)
        stone = disc_height(stones, x, y, T, wrap=False)
        c = mix((96, 66, 44), (132, 96, 64), 0.6 * layer + 0.4 * bands(x, y))
        c = mix(c, (148, 136, 120), smoothstep(0.0, 0.3, stone))
        return c, 1.2 * layer + 2.0 * stone, 0.85 + 0.15 * layer, 0.93, 0.0

    return pixel


def gabion(seed):
    stones = scatter(seed, 26, T, (6.0, 10.0))
    rng = random.Random(seed + 1)
    tones = [rng.uniform(0.75, 1.1) for _ in stones]

    def pixel(x, y):
        best, tone = 0.0, 1.0
        for (cx, cy, r), t in zip(stones, tones):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            dx -= T * round(dx / T)
            dy -= T * round(dy / T)
            d2 = (dx * dx + dy * dy) / (r * r)
            if d2 < 1 and math.sqrt(1 - d2) > best:
                best, tone = math.sqrt(1 - d2), t
        c = shade((166, 156, 140), tone * (0.55 + 0.45 * best))
        h = 3.0 * best
        ao, rough, metal = 0.55 + 0.45 * best, 0.85, 0.0
        # The wire mesh in front: diagonals every 16 texels and the basket's frame.
        wire = min((x + y) % 16, (x - y) % 16) < 1.2 or edge_distance(x, y) < 2.0
        if wire:
            c, h, ao, rough, metal = (150, 154, 156), 4.0, 1.0, 0.4, 0.9
        return c, h, ao, rough, metal

    return pixel


def deck(seed, variation):
    """Four planks across the tile, grain along the width; the gaps between them dark."""
    grain = fbm(seed, T, 4, 2)
    knots = [(x, y * 0.7 + T * 0.15, r) for x, y, r in scatter(seed + 10 + variation, 2, T, (1.5, 2.5))]
    rng = random.Random(seed + 20 + variation)
    tones = [rng.uniform(0.88, 1.08) for _ in range(4)]

    def pixel(x, y):
        plank, within = divmod(y, T // 4)
        gap = 1 - smoothstep(0.0, 1.5, min(within + 0.5, T // 4 - 0.5 - within))
        v = (y + 5.0 * grain(x, y)) / 3.0
        ring = 0.5 + 0.5 * math.sin(v * 2 * math.pi)
        knot = disc_height(knots, x, y, T, wrap=False)
        c = shade(mix((186, 140, 92), (150, 106, 66), 0.5 * ring), tones[plank] * (1 - 0.6 * knot))
        c = mix(c, (58, 42, 30), gap)
        return c, 0.5 * ring + 2.0 * (1 - gap), 1.0 - 0.5 * gap, 0.75, 0.0

    return pixel


def steel(seed, colour=(92, 104, 96)):
    """Powder-coated steel, for beams and brackets."""
    tone = fbm(seed, T, 4, 3)
    lines = fbm(seed + 1, T, 32, 1)
    patches = fbm(seed + 2, T, 4, 1)

    def pixel(x, y):
        n = tone(x, y)
        # Scratches along the width: a line pattern down the tile, fading in and out across it.
        s = smoothstep(0.65, 0.8, lines(0, y)) * smoothstep(0.5, 0.7, patches(x, y))
        c = mix(shade(colour, 0.9 + 0.2 * n), (140, 142, 138), 0.25 * s)
        return c, 0.4 * n - 0.5 * s, 1.0, 0.5 - 0.15 * s, 0.5 + 0.4 * s

    return pixel


def atlas(tile):
    canvas = Canvas(8 * T, 8 * T)
    for row in range(8):
        for column in range(8):
            canvas.paint(column * T, row * T, T, tile(column, row))
    return canvas


def tiles_tile(column, row):
    seed = 1000 + 37 * column + 5 * row
    if row < 4:
        return [concrete(seed)[0], ornament(seed), floor_tiles(seed), concrete_box(seed),
                crate(seed, (226, 150, 58)), crate(seed, (184, 66, 56)), crate(seed, (98, 150, 226)),
                metal_plate(seed)][column]
    if column == 0:
        return soil_top(2000, row - 4)
    if column == 1:
        return soil_side(2100, row - 4)
    if column == 4:
        return gabion(seed)
    return concrete(seed)[0]


def pipes_tile(column, row):
    if column == 0 and row >= 4:
        return deck(3000, row - 4)
    return steel(3100)


def tileable(size, pixel):
    canvas = Canvas(size, size)
    canvas.paint(0, 0, size, pixel)
    return canvas


def sand(size=256):
    tone = fbm(4000, size, 8, 3)
    grains = scatter(4001, 900, size, (0.7, 1.8))
    cells = {}
    for g in grains:  # grains by 16-texel cell, for a quick lookup
        cells.setdefault((int(g[0]) // 16, int(g[1]) // 16), []).append(g)
    rng = random.Random(4002)
    tint = {g: rng.uniform(0.8, 1.15) for g in grains}

    def pixel(x, y):
        best, t = 0.0, 1.0
        for i in (-1, 0, 1):
            for k in (-1, 0, 1):
                for g in cells.get(((x // 16 + i) % (size // 16), (y // 16 + k) % (size // 16)), ()):
                    h = disc_height([g], x, y, size)
                    if h > best:
                        best, t = h, tint[g]
        c = shade((190, 160, 118), (0.85 + 0.25 * tone(x, y)) * (0.9 + 0.15 * best * t))
        return c, 0.8 * tone(x, y) + 1.2 * best, 0.85 + 0.15 * best, 0.95, 0.0

    return tileable(size, pixel)


def walkway_wood(size=256):
    grain = fbm(4100, size, 8, 3)
    fibre = fbm(4101, size, 32, 1)

    def pixel(x, y):
        # Rings every 8 texels (a whole number down the picture), bent by the grain noise.
        v = (y + 10.0 * grain(x, y)) / 8.0
        ring = 0.5 + 0.5 * math.sin(v * 2 * math.pi)
        f = fibre(x, y)
        c = mix((192, 146, 96), (148, 104, 62), 0.55 * ring + 0.25 * f)
        return c, 0.8 * ring + 0.3 * f, 1.0, 0.7 - 0.1 * ring, 0.0

    return tileable(size, pixel)


def copper(size=128):
    streaks = fbm(4200, size, 32, 1)
    patina = fbm(4201, size, 4, 3)

    def pixel(x, y):
        s = 0.7 * streaks(0, y) + 0.3 * streaks(x, y)  # drawn along the pipe, mostly
        p = smoothstep(0.6, 0.8, patina(x, y))
        c = mix(shade((190, 112, 72), 0.9 + 0.2 * s), (108, 160, 132), 0.7 * p)
        return c, 0.4 * s + 0.8 * p, 1.0, 0.3 + 0.5 * p, 1.0 - 0.8 * p

    return tileable(size, pixel)


def waves(folder, size=256):
    """Tileable ripples: sines with whole numbers of periods across the picture, plus noise."""
    rng = random.Random(4300)
    trains = [(rng.randint(-5, 5), rng.randint(1, 6), rng.uniform(0, 2 * math.pi), rng.uniform(0.5, 1.0))
              for _ in range(7)]
    detail = fbm(4301, size, 8, 3)
    heights = []
    for y in range(size):
        row = []
        for x in range(size):
            h = sum(a * math.sin(2 * math.pi * (kx * x + ky * y) / size + phase) for kx, ky, phase, a in trains)
            row.append(h / sum(t[3] for t in trains) * 0.5 + 0.5)
        heights.append(row)
    heights = [[0.75 * heights[y][x] + 0.25 * detail(x, y) for x in range(size)] for y in range(size)]
    lo, hi = min(map(min, heights)), max(map(max, heights))
    heights = [[(h - lo) / (hi - lo) for h in row] for row in heights]
    write_png(os.path.join(folder, "waves.png"), size, size, 3, [[(clamp8(255 * h),) * 3 for h in row] for row in heights])
    canvas = Canvas(size, size)
    canvas.relief = [[h * 12.0 for h in row] for row in heights]
    write_png(os.path.join(folder, "waves_normal.png"), size, size, 3, canvas.normals(size, 1.0))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "textures")
    atlas(tiles_tile).write(out, "tiles", T, 1.5)
    atlas(pipes_tile).write(out, "pipes", T, 1.5)
    sand().write(out, "sand", 256, 1.5)
    walkway_wood().write(out, "walkway", 256, 1.5)
    copper().write(out, "pipe", 128, 1.5)
    waves(out)


if __name__ == "__main__":
    main()
