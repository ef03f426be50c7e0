#!/usr/bin/env python3
"""Writes the interface images into data/textures.

menu_bg.png        the menu's backdrop: a calm dark green with a subtle pattern of leaves and a
                   soft darkening towards the edges (opaque). Drawn stretched over 2500 x 1080
                   display units, so it is made at that aspect.
menu_gradient.png  drawn over the game while the menu is open: dark green, more transparent at
                   the top than at the bottom (a vertical gradient; stretched horizontally).
crosshair.png      a thin white cross with a faint dark outline on a transparent ground.

The pictures are procedural and the same on every run (a fixed seed).
Usage: gen_ui_images.py [OUTPUT_FOLDER]   (default: data/textures beside this tool)
"""
import math
import os
import random
import sys

import gen_plant_textures


def write_png(path, width, height, pixels):
    """pixels: a flat bytearray of RGBA rows, top row first. Each row goes to the plant texture
    generator's writer as one run of bytes, which it appends as it stands."""
    stride = width * 4
    rows = [[bytes(pixels[y * stride:(y + 1) * stride])] for y in range(height)]
    gen_plant_textures.write_png(path, width, height, 4, rows)


def menu_background(width, height, rng):
    base = (18, 38, 26)
    # The ground: a gentle vertical shade and a vignette, as floats per pixel (brightness factor).
    light = [0.0] * (width * height)
    for y in range(height):
        v = y / (height - 1)
        for x in range(width):
            u = x / (width - 1)
            dx, dy = (u - 0.35) * 1.4, (v - 0.45)
            light[y * width + x] = 1.0 - 0.45 * min(1.0, dx * dx + dy * dy * 2.2) - 0.12 * v
    # Leaves: pointed ellipses at random places and angles, each a little lighter than the ground,
    # with a faint midrib.
    for _ in range(110):
        cx, cy = rng.uniform(0, width), rng.uniform(0, height)
        length = rng.uniform(28, 70)
        half_width = length * rng.uniform(0.28, 0.4)
        angle = rng.uniform(0, math.pi)
        lift = rng.uniform(0.06, 0.14)
        ca, sa = math.cos(angle), math.sin(angle)
        r = int(length) + 2
        for y in range(max(0, int(cy) - r), min(height, int(cy) + r + 1)):
            for x in range(max(0, int(cx) - r), min(width, int(cx) + r + 1)):
                px, py = x - cx, y - cy
                along = (px * ca + py * sa) / length          # -1 .. 1 tip to tip
                across = (-px * sa + py * ca) / half_width
                if abs(along) >= 1.0:
                    continue
                edge = math.sqrt(1.0 - along * along) * (1.0 - 0.25 * along)  # a leaf, not an egg
                if abs(across) >= edge:
                    continue
                soft = min(1.0, (edge - abs(across)) * 3.0)
                rib = 0.5 if abs(across) < 0.06 else 1.0
                light[y * width + x] += lift * soft * rib
    pixels = bytearray(width * height * 4)
    for i, l in enumerate(light):
        for c in range(3):
            pixels[4 * i + c] = max(0, min(255, int(base[c] * l * 1.6 + 0.5)))
        pixels[4 * i + 3] = 255
    return pixels


def menu_gradient(width, height):
    pixels = bytearray(width * height * 4)
    for y in range(height):
        v = y / (height - 1)
        alpha = int(round(255 * (0.55 + 0.35 * v)))
        for x in range(width):
            pixels[4 * (y * width + x):4 * (y * width + x) + 4] = bytes((10, 24, 16, alpha))
    return pixels


def crosshair(side):
    pixels = bytearray(side * side * 4)
    centre = (side - 1) / 2.0
    for y in range(side):
        for x in range(side):
            dx, dy = abs(x - centre), abs(y - centre)
            # Arms one and a half pixels wide, with a gap at the centre; a dark rim around them.
            on_arm = (dx <= 0.75 and 3 <= dy <= side / 2 - 2) or (dy <= 0.75 and 3 <= dx <= side / 2 - 2)
            near_arm = (dx <= 1.75 and 2 <= dy <= side / 2 - 1) or (dy <= 1.75 and 2 <= dx <= side / 2 - 1)
            if on_arm:
                colour = (255, 255, 255, 230)
            elif near_arm:
                colour = (0, 0, 0, 90)
            else:
                colour = (0, 0, 0, 0)
            pixels[4 * (y * side + x):4 * (y * side + x) + 4] = bytes(colour)
    return pixels


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "textures")
    rng = random.Random(24)
    width, height = 1250, 540
    write_png(os.path.join(out, "menu_bg.png"), width, height, menu_background(width, height, rng))
    write_png(os.path.join(out, "menu_gradient.png"), 8, 256, menu_gradient(8, 256))
    write_png(os.path.join(out, "crosshair.png"), 32, 32, crosshair(32))


if __name__ == "__main__":
    main()
