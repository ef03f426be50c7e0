// game/items/block/init_models.hpp
// The textured cube meshes that stand for a block kind outside the voxel grid: four full-size
// cubes, one per texture variation, drawn by the placement and shrink animations, and a small cube
// that is the mesh of the kind's item. Sent to the renderer by name while a game is built, on the
// game thread.
#pragma once

#include <array>
#include <string>

#include "base/terrain_cell.hpp"
#include "game/render.hpp"

namespace game::items::block::init_models {

using base::terrain_cell::TerrainCell;

// The kinds that have block models, in the order the game registers them.
inline constexpr std::array<TerrainCell, 11> kBlockKinds = {
    TerrainCell::Concrete, TerrainCell::ConcreteOrnament, TerrainCell::ConcreteTiles, TerrainCell::ConcreteBox,
    TerrainCell::Color1,   TerrainCell::Color2,           TerrainCell::Color3,        TerrainCell::Metal,
    TerrainCell::Gabion,   TerrainCell::Soil,             TerrainCell::Walkway};

// "block/<Cell>/<variation>" of a full-size cube, variation 0 to 3.
std::string block_mesh_name(TerrainCell cell, int variation);
// "block_items/<Cell>" of the item cube.
std::string item_mesh_name(TerrainCell cell);

// The full-size cube of `cell` with variation index 0 to 3: edge 0.32 around the origin, the
// kind's atlas tile of variation index / 4, tangents computed.
mesh::DefaultGeometry block_mesh(TerrainCell cell, int variation);
// The item cube of `cell`: edge 0.064 around the origin, the kind's first tile.
mesh::DefaultGeometry item_mesh(TerrainCell cell);

// Sends the five meshes of `cell` as UploadMesh by name: variations 0 to 3, then the item cube.
// A render side that is gone is fatal.
void add_block_models(const render::RenderSender& render_sender, TerrainCell cell);

// add_block_models for every kind of kBlockKinds in order: 55 uploads.
void add_all_block_models(const render::RenderSender& render_sender);

}  // namespace game::items::block::init_models
