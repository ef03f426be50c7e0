// mesh/terrain/walkway.hpp
// The meshing processor of the walkway layer. A walkway voxel with air above gets one of 48 deck
// tiles, chosen like soil tiles by its eight horizontal neighbours so that walkways join up and
// end in edges; where a side touches a block, a support holds the deck against it. Built once
// (it reads data/models/walkway.glb and walkway_support.glb) and then only read.
#pragma once

#include <vector>

#include "mesh/terrain/processor.hpp"
#include "mesh/terrain/tiles.hpp"

namespace mesh::terrain::walkway {

inline constexpr std::string_view kTileFile = "data/models/walkway.glb";
inline constexpr std::string_view kSupportFile = "data/models/walkway_support.glb";
inline constexpr std::string_view kSupportMesh = "walkway_support";

class Walkway final : public TerrainProcessor {
 public:
  // Reads the tiles and the support from their files; a missing file or mesh is fatal.
  Walkway();
  // Takes the tiles "0" to "47" and the support "walkway_support" from meshes already read.
  Walkway(ModelMeshes tiles, std::string_view tile_file, ModelMeshes support, std::string_view support_file);

  // Nothing for other kinds; for a Walkway a mesh, possibly empty: the deck tile when one of the
  // five cells above and beside-above is Air, and a support towards every side neighbour that is
  // a block (a cube kind).
  std::optional<DefaultGeometry> do_voxel(const CellGrid& cells, Voxel v) const override;
  bool draws_kind(TerrainCell kind) const override;
  bool draws(const Neighbourhood& n) const override;
  void build(const Neighbourhood& n, DefaultGeometry& mesh) const override;
  // The tile's and the supports' counts, without building.
  MeshSize size(const Neighbourhood& n) const override;

  const std::vector<DefaultGeometry>& tiles() const { return tiles_; }
  const DefaultGeometry& support() const { return support_; }

 private:
  std::vector<DefaultGeometry> tiles_;
  DefaultGeometry support_;  // pointing from the voxel centre towards local +X
  tiles::Relief relief_;
};

}  // namespace mesh::terrain::walkway
