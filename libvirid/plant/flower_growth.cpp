// libvirid/plant/flower_growth.cpp
#include "libvirid/plant/flower_growth.hpp"
#include "libvirid/plant/orientation.hpp"

#include <cmath>
#include <vector>

#include <glm/geometric.hpp>

#include "base/profiler.hpp"
#include "base/utility.hpp"

namespace libvirid::plant {

using base::types::Mat4;
using base::types::Vec3;

namespace {

// Passed to random_chance in the removal predicate below: a dead flower stays for another call
// with this chance, so it is erased with chance 0.1 on each call.
constexpr float kKeepDeadFlower = 0.9f;

// Column 3 of the stem's model matrix is its translation, and it is taken as the tip the organ
// hangs from.
Vec3 tip_of(const species::Species& species, stem::StemIndex parent) {
  return Vec3(species.stems[parent].transform[3]);
}

}  // namespace

Mat4 organ_transform(const params::alignment::LeafRotation& rotation, const Vec3& tip, float petiole_length,
                     const Mat4& previous) {
  const Mat4 m = params::alignment::organ_transform(rotation, tip, petiole_length);
  const Vec3 x(m[0]);
  // Only X needs checking: a zero cross product normalises to non-finite values, and Z is built
  // from X, so a finite X means the whole frame is usable.
  if (std::isfinite(x.x) && std::isfinite(x.y) && std::isfinite(x.z)) return m;
  // The old rotation columns are kept but the new translation is taken, so the organ still follows
  // its stem's tip.
  Mat4 kept = previous;
  kept[3] = m[3];
  return kept;
}

void update_flowers(species::Species& species, std::uint64_t t) {
  PROFILE_SCOPE("update_flowers");
  const std::uint32_t max_age = species.params.metabolism.flower_max_age;
  const float petiole = species.params.growth_habit.flower_alignment.petiole_length;
  for (Flower& f : species.flowers) {
    // With max_age 3, a stage entered on one call sees timers 1, 2 and 3 on the next three calls
    // and ends on the fourth. Dead flowers match neither branch and keep counting.
    if (f.timer > max_age) {
      if (f.state == FlowerState::Growing) {
        f.state = FlowerState::Flowering;
        f.timer = 0;
      } else if (f.state == FlowerState::Flowering) {
        f.state = FlowerState::Dead;
        f.created_at = static_cast<std::uint32_t>(t);
        f.timer = 0;
      }
    }
    // The increment comes after the stage check, so a timer reset on this call already reads 1
    // when the call ends.
    f.timer += 1;
    // Every flower is re-placed on every call, dead ones included, so it follows its stem as the
    // stem bends.
    f.transform = organ_transform(f.rotation, tip_of(species, f.parent), petiole, f.transform);
  }
  // Removal runs after all placement, so a flower that died on this call can already drop.
  std::erase_if(species.flowers, [](const Flower& f) {
    return f.state == FlowerState::Dead && !base::utility::random_chance(kKeepDeadFlower);
  });
}

}  // namespace libvirid::plant

namespace libvirid::plant::leaf {

void update_leaf_transforms(species::Species& species) {
  const float petiole = species.params.growth_habit.leaf_alignment.petiole_length;
  for (Leaf& l : species.leaves)
    l.transform = organ_transform(l.rotation, tip_of(species, l.parent), petiole, l.transform);
}

}  // namespace libvirid::plant::leaf
