#!/usr/bin/env python3
"""Writes the plant-part models that plant species name in their geometry path:

  plants/meadowsweet.glb   leaf0, leaf0_low, leaf1, leaf1_low: leaf blades
                           flower0: an open flower head; flower_growing0: a closed bud

Leaves lie in the XZ plane with their normal along +Y, the petiole end at the origin and the tip
along +Z; the red byte of the vertex colour runs from 0 at the petiole to 255 at the tip (the
plant shader bends a leaf by it). The plant meshing copies every leaf piece into one table of at
most 255 de-indexed vertices (three per index), so the leaves stay small: this file holds 156.
Flowers open around +Y; the meshing replaces their red byte with the distance from the origin.

Usage: tools/gen_plant_models.py [models folder]   (default: data/models; the files go to plants/)
Only the Python standard library is used; the output is deterministic.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_terrain_models import Mesh, write_glb  # noqa: E402

LEAF_GREEN = (80, 140, 60)  # the red byte is replaced by the bend weight
PETAL = (240, 232, 205, 255)
CENTRE = (230, 200, 120, 255)
BUD = (150, 180, 110, 255)


def leaf_blade(length, width, segments, columns, curl):
    """A blade of `segments` rows along +Z, `columns` quads across; its edge follows a sine
    outline and its rim lifts by `curl` toward the tip."""
    mesh = Mesh()
    grid = {}
    for i in range(segments + 1):
        t = i / segments
        half = 0.5 * width * math.sin(math.pi * t) ** 0.8
        for k in range(columns + 1):
            s = -1.0 + 2.0 * k / columns
            x = s * half
            y = curl * abs(s) * t
            z = t * length
            red = min(255, int(t * 255.0))
            grid[i, k] = mesh.vertex((x, y, z), (-curl * s * 0.5, 1.0, 0.0), (0.5 + 0.5 * s, t),
                                     (red, LEAF_GREEN[1], LEAF_GREEN[2], 255))
    for i in range(segments):
        for k in range(columns):
            a, b, c, d = grid[i, k], grid[i, k + 1], grid[i + 1, k + 1], grid[i + 1, k]
            mesh.indices += [a, c, b, a, d, c]
    return mesh


def flower_head(petals, radius, height):
    mesh = Mesh()
    centre = mesh.vertex((0.0, height, 0.0), (0.0, 1.0, 0.0), (0.5, 0.5), CENTRE)
    for p in range(petals):
        a0 = 2 * math.pi * (p - 0.35) / petals
        a1 = 2 * math.pi * (p + 0.35) / petals
        am = 2 * math.pi * p / petals
        left = mesh.vertex((0.4 * radius * math.cos(a0), height, 0.4 * radius * math.sin(a0)), (0, 1, 0),
                           (0.3, 0.3), PETAL)
        tip = mesh.vertex((radius * math.cos(am), height + 0.2 * radius, radius * math.sin(am)), (0, 1, 0),
                          (0.5, 1.0), PETAL)
        right = mesh.vertex((0.4 * radius * math.cos(a1), height, 0.4 * radius * math.sin(a1)), (0, 1, 0),
                            (0.7, 0.3), PETAL)
        mesh.indices += [centre, tip, left, centre, right, tip]
    # A short stalk so the head does not float: a thin three-sided prism down to the origin.
    ring = [mesh.vertex((0.1 * radius * math.cos(2 * math.pi * k / 3), y, 0.1 * radius * math.sin(2 * math.pi * k / 3)),
                        (math.cos(2 * math.pi * k / 3), 0.0, math.sin(2 * math.pi * k / 3)), (k / 3, y), BUD)
            for y in (0.0, height) for k in range(3)]
    for k in range(3):
        a, b = ring[k], ring[(k + 1) % 3]
        c, d = ring[3 + (k + 1) % 3], ring[3 + k]
        mesh.indices += [a, c, b, a, d, c]
    return mesh


def bud(radius, height):
    """A closed bud: an octahedron stretched along +Y above a point at the origin."""
    mesh = Mesh()
    top = (0.0, height + 2 * radius, 0.0)
    bottom = (0.0, 0.0, 0.0)
    around = [(radius * math.cos(2 * math.pi * k / 4), height, radius * math.sin(2 * math.pi * k / 4)) for k in range(4)]
    for k in range(4):
        a, b = around[k], around[(k + 1) % 4]
        for apex in (top, bottom):
            n = tuple(0.5 * (a[i] + b[i]) + apex[i] * 0.2 for i in range(3))
            corners = (apex, b, a) if apex is top else (apex, a, b)
            mesh.indices += [mesh.vertex(p, n, (0.5, 0.5), BUD) for p in corners]
    return mesh


def meadowsweet():
    return [
        ("leaf0", leaf_blade(0.09, 0.045, 6, 2, 0.008)),
        ("leaf0_low", leaf_blade(0.09, 0.045, 1, 1, 0.0)),
        ("leaf1", leaf_blade(0.07, 0.05, 6, 2, 0.012)),
        ("leaf1_low", leaf_blade(0.07, 0.05, 1, 1, 0.0)),
        ("flower0", flower_head(5, 0.03, 0.02)),
        ("flower_growing0", bud(0.01, 0.015)),
    ]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join("data", "models")
    os.makedirs(os.path.join(folder, "plants"), exist_ok=True)
    meshes = meadowsweet()
    leaf_vertices = sum(len(m.indices) for name, m in meshes if name.startswith("leaf"))
    assert leaf_vertices <= 255, leaf_vertices
    write_glb(os.path.join(folder, "plants", "meadowsweet.glb"), meshes, 0.2)


if __name__ == "__main__":
    main()
