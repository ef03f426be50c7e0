#include "mesh/terrain/beams.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include "mesh/passes.hpp"
#include "mesh/primitives.hpp"
#include "mesh/terrain/tiles.hpp"

namespace mesh::terrain::beams {

namespace {
using enum Piece;
using enum Turn;
using C = TerrainCell;

// Kinds at which a post simply ends: Air, Soil, Walkway, BeamX, BeamZ.
constexpr std::uint32_t kPostEnd = 0x5601;
// Blocks: every kind but Air, Soil, Walkway and the beams.
bool is_cube(C c) { return !in_set(kExposing, c); }

template <class Grid>
void post(Placements& out, const Grid& cells, Voxel v) {
  const auto at = [&](int dx, int dy, int dz) { return cell_at(cells, v + Voxel{dx, dy, dz}); };
  out.add(Hhs, v, R0);
  const C below = at(0, -1, 0), above = at(0, 1, 0);
  if (in_set(kPostEnd, below)) out.add(HhsCapBtm, v + Voxel{0, -1, 0}, R0);
  if (is_cube(below)) out.add(HhsSupport, v, R0);
  if (in_set(kPostEnd, above)) out.add(HhsCap, v + Voxel{0, 1, 0}, R0);
  if (is_cube(above)) out.add(HhsSupportTop, v, R0);
  bool joined = false;
  const auto joint = [&](bool present, Turn t) {
    if (!present) return;
    out.add(IHhsJoint, v, t);
    joined = true;
  };
  joint(at(-1, 0, 0) == C::BeamX, R0);
  joint(at(0, 0, -1) == C::BeamZ, R1);
  joint(at(1, 0, 0) == C::BeamX, R2);
  joint(at(0, 0, 1) == C::BeamZ, R3);
  if (joined) out.add(HhsJoint, v, R0);
}

// A horizontal beam. `axis` is its direction, `side` the perpendicular one; the turns are those
// of a beam along x, rotated for a beam along z by the caller's table.
struct BeamTurns {
  Turn straight;
  Turn cap_plus, support_plus, cap_minus, support_minus;
  Turn half_plus_joint, half_plus;     // crossing beam on the + side only
  Turn both_first, both_second;        // crossing beams on both sides
  Turn half_minus_joint, half_minus;   // crossing beam on the - side only
};

template <class Grid>
void beam(Placements& out, const Grid& cells, Voxel v, Voxel axis, Voxel side, C crossing, const BeamTurns& t) {
  out.add(I, v, t.straight);
  const C plus = cell_at(cells, v + axis), minus = cell_at(cells, v - axis);
  if (plus == C::Air) out.add(ICap, v + axis, t.cap_plus);
  if (is_cube(plus)) out.add(ISupport, v, t.support_plus);
  if (minus == C::Air) out.add(ICap, v - axis, t.cap_minus);
  if (is_cube(minus)) out.add(ISupport, v, t.support_minus);
  const bool cross_plus = cell_at(cells, v + side) == crossing;
  const bool cross_minus = cell_at(cells, v - side) == crossing;
  if (cross_plus && !cross_minus) {
    out.add(IHhsJoint, v, t.half_plus_joint);
    out.add(IJointHalf, v, t.half_plus);
  } else if (cross_plus && cross_minus) {
    out.add(IHhsJoint, v, t.both_first);
    out.add(IHhsJoint, v, t.both_second);
    out.add(IJoint, v, R0);
  } else if (cross_minus) {
    out.add(IHhsJoint, v, t.half_minus_joint);
    out.add(IJointHalf, v, t.half_minus);
  }
}

// A beam along x: caps and supports at x+1 before x-1, crossing BeamZ on its z sides.
constexpr BeamTurns kAlongX{R0, R0, R2, R2, R0, R3, R0, R1, R3, R1, R2};
// A beam along z: caps and supports at z+1 before z-1, crossing BeamX on its x sides.
constexpr BeamTurns kAlongZ{R3, R1, R3, R3, R1, R2, R3, R0, R2, R0, R1};

template <class Grid>
Placements place(const Grid& cells, Voxel v) {
  Placements out;
  switch (cell_at(cells, v)) {
    case C::BeamY: post(out, cells, v); break;
    case C::BeamX: beam(out, cells, v, {1, 0, 0}, {0, 0, 1}, C::BeamZ, kAlongX); break;
    case C::BeamZ: beam(out, cells, v, {0, 0, 1}, {1, 0, 0}, C::BeamX, kAlongZ); break;
    default: break;
  }
  return out;
}

bool is_beam(C c) { return c == C::BeamX || c == C::BeamY || c == C::BeamZ; }

}  // namespace

Placements placements(const CellGrid& cells, Voxel v) { return place(cells, v); }

Beams::Beams() : Beams(tiles::load_models(kModelFile), kModelFile) {}

Beams::Beams(ModelMeshes models, std::string_view file) {
  for (std::size_t i = 0; i < kPieceCount; ++i) pieces_[i] = tiles::take_mesh(models, kPieceNames[i], file);
}

void Beams::add_pieces(DefaultGeometry& mesh, const Placements& placed) const {
  if (placed.count == 0) return;
  for (const Placement& p : placed) {
    const glm::mat4 transform = glm::translate(glm::mat4(1.0f), voxel_centre(p.cell)) * turn_matrix(p.turn);
    add_mesh(mesh, piece(p.piece), transform, 1.0f, vertex::kWhite);
  }
  update_triangle_normals(mesh);
  update_triangle_tangents(mesh);
}

std::optional<DefaultGeometry> Beams::do_voxel(const CellGrid& cells, Voxel v) const {
  DefaultGeometry mesh;
  add_pieces(mesh, place(cells, v));
  return mesh;
}

bool Beams::draws_kind(TerrainCell kind) const { return is_beam(kind); }

bool Beams::draws(const Neighbourhood& n) const {
  for (const Placement& p : place(n, n.centre)) {
    const DefaultGeometry& m = piece(p.piece);
    if (!m.vertices.empty() || !m.indices.empty()) return true;
  }
  return false;
}

void Beams::build(const Neighbourhood& n, DefaultGeometry& mesh) const {
  mesh.vertices.clear();
  mesh.indices.clear();
  if (is_beam(cell_at(n, n.centre))) add_pieces(mesh, place(n, n.centre));
}

MeshSize Beams::size(const Neighbourhood& n) const {
  MeshSize out;
  if (!is_beam(cell_at(n, n.centre))) return out;
  for (const Placement& p : place(n, n.centre)) out += size_of(piece(p.piece));
  return out;
}

}  // namespace mesh::terrain::beams
