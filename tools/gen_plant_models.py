#!/usr/bin/env python3
"""Writes the plant-part models that plant species name in their geometry path, one file per
species, plants/<species>.glb, with the parts

  leaf0, leaf0_low, leaf1, leaf1_low, ...   leaf variations, each with a low-detail companion
  flower0                                    the open flower (waterfruit: its ripe fruit)
  flower_growing0                            the flower while it grows (a bud, a young catkin or plume,
                                             waterfruit's white blossom)

Leaves lie in the XZ plane with their normal along +Y, the petiole end at the origin and the tip
along +Z; the red byte of the vertex colour runs from 0 at the petiole to 255 at the tip (the
plant shader bends a leaf by it). Meadowsweet's blades follow their outline in the mesh; the other
species' leaves are cards over the whole texture, whose alpha cuts out the outline, shaped by curl,
droop and fold. The plant meshing copies every leaf piece of a species into one table of at most
255 de-indexed vertices (three per index), so the leaves stay small (checked below).
Flowers carry their colours in the vertex colours and open around +Y; the meshing replaces their
red byte with the distance from the origin.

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


def grid_triangles(mesh, grid, segments, columns):
    """Two triangles for every cell of a (segments + 1) x (columns + 1) grid of vertex indices."""
    for i in range(segments):
        for k in range(columns):
            a, b, c, d = grid[i, k], grid[i, k + 1], grid[i + 1, k + 1], grid[i + 1, k]
            mesh.indices += [a, c, b, a, d, c]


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
    grid_triangles(mesh, grid, segments, columns)
    return mesh


def petal_ring(mesh, centre, petals, radius, height, colour, lift=0.2, inner=0.4):
    """`petals` pointed petals around the vertex `centre` at `height`, from `inner` × radius out to
    radius, their tips lifted by `lift` × radius."""
    for p in range(petals):
        a0 = 2 * math.pi * (p - 0.35) / petals
        a1 = 2 * math.pi * (p + 0.35) / petals
        am = 2 * math.pi * p / petals
        left = mesh.vertex((inner * radius * math.cos(a0), height, inner * radius * math.sin(a0)), (0, 1, 0),
                           (0.3, 0.3), colour)
        tip = mesh.vertex((radius * math.cos(am), height + lift * radius, radius * math.sin(am)), (0, 1, 0),
                          (0.5, 1.0), colour)
        right = mesh.vertex((inner * radius * math.cos(a1), height, inner * radius * math.sin(a1)), (0, 1, 0),
                            (0.7, 0.3), colour)
        mesh.indices += [centre, tip, left, centre, right, tip]


def flower_head(petals, radius, height):
    mesh = Mesh()
    centre = mesh.vertex((0.0, height, 0.0), (0.0, 1.0, 0.0), (0.5, 0.5), CENTRE)
    petal_ring(mesh, centre, petals, radius, height, PETAL)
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


def leaf_card(length, width, segments, columns, curl=0.0, droop=0.0, fold=0.0, taper=0.0):
    """A leaf card for a texture that carries the leaf's outline in its alpha: `segments` rows along
    +Z and `columns` quads across, the whole texture from u 0..1 across and v 0..1 from the petiole
    to the tip. `curl` lifts the rim toward the tip, `droop` bends the tip down (a quadratic arc),
    `fold` raises both halves along the midrib (a shallow V), `taper` narrows the card toward both
    ends (0: a rectangle)."""
    mesh = Mesh()
    grid = {}
    for i in range(segments + 1):
        t = i / segments
        half = 0.5 * width * (1.0 - taper + taper * math.sin(math.pi * (0.15 + 0.7 * t)))
        # Arc length along z with the droop: the card bends down without stretching much.
        z = t * length * (1.0 - 0.3 * droop * t)
        y0 = -droop * length * t * t
        for k in range(columns + 1):
            s = -1.0 + 2.0 * k / columns
            y = y0 + curl * abs(s) * t + fold * abs(s) * width * 0.5
            red = min(255, int(t * 255.0))
            normal = (-(curl * t + fold * width * 0.5) * s, 1.0, droop * 2.0 * t)
            grid[i, k] = mesh.vertex((s * half, y, z), normal, (0.5 + 0.5 * s, t), (red, LEAF_GREEN[1], LEAF_GREEN[2], 255))
    grid_triangles(mesh, grid, segments, columns)
    return mesh


def leaf_pair(name_index, full, low):
    return [(f"leaf{name_index}", full), (f"leaf{name_index}_low", low)]


def flower_cup(petals, radius, height, petal, centre, lift=0.2, inner=0.4):
    """An open flower: `petals` pointed petals around a centre at `height` above the origin, their
    tips lifted by `lift` × radius, on a thin stalk."""
    mesh = Mesh()
    mid = mesh.vertex((0.0, height, 0.0), (0.0, 1.0, 0.0), (0.5, 0.5), centre)
    petal_ring(mesh, mid, petals, radius, height, petal, lift, inner)
    stalk(mesh, 0.1 * radius, height, BUD)
    return mesh


def stalk(mesh, radius, height, colour, top=None):
    """A thin three-sided prism from the origin up to `height` (to `top` when given)."""
    top = top or (0.0, height, 0.0)
    ring = [mesh.vertex((radius * math.cos(2 * math.pi * k / 3) + (top[0] if y else 0.0), top[1] if y else 0.0,
                         radius * math.sin(2 * math.pi * k / 3) + (top[2] if y else 0.0)),
                        (math.cos(2 * math.pi * k / 3), 0.0, math.sin(2 * math.pi * k / 3)), (k / 3, y), colour)
            for y in (0, 1) for k in range(3)]
    for k in range(3):
        a, b = ring[k], ring[(k + 1) % 3]
        c, d = ring[3 + (k + 1) % 3], ring[3 + k]
        mesh.indices += [a, c, b, a, d, c]


def ball(mesh, centre, radius, colour, stretch=1.0):
    """An octahedron around `centre`, stretched along y by `stretch`."""
    cx, cy, cz = centre
    top = (cx, cy + radius * stretch, cz)
    bottom = (cx, cy - radius * stretch, cz)
    around = [(cx + radius * math.cos(2 * math.pi * k / 4 + 0.4), cy, cz + radius * math.sin(2 * math.pi * k / 4 + 0.4))
              for k in range(4)]
    for k in range(4):
        a, b = around[k], around[(k + 1) % 4]
        for apex in (top, bottom):
            n = tuple(0.5 * (a[i] + b[i]) - centre[i] + (apex[i] - centre[i]) * 0.5 for i in range(3))
            corners = (apex, b, a) if apex is top else (apex, a, b)
            mesh.indices += [mesh.vertex(p, n, (0.5, 0.5), colour) for p in corners]


def whorl(radius, tiers, colour, centre):
    """Small florets in stacked rings up a short spike (a mint's flower whorls)."""
    mesh = Mesh()
    for t in range(tiers):
        y = 0.01 + t * 0.012
        r = radius * (1.0 - 0.2 * t)
        for k in range(5):
            a = 2 * math.pi * (k + 0.5 * t) / 5
            ball(mesh, (r * math.cos(a), y, r * math.sin(a)), 0.0045, colour, 1.3)
        ball(mesh, (0.0, y, 0.0), 0.003, centre)
    stalk(mesh, 0.002, 0.01 + tiers * 0.012, BUD)
    return mesh


def catkin(length, beads, colour):
    """A hanging catkin: a chain of small beads downward from the origin."""
    mesh = Mesh()
    for b in range(beads):
        t = (b + 0.5) / beads
        ball(mesh, (0.004 * math.sin(7 * t), -t * length, 0.003 * math.cos(5 * t)), 0.006 * (1.0 - 0.4 * t), colour, 1.4)
    stalk(mesh, 0.0015, 0.0, BUD, top=(0.0, -0.3 * length / beads, 0.0))
    return mesh


def fruit_cluster(radius, colour, shine):
    """Three round fruits hanging from a short stalk, with a light patch on top."""
    mesh = Mesh()
    for k, (dx, dz, dy) in enumerate(((0.0, 0.0, -0.02), (0.018, 0.01, -0.03), (-0.014, 0.015, -0.034))):
        ball(mesh, (dx, dy, dz), radius * (1.0 - 0.15 * k), colour)
        ball(mesh, (dx - 0.3 * radius, dy + 0.55 * radius, dz), 0.25 * radius, shine)
    stalk(mesh, 0.002, 0.0, BUD, top=(0.0, -0.012, 0.0))
    return mesh


def plume(blades, length, colour, tip):
    """A feathery seed plume: thin blades fanning up and out from the origin."""
    mesh = Mesh()
    for k in range(blades):
        a = 2 * math.pi * k / blades
        lean = 0.25 + 0.15 * (k % 2)
        end = (lean * length * math.cos(a), length * (1.0 - 0.3 * lean), lean * length * math.sin(a))
        side = (0.006 * -math.sin(a), 0.0, 0.006 * math.cos(a))
        base_l = mesh.vertex(side, (0, 0, 1), (0, 0), colour)
        base_r = mesh.vertex(tuple(-c for c in side), (0, 0, 1), (1, 0), colour)
        top = mesh.vertex(end, (0, 0, 1), (0.5, 1), tip)
        mesh.indices += [base_l, base_r, top]
    return mesh


def trumpet(length, mouth, segments, colour, throat):
    """A trumpet flower opening upward: a narrow tube flaring into a wide mouth."""
    mesh = Mesh()
    rings = [(0.0, 0.003, throat), (0.6 * length, 0.25 * mouth, colour), (length, mouth, colour)]
    idx = []
    for y, r, c in rings:
        row = []
        for k in range(segments):
            a = 2 * math.pi * k / segments
            wave = 1.0 + 0.12 * math.cos(5 * a) if r == mouth else 1.0
            row.append(mesh.vertex((r * wave * math.cos(a), y, r * wave * math.sin(a)), (math.cos(a), 0.3, math.sin(a)),
                                   (k / segments, y / length), c))
        idx.append(row)
    for j in range(len(rings) - 1):
        for k in range(segments):
            a, b = idx[j][k], idx[j][(k + 1) % segments]
            c, d = idx[j + 1][(k + 1) % segments], idx[j + 1][k]
            mesh.indices += [a, c, b, a, d, c]
    centre = mesh.vertex((0.0, 0.5 * length, 0.0), (0, 1, 0), (0.5, 0.5), throat)
    for k in range(segments):
        mesh.indices += [centre, idx[1][k], idx[1][(k + 1) % segments]]
    return mesh


def closed_bud(radius, height, colour):
    mesh = bud(radius, height)
    mesh.colors = [colour] * len(mesh.colors)
    return mesh


def axemint():
    """Small toothed ovals, folded a little along the midrib; lilac whorls on a spike."""
    return (leaf_pair(0, leaf_card(0.055, 0.038, 4, 2, curl=0.004, fold=0.25, taper=0.3), leaf_card(0.055, 0.038, 1, 1))
            + leaf_pair(1, leaf_card(0.045, 0.032, 4, 2, curl=0.006, fold=0.3, taper=0.3), leaf_card(0.045, 0.032, 1, 1))
            + [("flower0", whorl(0.008, 3, (196, 164, 232, 255), (240, 225, 250, 255))),
               ("flower_growing0", closed_bud(0.005, 0.012, (150, 170, 120, 255)))])


def fan():
    """Broad fans on long stalks, nearly flat, the rim curled up; small yellow stars."""
    return (leaf_pair(0, leaf_card(0.08, 0.13, 3, 4, curl=0.012), leaf_card(0.08, 0.13, 1, 1))
            + leaf_pair(1, leaf_card(0.065, 0.105, 3, 4, curl=0.014, droop=0.1), leaf_card(0.065, 0.105, 1, 1))
            + [("flower0", flower_cup(5, 0.018, 0.012, (246, 208, 58, 255), (200, 120, 30, 255), lift=0.3)),
               ("flower_growing0", closed_bud(0.006, 0.01, (170, 190, 80, 255)))])


def oek():
    """Large lobed leaves that droop a little; green-gold catkins hanging down."""
    return (leaf_pair(0, leaf_card(0.16, 0.1, 4, 2, curl=0.008, droop=0.08), leaf_card(0.16, 0.1, 1, 1))
            + leaf_pair(1, leaf_card(0.13, 0.085, 4, 2, curl=0.01, droop=0.05), leaf_card(0.13, 0.085, 1, 1))
            + [("flower0", catkin(0.06, 6, (196, 182, 86, 255))),
               ("flower_growing0", catkin(0.03, 3, (150, 160, 80, 255)))])


def waterfruit():
    """Big heart-shaped blades that arch over; white blossoms that become red fruit."""
    return (leaf_pair(0, leaf_card(0.2, 0.17, 5, 2, curl=0.015, droop=0.25, fold=0.1), leaf_card(0.2, 0.17, 1, 1))
            + [("flower0", fruit_cluster(0.014, (206, 34, 40, 255), (255, 190, 170, 255))),
               ("flower_growing0", flower_cup(6, 0.02, 0.01, (250, 250, 244, 255), (240, 220, 90, 255), lift=0.5))])


def boo():
    """Long narrow blades that arch outward from the joint; buff plumes."""
    return (leaf_pair(0, leaf_card(0.3, 0.035, 6, 1, droop=0.35, fold=0.4), leaf_card(0.3, 0.035, 2, 1, droop=0.35))
            + leaf_pair(1, leaf_card(0.24, 0.03, 6, 1, droop=0.25, fold=0.4), leaf_card(0.24, 0.03, 2, 1, droop=0.25))
            + [("flower0", plume(9, 0.12, (226, 208, 160, 255), (250, 244, 222, 255))),
               ("flower_growing0", plume(5, 0.05, (190, 190, 120, 255), (210, 206, 150, 255)))])


def acetonia():
    """Glossy ivy leaves, cupped slightly; magenta trumpets with a yellow throat."""
    return (leaf_pair(0, leaf_card(0.075, 0.075, 3, 2, curl=0.006, fold=0.15), leaf_card(0.075, 0.075, 1, 1))
            + leaf_pair(1, leaf_card(0.06, 0.06, 3, 2, curl=0.008, fold=0.2), leaf_card(0.06, 0.06, 1, 1))
            + [("flower0", trumpet(0.045, 0.022, 8, (214, 46, 150, 255), (250, 214, 80, 255))),
               ("flower_growing0", closed_bud(0.006, 0.02, (170, 60, 110, 255)))])


# The model file (under plants/) of every species, and what builds its parts.
SPECIES = {
    "meadowsweet": meadowsweet,
    "axemint": axemint,
    "fan": fan,
    "oek": oek,
    "waterfruit": waterfruit,
    "boo": boo,
    "acetonia": acetonia,
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join("data", "models")
    os.makedirs(os.path.join(folder, "plants"), exist_ok=True)
    for name, build in SPECIES.items():
        meshes = build()
        leaf_vertices = sum(len(m.indices) for part, m in meshes if part.startswith("leaf"))
        assert leaf_vertices <= 255, (name, leaf_vertices)
        write_glb(os.path.join(folder, "plants", name + ".glb"), meshes, 0.2)


if __name__ == "__main__":
    main()
