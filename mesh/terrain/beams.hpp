// mesh/terrain/beams.hpp
// The meshing processor of the beam layer. A BeamY voxel is a vertical post, a BeamX or BeamZ
// voxel a horizontal beam along x or z; each is drawn from model pieces placed at its centre (or,
// for end caps, at the centre of the neighbouring cell) and turned about the vertical axis: the
// straight piece, caps towards air, supports where a beam ends at a block, joints where beams
// meet. Built once (it reads data/models/beams.glb) and then only read.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "mesh/model_file.hpp"
#include "mesh/terrain/processor.hpp"
#include "mesh/terrain/turns.hpp"

namespace mesh::terrain::beams {

inline constexpr std::string_view kModelFile = "data/models/beams.glb";

// The model pieces, in the order they are read. Around the voxel centre: hhs (the post) stands
// vertical and i (the beam) runs along local x; i_support and i_hhs_joint reach towards local -X;
// i_cap, placed in the neighbouring cell, faces back along local -X; i_joint_half reaches towards
// local +Z.
enum class Piece : std::uint8_t {
  Hhs,
  HhsCap,
  HhsSupport,
  HhsSupportTop,
  HhsJoint,
  HhsCapBtm,
  I,
  ISupport,
  ICap,
  IHhsJoint,
  IJoint,
  IJointHalf,
};
inline constexpr std::size_t kPieceCount = 12;
inline constexpr std::array<std::string_view, kPieceCount> kPieceNames = {
    "hhs", "hhs_cap", "hhs_support", "hhs_support_top", "hhs_joint", "hhs_cap_btm",
    "i",   "i_support", "i_cap", "i_hhs_joint", "i_joint", "i_joint_half"};

// One piece placed at the centre of `cell`, turned by `turn`.
struct Placement {
  Piece piece;
  Voxel cell;
  Turn turn;
  bool operator==(const Placement&) const = default;
};

// The pieces of one voxel, in the order they are appended (at most eight).
struct Placements {
  std::array<Placement, 8> items{};
  std::size_t count = 0;
  void add(Piece p, Voxel cell, Turn t) { items[count++] = {p, cell, t}; }
  const Placement* begin() const { return items.data(); }
  const Placement* end() const { return items.data() + count; }
};

// The pieces the rules place for voxel `v`; none for a voxel that is not a beam.
Placements placements(const CellGrid& cells, Voxel v);

class Beams final : public TerrainProcessor {
 public:
  // Reads the pieces from kModelFile; a missing file or piece is fatal.
  Beams();
  // Takes the twelve pieces from meshes already read (`file` names them in errors).
  Beams(ModelMeshes models, std::string_view file);

  // The placed pieces of a beam voxel; an empty mesh for every other kind.
  std::optional<DefaultGeometry> do_voxel(const CellGrid& cells, Voxel v) const override;
  bool draws_kind(TerrainCell kind) const override;
  bool draws(const Neighbourhood& n) const override;
  void build(const Neighbourhood& n, DefaultGeometry& mesh) const override;
  // The placed pieces' counts, without building.
  MeshSize size(const Neighbourhood& n) const override;

  const DefaultGeometry& piece(Piece p) const { return pieces_[static_cast<std::size_t>(p)]; }

 private:
  // The placed pieces into `mesh`, then the passes; nothing for no pieces.
  void add_pieces(DefaultGeometry& mesh, const Placements& placed) const;

  std::array<DefaultGeometry, kPieceCount> pieces_;
};

}  // namespace mesh::terrain::beams
