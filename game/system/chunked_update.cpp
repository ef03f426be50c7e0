#include "game/system/chunked_update.hpp"

#include <algorithm>

#include "base/fatal.hpp"

namespace game::system::chunked_update {

std::expected<void, std::string> check_world_size(glm::ivec3 size) {
  if (size.x <= 0 || size.y <= 0 || size.z <= 0)
    return std::unexpected("world size " + std::to_string(size.x) + " x " + std::to_string(size.y) + " x " +
                           std::to_string(size.z) + " is empty");
  if (size.x % kChunkSize != 0 || size.z % kChunkSize != 0)
    return std::unexpected("world size " + std::to_string(size.x) + " x " + std::to_string(size.y) + " x " +
                           std::to_string(size.z) + ": x and z must be multiples of 16");
  return {};
}

UpdateRegistry::UpdateRegistry(glm::ivec3 size) {
  // Worlds from outside input were refused by check_world_size already.
  base::check(size.x >= 0 && size.z >= 0 && size.x % kChunkSize == 0 && size.z % kChunkSize == 0,
              "world size along x and z must be a multiple of 16");
  chunks_x_ = size.x / kChunkSize;
  chunks_z_ = size.z / kChunkSize;
  chunks_.assign(static_cast<std::size_t>(chunks_x_) * chunks_z_, kAllConsumers);
  dirty_.push_back({glm::ivec3(0), size});
}

void UpdateRegistry::mark_dirty(glm::ivec3 p) {
  dirty_.push_back({p - glm::ivec3(1), p + glm::ivec3(2)});
  // Integer division rounds toward zero, so voxels just below 0 still touch chunk 0.
  const int x0 = std::max((p.x - 1) / kChunkSize, 0);
  const int x1 = std::min((p.x + 2) / kChunkSize + 1, chunks_x_);
  const int z0 = std::max((p.z - 1) / kChunkSize, 0);
  const int z1 = std::min((p.z + 2) / kChunkSize + 1, chunks_z_);
  if (x0 >= x1 || z0 >= z1) return;
  for (int cx = x0; cx < x1; ++cx) {
    std::uint8_t* row = chunks_.data() + static_cast<std::size_t>(cx) * chunks_z_;
    for (int cz = z0; cz < z1; ++cz) row[cz] |= kAllConsumers;
  }
}

void UpdateRegistry::update_all() {
  for (std::uint8_t& flags : chunks_) flags |= kAllConsumers;
}

}  // namespace game::system::chunked_update
