// libvirid/garden_step_standin.cpp
// TEMPORARY: a stand-in for the garden's day step so that the plant worker links and its tests
// run before the real step is merged. It counts the day and grows nothing. Delete this file
// when libvirid/garden_step.cpp lands.
#include <glm/common.hpp>

#include "libvirid/garden.hpp"

namespace libvirid::garden {

std::vector<DeadLeaves> Garden::step(const terrain::Terrain&) {
  ++timestep;
  std::vector<DeadLeaves> dead;
  species.for_each([&](std::uint64_t i, const plant::species::Species&) { dead.push_back({SpeciesIndex{i}, {}}); });
  return dead;
}

void Garden::update_bounds(std::uint32_t size_x, std::uint32_t size_y, std::uint32_t size_z) {
  bounds_min = glm::min(bounds_min, base::types::IVec3(0));
  bounds_max = glm::max(bounds_max, base::types::IVec3(static_cast<int>(size_x), static_cast<int>(size_y),
                                                       static_cast<int>(size_z)));
}

}  // namespace libvirid::garden
