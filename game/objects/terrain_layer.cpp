/*
 * Builds the terrain layers and meshes their chunk columns. create sizes the column grid from the
 * world size, spawns one render entity per column and allocates one merge index per column.
 * chunk_mesh maps a column to its voxel box with chunk_box, then merges the generator's cached
 * voxel meshes into it, or remerges from the previous mesh, and recomputes bounds.
 * layer_processors supplies the processors in the layers' order.
 */
#include "game/objects/terrain_layer.hpp"

#include <algorithm>

#include "game/components.hpp"
#include "game/system/chunked_update.hpp"
#include "mesh/terrain/beams.hpp"
#include "mesh/terrain/cubes.hpp"
#include "mesh/terrain/soil.hpp"
#include "mesh/terrain/walkway.hpp"

namespace game::objects {

// A chunk's merge reads one column of the voxel-mesh store only when the two widths agree.
static_assert(system::chunked_update::kChunkSize == mesh::terrain::kColumnWidth);

// With a chunk size of 16 and a world 64 wide: column 0 gives x from max(0, 1) = 1 to 16, and
// column 3 gives 48 to min(64, 63) = 63. The clamps drop the grid's outer voxel layer.
ChunkBox chunk_box(int cx, int cz, glm::ivec3 world_size) {
  constexpr int n = system::chunked_update::kChunkSize;
  return {{std::max(n * cx, 1), 1, std::max(n * cz, 1)},
          {std::min(n * cx + n, world_size.x - 1), world_size.y - 1, std::min(n * cz + n, world_size.z - 1)}};
}

TerrainLayer TerrainLayer::create(ecs::EntityStore& entities, material::MaterialStore& materials,
                                  glm::ivec3 world_size, std::string name, material::Material material,
                                  std::unique_ptr<mesh::terrain::TerrainProcessor> processor) {
  constexpr int n = system::chunked_update::kChunkSize;
  TerrainLayer layer;
  // Integer division drops a partial column: a width of 40 gives 2 columns, so voxels 32 to 39
  // belong to no chunk. The max guards against a negative size.
  layer.chunks_x = static_cast<std::size_t>(std::max(world_size.x, 0) / n);
  layer.chunks_z = static_cast<std::size_t>(std::max(world_size.z, 0) / n);
  layer.chunks.reserve(layer.chunks_x * layer.chunks_z);
  // One index per column, in the same [cx][cz] order as chunks, so a chunk's index is found at the
  // same position.
  layer.merge_indices.resize(layer.chunks_x * layer.chunks_z);
  for (std::size_t cx = 0; cx < layer.chunks_x; ++cx)
    for (std::size_t cz = 0; cz < layer.chunks_z; ++cz) {
      // This reads material before it is moved into the layer below, so it must stay ahead of that
      // move.
      const material::MaterialId id = components::get_material_id(materials, material);
      layer.chunks.push_back(entities.spawn(components::Base{"chunk", glm::mat4(1.0f)},
                                            components::MeshRender{id, {1.0f, 1.0f, 1.0f, 1.0f}, std::nullopt, true},
                                            components::DisableSave{}, TerrainChunk{}));
    }
  layer.generator.processor = std::move(processor);
  layer.name = std::move(name);
  layer.material = std::move(material);
  return layer;
}

mesh::DefaultGeometry TerrainLayer::chunk_mesh(int cx, int cz, glm::ivec3 world_size) const {
  const ChunkBox box = chunk_box(cx, cz, world_size);
  mesh::DefaultGeometry merged = generator.merge(box.min, box.max);
  mesh::update_bounds(merged);
  return merged;
}

mesh::DefaultGeometry TerrainLayer::chunk_mesh(int cx, int cz, glm::ivec3 world_size,
                                               const mesh::DefaultGeometry* previous) {
  const ChunkBox box = chunk_box(cx, cz, world_size);
  mesh::terrain::MergeIndex& index = merge_indices[static_cast<std::size_t>(cx) * chunks_z + static_cast<std::size_t>(cz)];
  // Both paths fill the column's index, which a later remerge of that column relies on.
  mesh::DefaultGeometry result = previous != nullptr ? generator.remerge(*previous, index, box.min, box.max)
                                                     : generator.merge(box.min, box.max, index);
  mesh::update_bounds(result);
  return result;
}

// The order must match the layers' order, because each layer takes the processor at its own
// position.
std::array<std::unique_ptr<mesh::terrain::TerrainProcessor>, 4> layer_processors() {
  return {std::make_unique<mesh::terrain::cubes::Cubes>(), std::make_unique<mesh::terrain::soil::Soil>(),
          std::make_unique<mesh::terrain::walkway::Walkway>(), std::make_unique<mesh::terrain::beams::Beams>()};
}

}  // namespace game::objects
