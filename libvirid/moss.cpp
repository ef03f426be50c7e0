/*
 * Lists the occupied moss cells in map order and samples the light at each listed cell's lower
 * corner through light_pass::run, whose results stay in list order, with non-finite corners left
 * at zero.
 */
#include "libvirid/moss.hpp"

#include "libvirid/leaf_hash2.hpp"
#include "libvirid/light_pass.hpp"

namespace libvirid::moss {

std::vector<base::types::IVec3> Species::cell_keys() const {
  std::vector<base::types::IVec3> keys;
  keys.reserve(chunks.size());
  for (const auto& [cell, moss] : chunks) keys.push_back(cell);
  return keys;
}

std::vector<CellLight> Species::calculate_light(const leaf_hash2::CollisionWorld& world,
                                                std::span<const base::types::IVec3> cells, std::uint64_t seed) const {
  return light_pass::run<CellLight>(
      cells.size(), seed, "moss cells",
      [&](std::size_t i) { return base::types::Vec3(cells[i]) * base::types::kVoxelSize; },
      [&](const base::types::Vec3& p, base::random::Rng& rng) {
        // Only two of the three sample values are kept.
        const leaf_hash2::LightAmount la = world.light_amount2(p, 10, rng);
        return CellLight{la.max_intensity, la.total};
      });
}

}  // namespace libvirid::moss
