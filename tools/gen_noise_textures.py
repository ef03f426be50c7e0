#!/usr/bin/env python3
"""Writes the renderer's two default textures into data/textures:

  moss_detail_color.png  256 x 256 RGB, tileable: the moss layer's detail, light clumps broken
                         into tufts with darker hollows between them and a faint warm and cool
                         drift across the picture. The moss shader scales its green by this colour, so
                         the picture stays around mid grey with only a light tint.
  noise.png              256 x 256 RGBA, tileable: four independent layers of smooth periodic
                         noise, one per channel, each of a different scale (red coarsest).

Deterministic (fixed seeds).
Usage: gen_noise_textures.py [OUTPUT_FOLDER]   (default: data/textures beside this tool)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from texture_helpers import clamp8, fbm, mix, smoothstep, write_png  # noqa: E402

SIZE = 256


def moss_detail():
    clumps = fbm(7101, SIZE, 8, 3)
    tufts = fbm(7102, SIZE, 32, 2)
    drift = fbm(7103, SIZE, 4, 2)
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            # Raised clumps are light and the hollows between them dark; the fine noise breaks the
            # clumps into tufts.
            clump = smoothstep(0.35, 0.7, clumps(x, y))
            light = 0.34 + 0.42 * clump + 0.36 * (tufts(x, y) - 0.5) * (0.5 + clump)
            tint = mix((0.95, 1.03, 0.88), (1.04, 0.98, 1.05), drift(x, y))
            row.append(tuple(clamp8(255 * light * t) for t in tint))
        rows.append(row)
    return rows


def noise_channels():
    layers = [fbm(7201, SIZE, 4, 4), fbm(7202, SIZE, 8, 4), fbm(7203, SIZE, 16, 3), fbm(7204, SIZE, 32, 2)]
    return [[tuple(clamp8(255 * layer(x, y)) for layer in layers) for x in range(SIZE)] for y in range(SIZE)]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                                 "data", "textures")
    os.makedirs(folder, exist_ok=True)
    write_png(os.path.join(folder, "moss_detail_color.png"), SIZE, SIZE, 3, moss_detail())
    write_png(os.path.join(folder, "noise.png"), SIZE, SIZE, 4, noise_channels())


if __name__ == "__main__":
    main()
