// mesh/terrain/soil.hpp
// The meshing processor of the soil layer. A soil voxel open above gets one of 48 top tiles,
// chosen by which of its eight horizontal neighbours are soil so that soil areas join without
// seams, raised and lowered a little by the relief noise; around it the voxel gets flat faces
// towards open neighbours. Built once (it reads data/models/soil_tiles.glb) and then only read.
#pragma once

#include <vector>

#include "mesh/terrain/processor.hpp"
#include "mesh/terrain/tiles.hpp"

namespace mesh::terrain::soil {

inline constexpr std::string_view kModelFile = "data/models/soil_tiles.glb";

class Soil final : public TerrainProcessor {
 public:
  // Reads the tiles from kModelFile; a missing file or tile is fatal.
  Soil();
  // Takes the tiles "0" to "47" from meshes already read (`file` names them in errors).
  Soil(ModelMeshes models, std::string_view file);

  // Nothing for other kinds; for Soil a mesh, possibly empty: the top tile when one of the five
  // cells above and beside-above is open, then side and bottom faces towards Air, walkways and
  // beams (never a top face).
  std::optional<DefaultGeometry> do_voxel(const CellGrid& cells, Voxel v) const override;
  bool draws_kind(TerrainCell kind) const override;
  bool draws(const Neighbourhood& n) const override;
  void build(const Neighbourhood& n, DefaultGeometry& mesh) const override;
  // The tile's counts and four vertices and six indices per face, without building.
  MeshSize size(const Neighbourhood& n) const override;

  const std::vector<DefaultGeometry>& tiles() const { return tiles_; }

 private:
  std::vector<DefaultGeometry> tiles_;
  tiles::Relief relief_;
};

}  // namespace mesh::terrain::soil
