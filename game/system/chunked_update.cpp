#include "game/system/chunked_update.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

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

namespace {

// `v + d` held at the bounds of int instead of overflowing.
int saturating_add(int v, int d) {
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{v} + d, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

glm::ivec3 saturating_add(glm::ivec3 p, int d) {
  return {saturating_add(p.x, d), saturating_add(p.y, d), saturating_add(p.z, d)};
}

// The chunk range [lo, hi) that voxels `p - 1 .. p + 1` touch along one axis, clipped to
// [0, chunks). Computed in 64 bits so positions at the ends of int only clip.
std::pair<int, int> chunk_span(int p, int chunks) {
  // Integer division rounds toward zero, so voxels just below 0 still touch chunk 0.
  const std::int64_t lo = std::max<std::int64_t>((std::int64_t{p} - 1) / kChunkSize, 0);
  const std::int64_t hi = std::min<std::int64_t>((std::int64_t{p} + 2) / kChunkSize + 1, chunks);
  return {static_cast<int>(std::min<std::int64_t>(lo, chunks)), static_cast<int>(std::max<std::int64_t>(hi, 0))};
}

}  // namespace

void UpdateRegistry::mark_dirty(glm::ivec3 p) {
  dirty_.push_back({saturating_add(p, -1), saturating_add(p, 2)});
  const auto [x0, x1] = chunk_span(p.x, chunks_x_);
  const auto [z0, z1] = chunk_span(p.z, chunks_z_);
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
