/*
 * Builds textured cube meshes for block kinds and uploads them to the renderer by name. cube makes
 * an axis-aligned cuboid of the given half-edge at the origin, textured with the kind's atlas uv
 * for a variation fraction, and computes triangle tangents. block_mesh and item_mesh only pick the
 * size and variation. add_block_models sends four block variations and then the item cube, under
 * names from the same functions that start_block_animation uses to look them up.
 */
#include "game/items/block/init_models.hpp"

#include <fmt/format.h>

#include "mesh/passes.hpp"
#include "mesh/primitives.hpp"

namespace game::items::block::init_models {

namespace {
mesh::DefaultGeometry cube(TerrainCell cell, float half, float variation) {
  mesh::DefaultGeometry mesh;
  mesh::add_cuboid(mesh, glm::vec3(0.0f), glm::vec3(half), base::terrain_cell::uv(cell, variation));
  mesh::update_triangle_tangents(mesh);
  return mesh;
}
}  // namespace

std::string block_mesh_name(TerrainCell cell, int variation) {
  return fmt::format("block/{}/{}", base::terrain_cell::name(cell), variation);
}

std::string item_mesh_name(TerrainCell cell) { return fmt::format("block_items/{}", base::terrain_cell::name(cell)); }

mesh::DefaultGeometry block_mesh(TerrainCell cell, int variation) {
  // Variation k becomes the uv fraction k × 0.25: 0, 0.25, 0.5 or 0.75.
  return cube(cell, 0.16f, static_cast<float>(variation) * 0.25f);
}

mesh::DefaultGeometry item_mesh(TerrainCell cell) { return cube(cell, 0.032f, 0.0f); }

void add_block_models(const render::RenderSender& render_sender, TerrainCell cell) {
  using render::MeshTarget;
  using render::RenderCommand;
  // The four uploads match the 0 to 3 range that variation_index can return.
  for (int k = 0; k < 4; ++k)
    render::send(render_sender, {RenderCommand::UploadMesh{block_mesh(cell, k),
                                                           MeshTarget::by_name(block_mesh_name(cell, k))}});
  render::send(render_sender, {RenderCommand::UploadMesh{item_mesh(cell), MeshTarget::by_name(item_mesh_name(cell))}});
}

void add_all_block_models(const render::RenderSender& render_sender) {
  for (const TerrainCell cell : kBlockKinds) add_block_models(render_sender, cell);
}

}  // namespace game::items::block::init_models
