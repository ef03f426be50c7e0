#!/usr/bin/env python3
"""Writes the particle images into data/textures.

particle_palette.png   16 x 8 RGBA: one row per palette index, the colour (and alpha) of a
                       particle from its spawn (left column) to its death (right column).
                       Rows: 0 foam, 1 block trail, 2 ray trail, 3 shrink, 4 smash, 5-7 spares.
particles.png          128 x 128 RGBA: a 4 x 4 sheet of 32-pixel sprites, white with the shape
                       in alpha, numbered row by row from the top left: 0 soft dot, 1 hard dot,
                       2 four-pointed sparkle, 3 ring, 4 chip (square), 5 streak, 6 drop, 7 star;
                       8-15 repeat 0-7.
water_particles_color.png   64 x 64 RGBA: a round drop, pale blue, its coverage in alpha.
water_particles_normal.png  64 x 64 RGB: the drop's normal as a hemisphere (x right, y up,
                            z towards the viewer), mapped from -1..1 to 0..255.

The pictures are computed, the same on every run.
Usage: gen_particle_textures.py [OUTPUT_FOLDER]   (default: data/textures beside this tool)
"""
import math
import os
import sys

from gen_plant_textures import write_png


def byte(v):
    return max(0, min(255, int(round(v * 255.0))))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


# Each row: colour at spawn, colour at death, alpha at spawn, alpha at death (linear in 0..1).
PALETTE_ROWS = [
    ((0.95, 0.98, 1.00), (0.70, 0.85, 0.95), 0.9, 0.0),  # foam
    ((0.55, 0.45, 0.35), (0.35, 0.30, 0.25), 1.0, 0.2),  # block trail
    ((0.60, 1.00, 1.00), (0.20, 0.40, 1.00), 1.0, 0.0),  # ray trail
    ((1.00, 0.60, 1.00), (0.50, 0.20, 1.00), 1.0, 0.0),  # shrink
    ((1.00, 0.85, 0.50), (0.60, 0.40, 0.25), 1.0, 0.0),  # smash
    ((1.00, 1.00, 1.00), (1.00, 1.00, 1.00), 1.0, 0.0),  # spare: white
    ((1.00, 0.90, 0.30), (1.00, 0.40, 0.10), 1.0, 0.0),  # spare: fire
    ((0.40, 1.00, 0.40), (0.10, 0.50, 0.10), 1.0, 0.0),  # spare: green
]


def palette():
    width = 16
    rows = []
    for start, end, a0, a1 in PALETTE_ROWS:
        row = []
        for i in range(width):
            t = i / (width - 1)
            c = mix(start, end, t)
            a = a0 + (a1 - a0) * t
            row.append(tuple(byte(x) for x in c) + (byte(a),))
        rows.append(row)
    return width, len(rows), rows


def sprite_alpha(kind, x, y):
    """Coverage of sprite `kind` at (x, y) in -1..1 (y up)."""
    r = math.hypot(x, y)
    if kind == 0:  # soft dot
        return max(0.0, 1.0 - r) ** 2
    if kind == 1:  # hard dot
        return max(0.0, min(1.0, (0.7 - r) * 8.0))
    if kind == 2:  # four-pointed sparkle
        arms = max(0.0, 1.0 - abs(x) * 8.0) * max(0.0, 1.0 - abs(y)) + max(0.0, 1.0 - abs(y) * 8.0) * max(0.0, 1.0 - abs(x))
        return min(1.0, arms + max(0.0, 1.0 - r * 3.0))
    if kind == 3:  # ring
        return max(0.0, 1.0 - abs(r - 0.65) * 8.0)
    if kind == 4:  # chip
        return 1.0 if max(abs(x), abs(y)) < 0.6 else 0.0
    if kind == 5:  # streak, vertical
        return max(0.0, 1.0 - abs(x) * 5.0) * max(0.0, 1.0 - abs(y))
    if kind == 6:  # drop, round below and pointed above
        w = 0.6 * math.sqrt(max(0.0, (1.0 - y) / 2.0)) if y > -0.2 else 0.6 * math.sqrt(max(0.0, 1.0 - ((y + 0.2) / 0.8) ** 2))
        return max(0.0, min(1.0, (w - abs(x)) * 10.0))
    if kind == 7:  # five-pointed star
        a = math.atan2(y, x)
        reach = 0.45 + 0.45 * abs(math.cos(2.5 * a))
        return max(0.0, min(1.0, (reach - r) * 8.0))
    raise ValueError(kind)


def sprites():
    cell, cells = 32, 4
    size = cell * cells
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            kind = ((py // cell) * cells + px // cell) % 8
            x = ((px % cell) + 0.5) / cell * 2.0 - 1.0
            y = 1.0 - ((py % cell) + 0.5) / cell * 2.0
            row.append((255, 255, 255, byte(sprite_alpha(kind, x, y))))
        rows.append(row)
    return size, size, rows


def drop_images():
    size = 64
    colour_rows, normal_rows = [], []
    for py in range(size):
        colour_row, normal_row = [], []
        for px in range(size):
            x = (px + 0.5) / size * 2.0 - 1.0
            y = 1.0 - (py + 0.5) / size * 2.0
            r = math.hypot(x, y)
            coverage = max(0.0, min(1.0, (0.85 - r) * 12.0))
            rim = min(1.0, r / 0.85)
            colour = mix((0.80, 0.90, 1.00), (0.55, 0.72, 0.90), rim)
            colour_row.append(tuple(byte(c) for c in colour) + (byte(coverage * (0.55 + 0.45 * rim)),))
            nx, ny = x / 0.85, y / 0.85
            nz = math.sqrt(max(0.0, 1.0 - nx * nx - ny * ny))
            length = math.sqrt(nx * nx + ny * ny + nz * nz) or 1.0
            normal_row.append(tuple(byte(c / length * 0.5 + 0.5) for c in (nx, ny, nz)))
        colour_rows.append(colour_row)
        normal_rows.append(normal_row)
    return size, colour_rows, normal_rows


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "textures")
    w, h, rows = palette()
    write_png(os.path.join(out, "particle_palette.png"), w, h, 4, rows)
    w, h, rows = sprites()
    write_png(os.path.join(out, "particles.png"), w, h, 4, rows)
    size, colour_rows, normal_rows = drop_images()
    write_png(os.path.join(out, "water_particles_color.png"), size, size, 4, colour_rows)
    write_png(os.path.join(out, "water_particles_normal.png"), size, size, 3, normal_rows)


if __name__ == "__main__":
    main()
