// game/components/chunked_mesh.hpp
// A render entity whose geometry comes in chunks (a plant species' stems, leaves, flowers or
// fallen leaves): it keeps one entity per chunk, each drawing that chunk's mesh with the shared
// material. The owner and its chunk entities are rebuilt from the plant worker's messages and
// never saved. Used on the game thread.
#pragma once

#include <unordered_map>

#include <glm/vec3.hpp>

#include "game/ecs.hpp"
#include "game/material.hpp"

namespace game::components::chunked_mesh {

struct ChunkHash {
  std::size_t operator()(const glm::ivec3& v) const noexcept {
    const auto h = static_cast<std::uint64_t>(static_cast<std::uint32_t>(v.x)) * 0x9e3779b97f4a7c15ULL ^
                   static_cast<std::uint64_t>(static_cast<std::uint32_t>(v.y)) * 0xc2b2ae3d27d4eb4fULL ^
                   static_cast<std::uint64_t>(static_cast<std::uint32_t>(v.z)) * 0x165667b19e3779f9ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

struct ChunkedMesh {
  std::unordered_map<glm::ivec3, ecs::Entity, ChunkHash> chunks;  // chunk coordinate → its entity
  material::MaterialId material;                                 // drawn with this material
};

}  // namespace game::components::chunked_mesh
