#!/usr/bin/env python3
"""Writes the texture sets of the placed objects and of loose items into data/textures:

  anchor, pump, outlet, ladder, cabinet, shrinker, converter   one per object, by its own name
  items                                                        the loose items (the soil bag)
  seed                                                         seed items and seed markers

Every object set and the items set share one layout: 256 x 256 texels, 4 x 4 swatches of 64,
indexed row * 4 + column from the top left, that the models of tools/gen_object_models.py point
into: 0 painted body, 1 trim, 2 galvanised steel, 3 iron, 4 brass, 5 rubber, 6 wood, 7 glow,
8 red, 9 yellow, 10 blue, 11 gauge dial, 12 stone, 13 water, 14 soil, 15 cream. The sets differ
in the body, trim and glow colours; in the items set the body is woven burlap and the trim
twine. The seed set is one picture that covers a whole cube face.

Files per set: <name>_basecolor.png (sRGB), <name>_normal.png, <name>_aux.png (red: ambient
occlusion, green: roughness, blue: metalness). Deterministic (fixed seeds).
Usage: gen_object_textures.py [OUTPUT_FOLDER]   (default: data/textures beside this tool)
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from texture_helpers import Canvas, disc_height, fbm, mix, scatter, shade, smoothstep  # noqa: E402

S = 64  # swatch side in texels

# Body, trim and glow colours of each object set.
OBJECTS = {
    "anchor": ((72, 128, 112), (46, 80, 72), (255, 204, 128)),
    "pump": ((66, 112, 74), (40, 66, 46), (255, 204, 128)),
    "outlet": ((84, 120, 150), (52, 74, 94), (150, 210, 255)),
    "ladder": ((128, 124, 112), (84, 80, 72), (255, 204, 128)),
    "cabinet": ((112, 142, 100), (74, 98, 66), (255, 204, 128)),
    "shrinker": ((120, 72, 132), (74, 44, 84), (226, 132, 255)),
    "converter": ((92, 112, 142), (58, 70, 92), (255, 190, 96)),
}
BURLAP, TWINE = (174, 142, 96), (204, 180, 126)


def painted(colour, seed, rough=0.5, metal=0.1):
    """Paint over metal: soft mottling, orange-peel relief and a few chips."""
    mottle = fbm(seed, S, 4, 3)
    peel = fbm(seed + 10, S, 16, 2)
    chips = scatter(seed + 20, 5, S, (1.0, 2.2))

    def pixel(x, y):
        chip = disc_height(chips, x, y, S)
        c = shade(colour, 0.9 + 0.2 * mottle(x, y))
        c = mix(c, (120, 116, 110), smoothstep(0.2, 0.5, chip))
        return c, 0.6 * peel(x, y) - 0.8 * min(chip, 0.5), 1.0 - 0.1 * chip, rough, metal + 0.5 * (chip > 0.2)

    return pixel


def brushed(colour, seed, rough, metal, streak=0.12):
    """Metal with fine streaks along the width."""
    lines = fbm(seed, S, 4, 1)
    grain = fbm(seed + 1, S, 32, 1)
    blotch = fbm(seed + 5, S, 4, 2)

    def pixel(x, y):
        # Streaks: a line pattern down the swatch, varied across it by a coarser one.
        s = grain(0, y) * 0.7 + lines(x, y) * 0.3
        c = shade(colour, 1.0 - streak + 2 * streak * s)
        c = mix(c, shade(colour, 0.85), 0.3 * smoothstep(0.55, 0.75, blotch(x, y)))
        return c, 0.5 * s, 1.0, rough + 0.1 * blotch(x, y), metal

    return pixel


def wood(seed):
    rings = fbm(seed, S, 4, 2)
    fibre = fbm(seed + 3, S, 16, 2)

    def pixel(x, y):
        v = (y + 6.0 * rings(x, y)) / 5.0
        band = 0.5 + 0.5 * math.sin(v * 2 * math.pi)
        c = mix((164, 116, 70), (120, 80, 46), 0.6 * band + 0.4 * fibre(x // 2, y))
        return c, 0.8 * band, 1.0, 0.7, 0.0

    return pixel


def burlap(seed, colour):
    """Coarse plain weave: threads every four texels across and down."""
    tone = fbm(seed, S, 4, 2)

    def pixel(x, y):
        over = ((x // 4) + (y // 4)) % 2
        u, v = (x % 4 + 0.5) / 4, (y % 4 + 0.5) / 4
        bump = math.sin(math.pi * (u if over else v))
        gap = 1.0 - 0.35 * (1 - math.sin(math.pi * (v if over else u)))
        c = shade(colour, (0.8 + 0.3 * tone(x, y)) * (0.8 + 0.2 * bump) * gap)
        return c, bump * gap, gap, 0.95, 0.0

    return pixel


def glow(colour):
    def pixel(x, y):
        d = math.hypot(x + 0.5 - S / 2, y + 0.5 - S / 2) / (S / 2)
        c = mix(tuple(min(255, c + 60) for c in colour), colour, min(1.0, d))
        return c, 0.0, 1.0, 0.15, 0.0

    return pixel


def gauge():
    """A dial: cream face, dark bezel, ticks round the upper three quarters, a red needle."""
    def pixel(x, y):
        px, py = x + 0.5 - S / 2, y + 0.5 - S / 2
        r = math.hypot(px, py) / (S / 2)
        angle = math.atan2(py, px)
        if r > 0.86:
            return (52, 50, 48), 0.5 * (1 - abs(r - 0.93) / 0.07), 0.9, 0.35, 0.8
        c = (236, 228, 206)
        swept = (angle + math.pi * 1.25) % (2 * math.pi)
        if 0.62 < r < 0.8 and swept < 1.5 * math.pi and (swept / (1.5 * math.pi) * 10) % 1 < 0.16:
            c = (50, 48, 46)
        needle = 1.1 * math.pi / 4  # pointing up and to the right
        along = px * math.cos(needle - math.pi / 2) + py * math.sin(needle - math.pi / 2)
        across = -px * math.sin(needle - math.pi / 2) + py * math.cos(needle - math.pi / 2)
        if 0 < along < S * 0.36 and abs(across) < 1.2:
            c = (196, 52, 40)
        if r < 0.08:
            c = (50, 48, 46)
        return c, 0.0, 1.0, 0.2, 0.0

    return pixel


def stone(seed):
    base = fbm(seed, S, 4, 3)
    pits = scatter(seed + 1, 14, S, (1.0, 2.5))

    def pixel(x, y):
        n = base(x, y)
        pit = disc_height(pits, x, y, S)
        c = shade((170, 162, 150), 0.8 + 0.35 * n - 0.25 * pit)
        return c, n - pit, 1.0 - 0.3 * pit, 0.85, 0.0

    return pixel


def water(seed):
    ripple = fbm(seed, S, 4, 2)

    def pixel(x, y):
        w = ripple(x, y)
        return mix((58, 118, 168), (110, 170, 210), w), w, 1.0, 0.08, 0.0

    return pixel


def soil(seed):
    crumbs = scatter(seed, 40, S, (1.0, 3.0))
    tone = fbm(seed + 1, S, 8, 2)

    def pixel(x, y):
        c_h = disc_height(crumbs, x, y, S)
        c = shade((92, 64, 42), 0.75 + 0.35 * tone(x, y) + 0.2 * c_h)
        return c, 1.5 * c_h, 0.75 + 0.25 * c_h, 0.95, 0.0

    return pixel


def palette(body, trim, glow_colour, seed, items=False):
    canvas = Canvas(4 * S, 4 * S)
    swatches = [
        burlap(seed, BURLAP) if items else painted(body, seed),
        burlap(seed + 1, TWINE) if items else painted(trim, seed + 1, rough=0.55),
        brushed((176, 180, 184), seed + 2, 0.35, 0.9),
        brushed((66, 68, 74), seed + 3, 0.55, 0.8, streak=0.2),
        brushed((204, 156, 74), seed + 4, 0.3, 1.0, streak=0.08),
        painted((40, 38, 38), seed + 5, rough=0.92, metal=0.0),
        wood(seed + 6),
        glow(glow_colour),
        painted((184, 60, 50), seed + 8),
        painted((232, 184, 62), seed + 9),
        painted((82, 128, 204), seed + 10),
        gauge(),
        stone(seed + 12),
        water(seed + 13),
        soil(seed + 14),
        painted((238, 228, 206), seed + 15, rough=0.4, metal=0.0),
    ]
    for index, pixel in enumerate(swatches):
        canvas.paint((index % 4) * S, (index // 4) * S, S, pixel)
    return canvas


def seed_picture(size=128):
    """A seed face: a cream paper square with a rounded border, scattered seeds in its middle."""
    canvas = Canvas(size, size)
    paper = fbm(71, size, 8, 2)
    seeds = scatter(72, 22, size, (4.0, 7.0))
    seeds = [(x * 0.62 + size * 0.19, y * 0.62 + size * 0.19, r) for x, y, r in seeds]

    def pixel(x, y):
        edge = min(x, y, size - 1 - x, size - 1 - y) + 0.5
        border = smoothstep(5.0, 9.0, edge)
        c = mix((150, 112, 70), shade((236, 222, 188), 0.92 + 0.12 * paper(x, y)), border)
        h = 0.4 * border
        bump = disc_height(seeds, x, y, size, wrap=False)
        if bump > 0:
            c = mix((126, 88, 48), (198, 158, 92), bump)
            h += 1.6 * bump
        return c, h, 0.8 + 0.2 * border if bump == 0 else 0.85 + 0.15 * bump, 0.75 - 0.3 * bump, 0.0

    canvas.paint(0, 0, size, pixel)
    return canvas


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "textures")
    for k, (name, (body, trim, glow_colour)) in enumerate(sorted(OBJECTS.items())):
        palette(body, trim, glow_colour, 100 + 20 * k).write(out, name, S, 2.0)
    palette(BURLAP, TWINE, (255, 204, 128), 300, items=True).write(out, "items", S, 2.0)
    seed_picture().write(out, "seed", 128, 2.0)


if __name__ == "__main__":
    main()
