// game/terrain_capacity.hpp
// Whether the terrain's meshes fit the renderer's shared mesh buffers. Every chunk mesh of every
// terrain layer lives in them, and a buffer that runs full stops the program; a deep soil world
// takes about 1.9 kB of vertices per soil voxel (each carries its top tile). So a world is
// measured before its game starts and refused when its terrain would not fit, and a build that
// adds terrain is refused in play when the terrain would outgrow its room. The terrain's room is
// each buffer less a tenth, kept for the program's meshes that are not terrain (models, water,
// the interface; the garden's meshes have a room of their own) and for a chunk's old mesh, which
// lives on while its new one uploads. Used on the game thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include <glm/vec3.hpp>

#include "base/array3.hpp"
#include "base/terrain_cell.hpp"
#include "game/objects/terrain_layer.hpp"
#include "game/render.hpp"
#include "mesh/terrain/processor.hpp"

namespace game {
class Game;
}

namespace game::terrain_capacity {

// Bytes of the vertex buffer and of the index buffer.
struct Bytes {
  std::uint64_t vertex = 0;
  std::uint64_t index = 0;
  bool operator==(const Bytes&) const = default;
};

// What meshes of these counts take: 56 bytes a vertex, 4 an index.
Bytes bytes_of(const mesh::terrain::MeshSize& size);

// The terrain's room in buffers of `capacity`: each less a tenth.
Bytes terrain_room(const render::MeshBufferCapacity& capacity = render::kMeshBufferCapacity);

// What the terrain of `cells` takes once meshed by `processors` (the layers' processors in any
// order): the voxels of every chunk box, counted without building a mesh.
mesh::terrain::MeshSize world_size(const base::Array3<base::terrain_cell::TerrainCell>& cells,
                                   std::span<const mesh::terrain::TerrainProcessor* const> processors);

// Refuses a world whose terrain needs more than `room` of either buffer, saying what it needs and
// what the renderer holds for terrain. Meshes with the game's layer processors.
std::expected<void, std::string> check_world(const base::Array3<base::terrain_cell::TerrainCell>& cells,
                                             const Bytes& room = terrain_room());

// What the layers' chunk meshes take as last merged: what the renderer holds of the terrain.
mesh::terrain::MeshSize drawn_size(const objects::Terrain& layers);

// Whether setting the cells of `voxels` to `kind` keeps the game's terrain within its room
// (Game::terrain_room): the chunk meshes as drawn, less what the layers draw around the voxels
// now, plus what they would draw there after. A change that does not add to the terrain is always
// let through. The refusal is the message for the player. The cells are as they were afterwards.
std::expected<void, std::string> check_build(Game& game, std::span<const glm::ivec3> voxels,
                                             base::terrain_cell::TerrainCell kind);

}  // namespace game::terrain_capacity
