"""Pixel helpers shared by the texture generators: periodic noise, height fields baked into
tangent-space normal maps, and the writing of a texture set's three files.

A texture set <name> is <name>_basecolor.png (sRGB colour), <name>_normal.png (tangent-space
normal, +z out of the surface, x along the picture's width, y along its height downward) and
<name>_aux.png (red: ambient occlusion, green: roughness, blue: metalness; 255 is fully lit,
fully rough, fully metal). Only the Python standard library is used.
"""

import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_plant_textures import clamp8, value_noise, write_png  # noqa: E402,F401


def fbm(seed, size, cells, octaves, gain=0.5):
    """Sum of `octaves` layers of periodic value noise (each twice as fine), in [0, 1]."""
    layers = [value_noise(seed + k, size, cells << k) for k in range(octaves)]
    weights = [gain ** k for k in range(octaves)]
    total = sum(weights)

    def at(x, y):
        return sum(w * layer(x, y) for w, layer in zip(weights, layers)) / total

    return at


def smoothstep(a, b, x):
    t = max(0.0, min(1.0, (x - a) / (b - a)))
    return t * t * (3 - 2 * t)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def shade(colour, factor):
    return tuple(c * factor for c in colour)


class Canvas:
    """The five planes of a texture set being painted: colour (0..255 floats), height (texels),
    ambient occlusion, roughness and metalness (0..1)."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.colour = [[(0.0, 0.0, 0.0)] * width for _ in range(height)]
        self.relief = [[0.0] * width for _ in range(height)]
        self.ao = [[1.0] * width for _ in range(height)]
        self.rough = [[0.8] * width for _ in range(height)]
        self.metal = [[0.0] * width for _ in range(height)]

    def paint(self, x0, y0, size, pixel):
        """Fills the size x size square at (x0, y0) from pixel(x, y) (square-local), which returns
        (colour, height, ao, roughness, metalness)."""
        for y in range(size):
            for x in range(size):
                colour, h, ao, rough, metal = pixel(x, y)
                self.colour[y0 + y][x0 + x] = colour
                self.relief[y0 + y][x0 + x] = h
                self.ao[y0 + y][x0 + x] = ao
                self.rough[y0 + y][x0 + x] = rough
                self.metal[y0 + y][x0 + x] = metal

    def normals(self, cell, strength):
        """The normal map, slopes taken within each cell x cell square (wrapping at its edges),
        so that squares that tile keep tiling."""
        rows = []
        for y in range(self.height):
            row = []
            y0 = y - y % cell
            for x in range(self.width):
                x0 = x - x % cell
                h = self.relief
                dx = h[y][x0 + (x - x0 + 1) % cell] - h[y][x0 + (x - x0 - 1) % cell]
                dy = h[y0 + (y - y0 + 1) % cell][x] - h[y0 + (y - y0 - 1) % cell][x]
                n = (-dx * strength, -dy * strength, 1.0)
                length = math.sqrt(n[0] * n[0] + n[1] * n[1] + 1.0)
                row.append(tuple(clamp8((c / length * 0.5 + 0.5) * 255) for c in n))
            rows.append(row)
        return rows

    def write(self, folder, name, cell, strength):
        """Writes <name>_basecolor.png, <name>_normal.png and <name>_aux.png."""
        colour = [[tuple(clamp8(c) for c in p) for p in row] for row in self.colour]
        aux = [[(clamp8(255 * a), clamp8(255 * r), clamp8(255 * m)) for a, r, m in zip(ar, rr, mr)]
               for ar, rr, mr in zip(self.ao, self.rough, self.metal)]
        write_png(os.path.join(folder, f"{name}_basecolor.png"), self.width, self.height, 3, colour)
        write_png(os.path.join(folder, f"{name}_normal.png"), self.width, self.height, 3, self.normals(cell, strength))
        write_png(os.path.join(folder, f"{name}_aux.png"), self.width, self.height, 3, aux)


def scatter(seed, count, size, radius_range):
    """`count` (x, y, radius) discs at fixed random places."""
    rng = random.Random(seed)
    return [(rng.uniform(0, size), rng.uniform(0, size), rng.uniform(*radius_range)) for _ in range(count)]


def disc_height(discs, x, y, size, wrap=True):
    """The tallest dome of the discs over (x, y): 1 at a centre, 0 at the rim; with `wrap` the
    discs repeat every `size` texels."""
    best = 0.0
    for cx, cy, r in discs:
        dx, dy = x + 0.5 - cx, y + 0.5 - cy
        if wrap:
            dx -= size * round(dx / size)
            dy -= size * round(dy / size)
        d2 = (dx * dx + dy * dy) / (r * r)
        if d2 < 1.0:
            best = max(best, math.sqrt(1.0 - d2))
    return best
