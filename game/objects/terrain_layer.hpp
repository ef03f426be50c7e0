// game/objects/terrain_layer.hpp
// The terrain is drawn in four layers (blocks, soil, walkways, beams), one per family of cell
// kinds. A layer ties together its meshing processor with the per-voxel mesh cache, the material
// it is drawn with and one renderable entity per 16 x 16 chunk column; the chunk update
// recalculates a layer's voxel meshes in dirty boxes and merges them per chunk into the chunk
// entity's mesh. Layers belong to the game state on the game thread.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "game/ecs.hpp"
#include "game/material.hpp"
#include "mesh/terrain/processor.hpp"

namespace game::objects {

// Marks the chunk entities of the terrain layers (they carry no other data of their own).
struct TerrainChunk {};

// The voxel box a chunk column merges: the column's 16 x 16 voxels over the whole height,
// leaving out the grid's outermost layer of voxels on every face (it holds Air only).
struct ChunkBox {
  glm::ivec3 min;
  glm::ivec3 max;
};
ChunkBox chunk_box(int cx, int cz, glm::ivec3 world_size);

struct TerrainLayer {
  mesh::terrain::TerrainMeshGenerator generator;
  std::vector<ecs::Entity> chunks;  // [cx][cz], cz fastest
  std::size_t chunks_x = 0;
  std::size_t chunks_z = 0;
  // Where each voxel's mesh lies in every chunk's last merged mesh, [cx][cz] as `chunks`.
  std::vector<mesh::terrain::MergeIndex> merge_indices;
  material::Material material;
  std::string name;

  // A layer for a world of `world_size` voxels: one chunk entity per chunk column (nx / 16 by
  // nz / 16, cx outer, cz inner), each with Base "chunk", the identity transform, a MeshRender of
  // the layer material's id (registered through get_material_id) with aux 1 and no mesh name,
  // DisableSave and TerrainChunk. The voxel-mesh cache starts empty.
  static TerrainLayer create(ecs::EntityStore& entities, material::MaterialStore& materials, glm::ivec3 world_size,
                             std::string name, material::Material material,
                             std::unique_ptr<mesh::terrain::TerrainProcessor> processor);

  ecs::Entity chunk(std::size_t cx, std::size_t cz) const { return chunks[cx * chunks_z + cz]; }

  // The merged mesh of chunk column (cx, cz) with its bounds.
  mesh::DefaultGeometry chunk_mesh(int cx, int cz, glm::ivec3 world_size) const;
  // The same, made from `previous`, the chunk's last mesh from this function, by copying what
  // no edit has reached since; without it (or when it is not that mesh) the chunk merges afresh.
  mesh::DefaultGeometry chunk_mesh(int cx, int cz, glm::ivec3 world_size, const mesh::DefaultGeometry* previous);
};

// The game's layers, in drawing order: "blocks", "soil", "walkway", "beams".
using Terrain = std::vector<TerrainLayer>;

// The meshing processors of the game's layers, in the layers' order: cubes, soil, walkway and
// beams. Each call reads the models of the last three from data/models again.
std::array<std::unique_ptr<mesh::terrain::TerrainProcessor>, 4> layer_processors();

}  // namespace game::objects
