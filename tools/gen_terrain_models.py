#!/usr/bin/env python3
"""Writes the terrain piece models that the terrain meshing reads from data/models:

  soil_tiles.glb       meshes "0".."47": soil top tiles, one per neighbourhood case
  walkway.glb          meshes "0".."47": walkway deck tiles, one per neighbourhood case
  walkway_support.glb  mesh "walkway_support": a bracket from the voxel centre towards +X
  beams.glb            the twelve beam pieces (posts, beams, caps, supports, joints)

Every piece is in units around the voxel centre (a voxel is 0.32 wide). Tile k of 1..46 serves
the k-th neighbourhood mask of TILE_MASKS, tile 47 the lone voxel (mask 0); tile 0 is never
chosen and repeats the fully joined tile. The red byte of a vertex colour marks whether the
vertex follows the relief noise (128 or less) or stays (above 128).

Usage: tools/gen_terrain_models.py [output folder]   (default: data/models)
Only the Python standard library is used; the output is deterministic.
"""

import json
import math
import os
import struct
import sys

HALF = 0.16
TILE_MASKS = [2, 8, 10, 11, 16, 18, 22, 24, 26, 27, 30, 31, 64, 66, 72, 74, 75, 80, 82, 86, 88, 90, 91, 94, 95,
              104, 106, 107, 120, 122, 123, 126, 127, 208, 210, 214, 216, 218, 219, 222, 223, 248, 250, 251, 254, 255]

# Neighbourhood bits: edges +x 1, -z 3, +z 4, -x 6; corners (+x,-z) 0, (+x,+z) 2, (-x,-z) 5, (-x,+z) 7.
EDGES = {1: (1, 0), 3: (0, -1), 4: (0, 1), 6: (-1, 0)}
CORNERS = {0: (1, -1), 2: (1, 1), 5: (-1, -1), 7: (-1, 1)}

INSET = 1.0 / 2048.0
TILE = 0.125 - 2 * INSET


def tile_mask(index):
    if index == 47:
        return 0
    if index == 0:
        return 255
    return TILE_MASKS[index - 1]


def atlas_uv(a, b, column, row):
    """Texture coordinates of local coordinates a, b in [-0.16, 0.16] on an atlas tile."""
    return ((a + HALF) * 3.125 * TILE + column * 0.125 + INSET, (b + HALF) * 3.125 * TILE + row * 0.125 + INSET)


class Mesh:
    def __init__(self):
        self.positions, self.normals, self.uvs, self.colors, self.indices = [], [], [], [], []

    def vertex(self, p, n, uv, color):
        self.positions.append(tuple(float(c) for c in p))
        self.normals.append(tuple(float(c) for c in n))
        self.uvs.append(tuple(float(c) for c in uv))
        self.colors.append(color)
        return len(self.positions) - 1

    def quad(self, a, b, c, d):
        self.indices += [a, b, c, c, d, a]


WHITE = (255, 255, 255, 255)


def add_box(mesh, lo, hi, uv_of=None, color=WHITE):
    """An axis-aligned box, each face counter-clockwise seen from outside. uv_of(face axis, a, b)
    gives the texture coordinates of a face point from its two in-plane coordinates."""
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    faces = [
        ((-1, 0, 0), [(x0, y0, z1), (x0, y1, z1), (x0, y1, z0), (x0, y0, z0)]),
        ((1, 0, 0), [(x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1)]),
        ((0, -1, 0), [(x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)]),
        ((0, 1, 0), [(x0, y1, z1), (x1, y1, z1), (x1, y1, z0), (x0, y1, z0)]),
        ((0, 0, -1), [(x0, y1, z0), (x1, y1, z0), (x1, y0, z0), (x0, y0, z0)]),
        ((0, 0, 1), [(x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]),
    ]
    for normal, corners in faces:
        ids = []
        for p in corners:
            if normal[0] != 0:
                a, b = p[1], p[2]
            elif normal[1] != 0:
                a, b = p[0], p[2]
            else:
                a, b = p[0], p[1]
            uv = uv_of(a, b) if uv_of else (0.0, 0.0)
            ids.append(mesh.vertex(p, normal, uv, color))
        mesh.quad(*ids)


# ---------------------------------------------------------------------------------------------
# Soil tiles: a grid over the voxel top, rising by BUMP away from open sides and open corners
# along a quarter-round profile; the rim on open sides stays at the voxel's top edge so it meets
# the flat side faces.

SOIL_GRID = [-HALF, -0.135, -0.07, 0.07, 0.135, HALF]  # grid lines, denser towards the rim
SOIL_BUMP = 0.03
SOIL_ROUND = 0.06  # width of the rounded rim
SOIL_LEAN = 0.14   # horizontal share of the rim's normal: |n.y| = 1 / sqrt(1 + 0.14^2) > 0.99


def soil_tile(mask):
    open_sides = [d for bit, d in EDGES.items() if not mask >> bit & 1]
    open_corners = [d for bit, d in CORNERS.items() if not mask >> bit & 1]

    def nearest(x, z):
        """Distance to the nearest open side or corner, and the outward direction from it."""
        best, direction = math.inf, (0.0, 0.0)
        for dx, dz in open_sides:
            d = HALF - (x * dx + z * dz)
            if d < best:
                best, direction = d, (float(dx), float(dz))
        for dx, dz in open_corners:
            ox, oz = x - dx * HALF, z - dz * HALF
            d = math.hypot(ox, oz)
            if d < best:
                # Outward is towards the corner; at the corner itself, along the diagonal.
                best = d
                direction = (-ox / d, -oz / d) if d > 1e-9 else (dx / math.sqrt(2), dz / math.sqrt(2))
        return max(best, 0.0), direction

    mesh = Mesh()
    n = len(SOIL_GRID) - 1
    grid = {}
    for i in range(n + 1):
        for k in range(n + 1):
            x, z = SOIL_GRID[i], SOIL_GRID[k]
            d, (ox, oz) = nearest(x, z)
            t = min(d / SOIL_ROUND, 1.0)
            y = HALF + SOIL_BUMP * math.sqrt(1.0 - (1.0 - t) ** 2)
            on_rim = d < 1e-9
            # Normals lean outward over the rounded rim, but by less than 8 degrees: the meshing
            # projects the texture from above only for normals that close to vertical, and one
            # projection for the whole tile keeps its texture undistorted.
            lean = SOIL_LEAN * (1.0 - t)
            normal = (lean * ox, 1.0, lean * oz)
            red = 255 if on_rim else 0
            grid[i, k] = mesh.vertex((x, y, z), normal, atlas_uv(x, z, 0, 4), (red, 0, 0, 0))
    for i in range(n):
        for k in range(n):
            a, b, c, d = grid[i, k], grid[i, k + 1], grid[i + 1, k + 1], grid[i + 1, k]
            # Counter-clockwise seen from above (+y); split along the diagonal that follows the
            # rounding at the tile's corners.
            if (2 * i + 1 < n) == (2 * k + 1 < n):
                mesh.indices += [a, b, c, c, d, a]
            else:
                mesh.indices += [a, b, d, b, c, d]
    return mesh


# ---------------------------------------------------------------------------------------------
# Walkway tiles: four planks across the voxel's upper half, with a stringer under every open side.
# Every face carries the deck tile (atlas column 0, row 4) as the walkway meshing projects it along
# the face's axis, so the model shows in a viewer as the game draws it and no face is without
# extent in texture space. The support carries the metal tile like the beams.

PLANK_TOP = HALF
PLANK_BOTTOM = 0.125
STRINGER_BOTTOM = 0.07
STRINGER_WIDTH = 0.02


def deck_uv(a, b):
    return atlas_uv(a, b, 0, 4)


def walkway_tile(mask):
    mesh = Mesh()
    planks = 4
    gap = 0.008
    width = 2 * HALF / planks
    for p in range(planks):
        z0 = -HALF + p * width + gap / 2
        add_box(mesh, (-HALF, PLANK_BOTTOM, z0), (HALF, PLANK_TOP, z0 + width - gap), deck_uv)
    inner = HALF - STRINGER_WIDTH
    for bit, (dx, dz) in EDGES.items():
        if mask >> bit & 1:
            continue
        if dx:
            x0, x1 = (inner, HALF) if dx > 0 else (-HALF, -inner)
            add_box(mesh, (x0, STRINGER_BOTTOM, -HALF), (x1, PLANK_BOTTOM, HALF), deck_uv)
        else:
            z0, z1 = (inner, HALF) if dz > 0 else (-HALF, -inner)
            add_box(mesh, (-HALF, STRINGER_BOTTOM, z0), (HALF, PLANK_BOTTOM, z1), deck_uv)
    return mesh


def walkway_support():
    """A wall plate at +X with a strut that reaches under the deck towards the centre."""
    mesh = Mesh()
    box(mesh, (HALF - 0.015, -0.09, -0.03), (HALF, PLANK_BOTTOM, 0.03))
    box(mesh, (0.02, PLANK_BOTTOM - 0.02, -0.015), (HALF - 0.015, PLANK_BOTTOM, 0.015))
    # The diagonal strut from low on the wall plate up to the arm, as a box about its own middle
    # (so its texture coordinates stay on the tile) turned about z and moved into place.
    start, end = (HALF - 0.015, -0.07), (0.05, PLANK_BOTTOM - 0.02)
    dx, dy = end[0] - start[0], end[1] - start[1]
    length = math.hypot(dx, dy)
    ux, uy = dx / length, dy / length
    vx, vy = -uy, ux
    t = 0.01
    first = len(mesh.positions)
    box(mesh, (-length / 2, -t, -0.012), (length / 2, t, 0.012))
    for i in range(first, len(mesh.positions)):
        x, y, z = mesh.positions[i]
        x += length / 2
        mesh.positions[i] = (start[0] + x * ux + y * vx, start[1] + x * uy + y * vy, z)
        nx, ny, nz = mesh.normals[i]
        mesh.normals[i] = (nx * ux + ny * vx, nx * uy + ny * vy, nz)
    return mesh


# ---------------------------------------------------------------------------------------------
# Beams: a square hollow-section post (hhs) and an I-section beam (i) along x, with their caps,
# supports and joints. Textured with the metal tile (atlas column 7, row 0).

POST = 0.0878          # post half width
FLANGE = 0.02725       # beam half width
DEPTH = 0.0515         # beam half height
FLANGE_T = 0.01
WEB = 0.006
PLATE = 0.014


def metal_uv(a, b):
    """The metal tile over a voxel's face. Every piece lies inside its voxel, so the coordinates
    are used as they are: wrapping them (a modulo of the voxel's width) would send both ends of a
    piece spanning the whole voxel to the same texture coordinate, and a face with no extent in
    texture space has no tangent frame to light it by."""
    assert -HALF <= a <= HALF and -HALF <= b <= HALF, (a, b)
    return atlas_uv(a, b, 7, 0)


def box(mesh, lo, hi):
    add_box(mesh, lo, hi, metal_uv)


def i_section(mesh, x0, x1):
    box(mesh, (x0, DEPTH - FLANGE_T, -FLANGE), (x1, DEPTH, FLANGE))
    box(mesh, (x0, -DEPTH, -FLANGE), (x1, -DEPTH + FLANGE_T, FLANGE))
    box(mesh, (x0, -DEPTH + FLANGE_T, -WEB), (x1, DEPTH - FLANGE_T, WEB))


def beam_pieces():
    pieces = {}

    def piece(name, build):
        mesh = Mesh()
        build(mesh)
        pieces[name] = mesh

    piece("hhs", lambda m: box(m, (-POST, -HALF, -POST), (POST, HALF, POST)))
    # Caps sit in the neighbouring cell, closing the post where it ends.
    piece("hhs_cap", lambda m: box(m, (-POST - 0.008, -HALF, -POST - 0.008), (POST + 0.008, -HALF + PLATE, POST + 0.008)))
    piece("hhs_cap_btm", lambda m: box(m, (-POST - 0.008, HALF - PLATE, -POST - 0.008), (POST + 0.008, HALF, POST + 0.008)))
    # Base plates where the post meets a block below or above.
    piece("hhs_support", lambda m: box(m, (-0.13, -HALF, -0.13), (0.13, -HALF + PLATE, 0.13)))
    piece("hhs_support_top", lambda m: box(m, (-0.13, HALF - PLATE, -0.13), (0.13, HALF, 0.13)))
    # A collar around the post where beams join it.
    piece("hhs_joint", lambda m: box(m, (-POST - 0.006, -DEPTH - 0.012, -POST - 0.006), (POST + 0.006, DEPTH + 0.012, POST + 0.006)))
    piece("i", lambda m: i_section(m, -HALF, HALF))
    # An end plate against the block at local -X.
    piece("i_support", lambda m: box(m, (-HALF, -DEPTH - 0.02, -FLANGE - 0.02), (-HALF + PLATE, DEPTH + 0.02, FLANGE + 0.02)))
    # A thin cap in the neighbouring cell closing the beam's end at local -X.
    piece("i_cap", lambda m: box(m, (-HALF, -DEPTH - 0.003, -FLANGE - 0.003), (-HALF + 0.006, DEPTH + 0.003, FLANGE + 0.003)))
    # A stub of beam from the centre towards local -X, joining a beam or post that meets it there.
    piece("i_hhs_joint", lambda m: i_section(m, -HALF, 0.0))
    # Splice plates over a crossing, and the half of them reaching towards local +Z.
    def joint(m, z0, z1):
        box(m, (-0.04, DEPTH, z0), (0.04, DEPTH + 0.005, z1))
        box(m, (-0.04, -DEPTH - 0.005, z0), (0.04, -DEPTH, z1))
    piece("i_joint", lambda m: joint(m, -0.08, 0.08))
    piece("i_joint_half", lambda m: joint(m, -FLANGE, 0.08))
    return pieces


# ---------------------------------------------------------------------------------------------
# GLB writing.

def write_glb(path, meshes, spacing):
    """meshes: list of (name, Mesh). Each mesh also gets a node, laid out on a grid `spacing`
    apart, so the file shows every piece side by side in a viewer."""
    binary = bytearray()
    views, accessors, gltf_meshes, nodes = [], [], [], []

    def add(data, component, count, kind, target, minmax=None, normalized=False):
        while len(binary) % 4:
            binary.append(0)
        views.append({"buffer": 0, "byteOffset": len(binary), "byteLength": len(data), "target": target})
        binary.extend(data)
        accessor = {"bufferView": len(views) - 1, "componentType": component, "count": count, "type": kind}
        if normalized:
            accessor["normalized"] = True
        if minmax:
            accessor["min"], accessor["max"] = minmax
        accessors.append(accessor)
        return len(accessors) - 1

    columns = max(1, math.ceil(math.sqrt(len(meshes))))
    for number, (name, mesh) in enumerate(meshes):
        count = len(mesh.positions)
        pos = b"".join(struct.pack("<3f", *p) for p in mesh.positions)
        lo = [min(p[i] for p in mesh.positions) for i in range(3)]
        hi = [max(p[i] for p in mesh.positions) for i in range(3)]
        # Round the bounds outward through single precision so they hold the stored values.
        lo = [struct.unpack("<f", struct.pack("<f", v))[0] for v in lo]
        hi = [struct.unpack("<f", struct.pack("<f", v))[0] for v in hi]
        attributes = {
            "POSITION": add(pos, 5126, count, "VEC3", 34962, (lo, hi)),
            "NORMAL": add(b"".join(struct.pack("<3f", *n) for n in normalised(mesh.normals)), 5126, count, "VEC3", 34962),
            "TEXCOORD_0": add(b"".join(struct.pack("<2f", *t) for t in mesh.uvs), 5126, count, "VEC2", 34962),
            "COLOR_0": add(bytes(c for color in mesh.colors for c in color), 5121, count, "VEC4", 34962,
                           normalized=True),
        }
        assert count < 65536
        indices = add(struct.pack(f"<{len(mesh.indices)}H", *mesh.indices), 5123, len(mesh.indices), "SCALAR", 34963)
        gltf_meshes.append({"name": name, "primitives": [{"attributes": attributes, "indices": indices, "mode": 4}]})
        nodes.append({"name": name, "mesh": number,
                      "translation": [(number % columns) * spacing, 0.0, (number // columns) * spacing]})
    while len(binary) % 4:
        binary.append(0)
    doc = {
        "asset": {"version": "2.0", "generator": "tools/gen_terrain_models.py"},
        "scene": 0,
        "scenes": [{"nodes": list(range(len(nodes)))}],
        "nodes": nodes,
        "meshes": gltf_meshes,
        "buffers": [{"byteLength": len(binary)}],
        "bufferViews": views,
        "accessors": accessors,
    }
    text = json.dumps(doc, separators=(",", ":")).encode()
    while len(text) % 4:
        text += b" "
    total = 12 + 8 + len(text) + 8 + len(binary)
    with open(path, "wb") as out:
        out.write(struct.pack("<4sII", b"glTF", 2, total))
        out.write(struct.pack("<I4s", len(text), b"JSON") + text)
        out.write(struct.pack("<I4s", len(binary), b"BIN\0") + bytes(binary))


def normalised(normals):
    out = []
    for n in normals:
        length = math.sqrt(sum(c * c for c in n))
        out.append(tuple(c / length for c in n))
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join("data", "models")
    os.makedirs(folder, exist_ok=True)
    write_glb(os.path.join(folder, "soil_tiles.glb"), [(str(i), soil_tile(tile_mask(i))) for i in range(48)], 0.4)
    write_glb(os.path.join(folder, "walkway.glb"), [(str(i), walkway_tile(tile_mask(i))) for i in range(48)], 0.4)
    write_glb(os.path.join(folder, "walkway_support.glb"), [("walkway_support", walkway_support())], 0.4)
    write_glb(os.path.join(folder, "beams.glb"), list(beam_pieces().items()), 0.4)


if __name__ == "__main__":
    main()
