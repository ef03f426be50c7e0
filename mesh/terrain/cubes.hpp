// mesh/terrain/cubes.hpp
// The meshing processor of the block layer: every cube kind (the concretes, the colours, metal and
// gabion) is drawn as the faces of its voxel that border an open cell, textured with the kind's
// atlas tile. Stateless; built once and then only read.
#pragma once

#include "mesh/terrain/processor.hpp"

namespace mesh::terrain::cubes {

class Cubes final : public TerrainProcessor {
 public:
  // Nothing for open kinds and for a cube hidden on all six sides; otherwise one quad per face
  // towards an open neighbour, coloured with the voxel's coordinates (x, y, z, 255 as bytes).
  std::optional<DefaultGeometry> do_voxel(const CellGrid& cells, Voxel v) const override;
  bool draws_kind(TerrainCell kind) const override;
  bool draws(const Neighbourhood& n) const override;
  void build(const Neighbourhood& n, DefaultGeometry& mesh) const override;
  // Four vertices and six indices per face, counted from the face mask.
  MeshSize size(const Neighbourhood& n) const override;
};

}  // namespace mesh::terrain::cubes
