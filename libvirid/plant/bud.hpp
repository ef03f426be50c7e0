// libvirid/plant/bud.hpp
// A shoot bud: the stem segment it sits on, its branch type, its growth toward the next segment
// and that segment's orientation, and its auxin output. Kept in a flat list of the species. A
// plain record of the garden, changed only on the plant worker's thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/reflect.hpp"
#include "base/transform.hpp"
#include "libvirid/leaf_hash2.hpp"
#include "libvirid/plant/stem.hpp"

namespace libvirid::plant::bud {

struct Bud {
  stem::StemIndex parent;               // the segment the bud sits on (the last one it grew)
  std::uint32_t rank = 0;               // branch type: index into the species' branch_types
  std::uint64_t segment_count = 0;      // times the progress reached 1.0
  float progress = 0.0f;                // growth toward the next segment
  base::types::Rotor3 local_rotation;   // orientation of the next segment relative to the parent
  float apical = 0.0f;                  // auxin output, added to the parent stem's each step
  bool epicormic = false;               // sprouted from the side of an existing stem

  static constexpr std::string_view record_name = "Bud";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("parent", &Bud::parent),       field("rank", &Bud::rank),
                      field("segment_count", &Bud::segment_count), field("progress", &Bud::progress),
                      field("local_rotation", &Bud::local_rotation), field("apical", &Bud::apical),
                      field("epicormic", &Bud::epicormic)};
  }
};

// The light of the buds that grow in this step, one entry per world transform (its translation is
// the bud's position), in list order: light_amount2 with five sky samples, whose direction is
// then replaced by the probe direction of 60 rays cast from the bud itself in four groups of 15
// (upper-hemisphere directions of the sample table): normalise(0.32 (s1 − s2) / 15, 0.3,
// 0.32 (s3 − s4) / 15) with s1 … s4 the groups' summed transmissions. Runs on the thread pool;
// item i draws from base::random::Rng::for_item(seed, i). A bud whose position is not finite
// gets a zero sample (logged once per call).
std::vector<leaf_hash2::LightAmount> calculate_light(const leaf_hash2::CollisionWorld& world,
                                                     std::span<const base::types::Mat4> transforms, std::uint64_t seed);

}  // namespace libvirid::plant::bud
