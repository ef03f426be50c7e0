#!/usr/bin/env python3
"""Writes the models of the game's objects and items that a game loads into the renderer at start:

  OBJ (one object per mesh; the renderer names a mesh "<file>/<object>"):
    watering_can.obj   watering_can
    sprinkler.obj      sprinkler
    anchor.obj         anchor                 a pipe fitting on a block face
    outlet.obj         outlet_Mesh.004        a pipe fitting with a tap that lets water out
    bucket.obj         bucket
    balls.obj          balls                  three painted balls lying together
    pipe_preview.obj   pipe_preview_Mesh.003  the marker shown where a pipe would connect
    items.obj          Bag_Cube.002           a tied bag of soil, the soil item lying loose
  GLB (one mesh each, named as the file):
    pump.glb, ico.glb, ladder.glb, cursor.glb, cabinet.glb, converter.glb, shrinker.glb

Units are world units around the origin, a voxel being 0.32 wide. Objects placed on a block face
(anchor, outlet, shrinker, pump, ladder) have their back against the face at z = -0.16 and look
along +z; the anchor's, outlet's and pump's pipe connection points sit where the game's objects
put them (the origin; the pump's (0, +-0.319679, 0.033376)). Cabinet and converter stand on the
floor at y = -0.16 with their front towards +z. The cursor is a cube of edge 0.32 (a hair larger,
so that it shows around a voxel's faces), which the game scales over collider boxes; its vertex
colours are white at about 30 % alpha, so that the highlight it draws is see-through; ico is a
faceted icosphere filling one voxel.

Texture coordinates point into the 4 x 4 swatch layout that every object texture set shares
(tools/gen_object_textures.py): each part takes one swatch (painted body, trim, steel, iron,
brass, rubber, wood, glow, red, yellow, blue, gauge, stone, water, soil, cream) and its faces are
projected into it at 0.32 units per swatch, shrunk to fit when larger (a gauge face always fills
its swatch, the dial being a picture). Faces are wound
counter-clockwise seen from outside, with outward normals; no triangle is degenerate.

Usage: tools/gen_object_models.py [output folder]   (default: data/models)
Only the Python standard library is used; the output is deterministic.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_terrain_models import Mesh, write_glb  # noqa: E402

# Swatches of the shared object texture layout, by (column, row) index = row * 4 + column.
ACCENT, TRIM, STEEL, IRON, BRASS, RUBBER, WOOD, GLOW = range(8)
RED, YELLOW, BLUE, GAUGE, STONE, WATER, SOIL, CREAM = range(8, 16)

SWATCH = 0.25               # a swatch's side in texture coordinates
SWATCH_MARGIN = 4.0 / 256.0  # kept clear around a swatch's used area, against mip bleeding
SWATCH_UNITS = 0.32          # world units one swatch covers
WHITE = (255, 255, 255, 255)


def swatch_uv(swatch, a, b):
    """Texture coordinates of swatch-local lengths a, b in [0, SWATCH_UNITS]."""
    inner = SWATCH - 2 * SWATCH_MARGIN
    column, row = swatch % 4, swatch // 4
    return (column * SWATCH + SWATCH_MARGIN + a / SWATCH_UNITS * inner,
            row * SWATCH + SWATCH_MARGIN + b / SWATCH_UNITS * inner)


# ---------------------------------------------------------------------------------------------
# Vector helpers.

def add(a, b):
    return tuple(x + y for x, y in zip(a, b))


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def scale(a, s):
    return tuple(x * s for x in a)


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def normalize(a):
    length = math.sqrt(dot(a, a))
    return scale(a, 1.0 / length)


def frame(axis):
    """Two unit vectors u, v that make (u, axis, v) a right-handed frame: u x axis = v."""
    axis = normalize(axis)
    helper = (1.0, 0.0, 0.0) if abs(axis[0]) < 0.9 else (0.0, 0.0, 1.0)
    v = normalize(cross(helper, axis))
    u = cross(axis, v)
    return u, v


# ---------------------------------------------------------------------------------------------
# Surfaces: every primitive is a grid of quads over (s, t) in [0, 1]^2, given by a function that
# returns a point, its normal and its swatch-local lengths (for the texture coordinates).

def surface(mesh, at, ns, nt, swatch, inward=False, uv=None):
    """`inward` turns the normals round (the inside of a wall); `uv`, when given, maps (s, t)
    to texture coordinates directly instead of through the swatch."""
    grid = [[at(i / ns, k / nt) for k in range(nt + 1)] for i in range(ns + 1)]
    if inward:
        grid = [[(p, scale(n, -1.0), c) for (p, n, c) in row] for row in grid]
    # One scale per surface keeps its texels square; a surface larger than a swatch is shrunk.
    coords = [g[2] for row in grid for g in row]
    lo = (min(c[0] for c in coords), min(c[1] for c in coords))
    extent = max(max(c[0] for c in coords) - lo[0], max(c[1] for c in coords) - lo[1], 1e-9)
    # The gauge dial is a picture: a surface on it covers the whole swatch.
    fit = SWATCH_UNITS / extent if swatch == GAUGE else min(1.0, SWATCH_UNITS / extent)
    ids = [[mesh.vertex(p, normalize(n),
                        uv(i / ns, k / nt) if uv else swatch_uv(swatch, (c[0] - lo[0]) * fit, (c[1] - lo[1]) * fit),
                        WHITE)
            for k, (p, n, c) in enumerate(row)] for i, row in enumerate(grid)]
    for i in range(ns):
        for k in range(nt):
            a, b, c, d = ids[i][k], ids[i + 1][k], ids[i + 1][k + 1], ids[i][k + 1]
            for tri in ((a, b, c), (c, d, a)):
                triangle(mesh, tri)


def triangle(mesh, tri):
    """Appends a triangle wound to face along its vertex normals; drops degenerate ones."""
    p = [mesh.positions[i] for i in tri]
    g = cross(sub(p[1], p[0]), sub(p[2], p[0]))
    if math.sqrt(dot(g, g)) < 1e-10:
        return
    n = tuple(sum(mesh.normals[i][c] for i in tri) for c in range(3))
    if dot(g, n) < 0:
        tri = (tri[0], tri[2], tri[1])
    mesh.indices += list(tri)


def box(mesh, centre, half, swatch, axes=((1, 0, 0), (0, 1, 0), (0, 0, 1)), uv=None):
    """An oriented box: `half` extents along the three (orthonormal) `axes`."""
    for f in range(3):
        for sign in (-1.0, 1.0):
            n = scale(axes[f], sign)
            g, h = (f + 1) % 3, (f + 2) % 3
            base = add(centre, scale(n, half[f]))

            def at(s, t, g=g, h=h, base=base, n=n):
                a, b = (2 * s - 1) * half[g], (2 * t - 1) * half[h]
                return add(base, add(scale(axes[g], a), scale(axes[h], b))), n, (a + half[g], b + half[h])

            surface(mesh, at, 1, 1, swatch, uv=uv)


def tube(mesh, start, end, r0, r1, segments, swatch, caps=(True, True), twist=0.0, inward=False):
    """A frustum from `start` (radius r0) to `end` (radius r1), optionally capped at each end.
    `twist` turns the segment corners about the axis (radians); `inward` makes the wall face the
    axis (the inside of a vessel)."""
    axis = sub(end, start)
    length = math.sqrt(dot(axis, axis))
    w = normalize(axis)
    u, v = frame(w)
    circumference = 2 * math.pi * max(r0, r1)

    def radial(s):
        angle = twist + 2 * math.pi * s
        return add(scale(u, math.cos(angle)), scale(v, math.sin(angle)))

    def side(s, t):
        d = radial(s)
        p = add(start, add(scale(w, t * length), scale(d, r0 + (r1 - r0) * t)))
        n = add(scale(d, length), scale(w, r0 - r1))
        return p, n, (s * circumference, t * length)

    surface(mesh, side, segments, 1, swatch, inward=inward)
    for centre, radius, outward, present in ((start, r0, scale(w, -1.0), caps[0]), (end, r1, w, caps[1])):
        if not present or radius <= 0:
            continue

        def cap(s, t, centre=centre, radius=radius, outward=outward):
            d = radial(s)
            p = add(centre, scale(d, radius * (1 - t)))
            # Planar projection onto the cap, so that a dial or a cut face reads straight.
            return p, outward, (radius + dot(sub(p, centre), u), radius + dot(sub(p, centre), v))

        surface(mesh, cap, segments, 1, swatch)


def sphere(mesh, centre, radius, rings, segments, swatch, stretch=(1.0, 1.0, 1.0)):
    """A UV sphere around +y; `stretch` scales it per axis (normals follow)."""
    def at(s, t):
        theta, phi = 2 * math.pi * s, math.pi * t
        d = (math.sin(phi) * math.cos(theta), -math.cos(phi), math.sin(phi) * math.sin(theta))
        p = add(centre, tuple(radius * d[i] * stretch[i] for i in range(3)))
        n = tuple(d[i] / stretch[i] for i in range(3))
        return p, n, (s * 2 * math.pi * radius, t * math.pi * radius)

    surface(mesh, at, segments, rings, swatch)


def torus(mesh, centre, axis_a, axis_b, major, minor, angle0, angle1, segments, sides, swatch):
    """A torus arc around `centre` in the plane of axis_a, axis_b (orthonormal), from angle0 to
    angle1 (radians, measured from axis_a towards axis_b); the arc's ends are left open unless
    it closes."""
    normal = cross(axis_a, axis_b)

    def at(s, t):
        angle = angle0 + (angle1 - angle0) * s
        ring = add(scale(axis_a, math.cos(angle)), scale(axis_b, math.sin(angle)))
        around = 2 * math.pi * t
        d = add(scale(ring, math.cos(around)), scale(normal, math.sin(around)))
        p = add(centre, add(scale(ring, major), scale(d, minor)))
        return p, d, (s * abs(angle1 - angle0) * major, t * 2 * math.pi * minor)

    surface(mesh, at, segments, sides, swatch)


def ball_joint(mesh, centre, radius=0.04):
    sphere(mesh, centre, radius, 6, 10, BRASS)


def wall_plate(mesh, half, bolts=True):
    """A square plate on the block face behind the object (z = -0.16), with four bolt heads."""
    box(mesh, (0.0, 0.0, -0.15), (half, half, 0.01), TRIM)
    if bolts:
        inset = half - 0.025
        for x in (-inset, inset):
            for y in (-inset, inset):
                tube(mesh, (x, y, -0.14), (x, y, -0.132), 0.011, 0.009, 6, IRON, caps=(False, True))


# ---------------------------------------------------------------------------------------------
# Fittings on block faces.

def anchor():
    mesh = Mesh()
    wall_plate(mesh, 0.09)
    tube(mesh, (0, 0, -0.14), (0, 0, -0.12), 0.05, 0.045, 12, ACCENT, caps=(False, True))
    tube(mesh, (0, 0, -0.12), (0, 0, -0.035), 0.032, 0.032, 12, STEEL, caps=(False, False))
    tube(mesh, (0, 0, -0.05), (0, 0, -0.03), 0.042, 0.042, 12, ACCENT)
    ball_joint(mesh, (0.0, 0.0, 0.0))
    return mesh


def outlet():
    mesh = Mesh()
    wall_plate(mesh, 0.09)
    tube(mesh, (0, 0, -0.14), (0, 0, -0.035), 0.03, 0.03, 12, STEEL, caps=(False, False))
    tube(mesh, (0, 0, -0.05), (0, 0, -0.03), 0.04, 0.04, 12, ACCENT)
    ball_joint(mesh, (0.0, 0.0, 0.0))
    # The tap: a spout down from the joint that widens into a rose.
    tube(mesh, (0, -0.03, 0), (0, -0.09, 0), 0.022, 0.022, 10, STEEL, caps=(False, False))
    tube(mesh, (0, -0.09, 0), (0, -0.125, 0), 0.022, 0.045, 10, BRASS, caps=(False, False))
    tube(mesh, (0, -0.125, 0), (0, -0.13, 0), 0.045, 0.045, 10, IRON, caps=(False, True))
    # A valve wheel on a stem above the pipe.
    tube(mesh, (0, 0.03, -0.09), (0, 0.075, -0.09), 0.009, 0.009, 6, STEEL, caps=(False, False))
    tube(mesh, (0, 0.075, -0.09), (0, 0.085, -0.09), 0.035, 0.035, 10, RED)
    return mesh


def shrinker():
    mesh = Mesh()
    wall_plate(mesh, 0.09)
    tube(mesh, (0, 0, -0.14), (0, 0, -0.09), 0.065, 0.055, 8, ACCENT, twist=math.pi / 8)
    tube(mesh, (0, 0, -0.09), (0, 0, -0.075), 0.055, 0.03, 8, IRON, caps=(False, True), twist=math.pi / 8)
    # The focusing crystal: a long octahedron along +z, held by a brass ring.
    sphere(mesh, (0.0, 0.0, -0.035), 0.045, 2, 4, GLOW, stretch=(0.8, 0.8, 1.25))
    torus(mesh, (0.0, 0.0, -0.04), (1, 0, 0), (0, 1, 0), 0.05, 0.007, 0.0, 2 * math.pi, 16, 6, BRASS)
    for k in range(3):
        angle = 2 * math.pi * k / 3 + math.pi / 2
        tip = (0.05 * math.cos(angle), 0.05 * math.sin(angle), -0.04)
        root = (0.055 * math.cos(angle), 0.055 * math.sin(angle), -0.09)
        tube(mesh, root, tip, 0.007, 0.006, 6, BRASS, caps=(False, True))
    return mesh


PUMP_AXIS_Z = -0.07
PUMP_CONNECTION = (0.0, 0.319679, 0.033376)


def pump():
    mesh = Mesh()
    z = PUMP_AXIS_Z
    # Brackets holding the column to the block behind it.
    for y in (-0.22, 0.2):
        box(mesh, (0.0, y, -0.135), (0.055, 0.025, 0.025), IRON)
    box(mesh, (0.0, -0.01, -0.155), (0.07, 0.27, 0.005), TRIM)
    tube(mesh, (0, -0.4, z), (0, -0.37, z), 0.09, 0.09, 12, IRON)
    tube(mesh, (0, -0.37, z), (0, 0.29, z), 0.075, 0.075, 12, ACCENT, caps=(False, False))
    for y in (-0.16, 0.16):
        tube(mesh, (0, y - 0.012, z), (0, y + 0.012, z), 0.081, 0.081, 12, TRIM)
    tube(mesh, (0, 0.29, z), (0, 0.33, z), 0.085, 0.085, 12, IRON)
    # Motor on top, lying across, with brass end bells.
    tube(mesh, (-0.075, 0.39, z), (0.075, 0.39, z), 0.05, 0.05, 12, TRIM, caps=(False, False))
    for x0, x1 in ((-0.075, -0.09), (0.075, 0.09)):
        tube(mesh, (x0, 0.39, z), (x1, 0.39, z), 0.05, 0.035, 12, BRASS, caps=(True, True))
    box(mesh, (0.0, 0.35, z), (0.04, 0.02, 0.035), IRON)
    # Outlet stub to the pipe connection, and the intake with its strainer.
    cx, cy, cz = PUMP_CONNECTION
    tube(mesh, (0, cy, z + 0.05), (0, cy, cz - 0.02), 0.026, 0.026, 10, STEEL, caps=(False, False))
    ball_joint(mesh, (cx, cy, cz), 0.036)
    tube(mesh, (0, -cy, z + 0.05), (0, -cy, cz), 0.026, 0.026, 10, STEEL, caps=(False, False))
    sphere(mesh, (cx, -cy, cz), 0.03, 6, 10, STEEL)
    tube(mesh, (0, -cy - 0.02, cz), (0, -0.43, cz), 0.022, 0.022, 10, STEEL, caps=(False, False))
    tube(mesh, (0, -0.43, cz), (0, -0.47, cz), 0.032, 0.026, 10, BRASS, caps=(True, True))
    # A pressure gauge on the column's front.
    tube(mesh, (0, 0.08, z + 0.06), (0, 0.08, z + 0.085), 0.032, 0.032, 12, GAUGE)
    return mesh


def ladder():
    mesh = Mesh()
    z = -0.055
    for x in (-0.125, 0.125):
        box(mesh, (x, 0.0, z), (0.011, 0.16, 0.016), STEEL)
        box(mesh, (x, 0.0, -0.11), (0.008, 0.012, 0.04), IRON)
        box(mesh, (x, 0.0, -0.155), (0.02, 0.03, 0.005), IRON)
    # Rungs a third of a voxel apart, so stacked ladders keep the spacing.
    for y in (-0.32 / 3, 0.0, 0.32 / 3):
        tube(mesh, (-0.114, y, z), (0.114, y, z), 0.011, 0.011, 8, WOOD, caps=(False, False))
    return mesh


# ---------------------------------------------------------------------------------------------
# Floor objects, front towards +z.

def cabinet():
    mesh = Mesh()
    box(mesh, (0.0, -0.145, 0.0), (0.14, 0.015, 0.13), IRON)
    box(mesh, (0.0, 0.0, -0.005), (0.15, 0.13, 0.14), ACCENT)
    box(mesh, (0.0, 0.14, 0.0), (0.158, 0.01, 0.15), WOOD)
    for x in (-0.073, 0.073):
        box(mesh, (x, 0.0, 0.14), (0.069, 0.12, 0.006), TRIM)
        handle_x = x + (0.05 if x < 0 else -0.05)
        tube(mesh, (handle_x, -0.03, 0.151), (handle_x, 0.04, 0.151), 0.006, 0.006, 6, BRASS)
    return mesh


def converter():
    mesh = Mesh()
    box(mesh, (0.0, -0.145, 0.0), (0.14, 0.015, 0.13), IRON)
    box(mesh, (0.0, -0.05, -0.01), (0.15, 0.08, 0.13), ACCENT)
    box(mesh, (0.0, 0.04, -0.01), (0.155, 0.01, 0.135), TRIM)
    # The hopper: a square funnel, open at the top, soil inside.
    tube(mesh, (0, 0.05, -0.01), (0, 0.15, -0.01), 0.09, 0.19, 4, STEEL, caps=(False, False), twist=math.pi / 4)
    box(mesh, (0.0, 0.145, -0.01), (0.128, 0.003, 0.128), SOIL)
    # Two chutes on the front, one for each colour of box it makes.
    for x, swatch in ((-0.075, RED), (0.075, YELLOW)):
        box(mesh, (x, -0.085, 0.135), (0.045, 0.035, 0.015), swatch)
        box(mesh, (x, -0.085, 0.151), (0.03, 0.022, 0.002), RUBBER)
    tube(mesh, (0, -0.01, 0.12), (0, -0.01, 0.135), 0.03, 0.03, 12, GAUGE)
    return mesh


# ---------------------------------------------------------------------------------------------
# Tools, toys and markers.

def watering_can():
    mesh = Mesh()
    x = -0.02  # the body sits back from the centre so that the spout stays in the voxel
    tube(mesh, (x, -0.1, 0), (x, 0.03, 0), 0.07, 0.065, 14, ACCENT)
    tube(mesh, (x, 0.03, 0), (x, 0.045, 0), 0.065, 0.035, 14, ACCENT, caps=(False, True))
    tube(mesh, (x, -0.1, 0), (x, -0.09, 0), 0.072, 0.072, 14, TRIM, caps=(True, False))
    # Spout rising from low on the front, with a brass rose.
    start, end = (x + 0.05, -0.07, 0.0), (x + 0.13, 0.02, 0.0)
    tube(mesh, start, end, 0.017, 0.01, 8, ACCENT, caps=(False, False))
    direction = normalize(sub(end, start))
    tube(mesh, end, add(end, scale(direction, 0.025)), 0.01, 0.026, 8, BRASS, caps=(False, True))
    # Handle arching over the top, from the back to the middle.
    torus(mesh, (x - 0.02, 0.045, 0.0), (1, 0, 0), (0, 1, 0), 0.05, 0.008, 0.0, math.pi, 10, 6, TRIM)
    return mesh


def sprinkler():
    mesh = Mesh()
    tube(mesh, (0, -0.16, 0), (0, -0.1, 0), 0.0, 0.012, 6, IRON, caps=(False, True))
    tube(mesh, (0, -0.1, 0), (0, -0.09, 0), 0.05, 0.045, 12, ACCENT)
    tube(mesh, (0, -0.09, 0), (0, 0.0, 0), 0.012, 0.012, 8, STEEL, caps=(False, False))
    sphere(mesh, (0.0, 0.01, 0.0), 0.022, 6, 10, BRASS)
    for sign in (-1.0, 1.0):
        tip = (sign * 0.1, 0.03, 0.0)
        tube(mesh, (sign * 0.015, 0.01, 0.0), tip, 0.007, 0.007, 6, STEEL, caps=(False, False))
        tube(mesh, tip, (sign * 0.1, 0.03, sign * 0.025), 0.007, 0.009, 6, BRASS, caps=(False, True))
    return mesh


def bucket():
    mesh = Mesh()
    bottom, top = -0.08, 0.07
    tube(mesh, (0, bottom, 0), (0, top, 0), 0.06, 0.078, 16, STEEL, caps=(True, False))
    # The inside: the same wall a little smaller, facing in, and a floor facing up.
    tube(mesh, (0, bottom + 0.006, 0), (0, top, 0), 0.055, 0.073, 16, IRON, caps=(False, False), inward=True)
    tube(mesh, (0, bottom + 0.005, 0), (0, bottom + 0.006, 0), 0.055, 0.055, 16, WATER, caps=(False, True))
    torus(mesh, (0.0, top, 0.0), (1, 0, 0), (0, 0, 1), 0.076, 0.005, 0.0, 2 * math.pi, 20, 6, STEEL)
    for sign in (-1.0, 1.0):
        box(mesh, (sign * 0.078, top - 0.025, 0.0), (0.004, 0.012, 0.012), IRON)
    torus(mesh, (0.0, top - 0.025, 0.0), (1, 0, 0), (0, 1, 0), 0.082, 0.004, 0.0, math.pi, 12, 5, RUBBER)
    return mesh


def balls():
    mesh = Mesh()
    for (x, z), radius, swatch in (((-0.05, 0.02), 0.06, RED), ((0.06, -0.02), 0.05, YELLOW),
                                   ((0.0, 0.08), 0.04, BLUE)):
        sphere(mesh, (x, -0.16 + radius, z), radius, 8, 14, swatch)
    return mesh


def pipe_marker():
    mesh = Mesh()
    sphere(mesh, (0.0, 0.0, 0.0), 0.045, 8, 12, CREAM)
    return mesh


def soil_bag():
    """A small tied sack standing on its base, centred on the origin like the block items."""
    mesh = Mesh()
    squash = (1.0, 1.0, 0.7)
    first = len(mesh.positions)
    tube(mesh, (0, -0.055, 0), (0, 0.015, 0), 0.043, 0.047, 10, ACCENT, caps=(True, False))
    tube(mesh, (0, 0.015, 0), (0, 0.045, 0), 0.047, 0.014, 10, ACCENT, caps=(False, False))
    for i in range(first, len(mesh.positions)):
        mesh.positions[i] = tuple(mesh.positions[i][c] * squash[c] for c in range(3))
        mesh.normals[i] = normalize(tuple(mesh.normals[i][c] / squash[c] for c in range(3)))
    torus(mesh, (0.0, 0.047, 0.0), (1, 0, 0), (0, 0, 1), 0.014, 0.005, 0.0, 2 * math.pi, 10, 5, TRIM)
    # The gathered neck above the tie, flaring open over the soil.
    tube(mesh, (0, 0.05, 0), (0, 0.068, 0), 0.012, 0.024, 10, ACCENT, caps=(False, False))
    tube(mesh, (0, 0.062, 0), (0, 0.064, 0), 0.02, 0.02, 10, SOIL, caps=(False, True))
    return mesh


CURSOR_ALPHA = 77  # the highlight's cover: about 30 %, so what it marks shows through


def cursor():
    mesh = Mesh()
    half = 0.16 * 1.01
    # Each face covers its whole texture, (0, 0) to (1, 1).
    box(mesh, (0.0, 0.0, 0.0), (half, half, half), CREAM, uv=lambda s, t: (s, t))
    # The preview material blends by the vertex colour's alpha: a see-through mark.
    mesh.colors = [(255, 255, 255, CURSOR_ALPHA) for _ in mesh.colors]
    return mesh


def icosphere(radius, swatch):
    """A faceted icosphere (one subdivision, 80 faces): each face has its own vertices."""
    t = (1 + math.sqrt(5)) / 2
    corners = [normalize(p) for p in [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
                                      (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
             (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5),
             (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    triangles = []
    for a, b, c in faces:
        pa, pb, pc = corners[a], corners[b], corners[c]
        ab, bc, ca = normalize(add(pa, pb)), normalize(add(pb, pc)), normalize(add(pc, pa))
        triangles += [(pa, ab, ca), (pb, bc, ab), (pc, ca, bc), (ab, bc, ca)]
    mesh = Mesh()
    for tri in triangles:
        n = normalize(add(add(tri[0], tri[1]), tri[2]))
        u, v = frame(n)
        ids = []
        for p in tri:
            q = scale(p, radius)
            a, b = dot(q, u) + radius, dot(q, v) + radius
            ids.append(mesh.vertex(q, n, swatch_uv(swatch, a * 0.8, b * 0.8), WHITE))
        triangle(mesh, tuple(ids))
    return mesh


# ---------------------------------------------------------------------------------------------
# OBJ writing.

def number(value):
    text = f"{value:.6f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def write_obj(path, objects):
    """objects: list of (name, Mesh). Texture v is written flipped (1 - v), the OBJ convention the
    loader undoes."""
    lines = [f"# {os.path.basename(path)}: written by tools/gen_object_models.py"]
    offset = 0
    for name, mesh in objects:
        lines.append(f"o {name}")
        lines += [f"v {number(p[0])} {number(p[1])} {number(p[2])}" for p in mesh.positions]
        lines += [f"vt {number(t[0])} {number(1.0 - t[1])}" for t in mesh.uvs]
        lines += [f"vn {number(n[0])} {number(n[1])} {number(n[2])}" for n in mesh.normals]
        for i in range(0, len(mesh.indices), 3):
            corners = [mesh.indices[i + k] + 1 + offset for k in range(3)]
            lines.append("f " + " ".join(f"{c}/{c}/{c}" for c in corners))
        offset += len(mesh.positions)
    with open(path, "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


OBJ_MODELS = {
    "watering_can": [("watering_can", watering_can)],
    "sprinkler": [("sprinkler", sprinkler)],
    "anchor": [("anchor", anchor)],
    "outlet": [("outlet_Mesh.004", outlet)],
    "bucket": [("bucket", bucket)],
    "balls": [("balls", balls)],
    "pipe_preview": [("pipe_preview_Mesh.003", pipe_marker)],
    "items": [("Bag_Cube.002", soil_bag)],
}

GLB_MODELS = {
    "pump": pump,
    "ico": lambda: icosphere(0.16, STONE),
    "ladder": ladder,
    "cursor": cursor,
    "cabinet": cabinet,
    "converter": converter,
    "shrinker": shrinker,
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join("data", "models")
    os.makedirs(folder, exist_ok=True)
    for name, objects in OBJ_MODELS.items():
        write_obj(os.path.join(folder, name + ".obj"), [(object_name, build()) for object_name, build in objects])
    for name, build in GLB_MODELS.items():
        write_glb(os.path.join(folder, name + ".glb"), [(name, build())], 0.4)


if __name__ == "__main__":
    main()
