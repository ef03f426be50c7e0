// libvirid/plant/leaf.hpp
// A leaf: the stem segment it grows from, its model matrix and orientation frame, its health,
// age, water and averaged light. Kept in a flat list of the species, in the order the leaves
// grew. A plain record of the garden, changed only on the plant worker's thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/reflect.hpp"
#include "base/transform.hpp"
#include "libvirid/leaf_hash2.hpp"
#include "libvirid/params/alignment.hpp"
#include "libvirid/plant/stem.hpp"

namespace libvirid::plant::species {
struct Species;
}

namespace libvirid::plant::leaf {

struct Leaf {
  stem::StemIndex parent;                      // the segment the leaf grows from
  base::types::Mat4 transform{1.0f};           // model matrix in garden space
  params::alignment::LeafRotation rotation;    // orientation frame
  float health = 1.0f;                         // the leaf dies when it drops below 0
  bool alive = true;
  std::uint32_t created_at = 0;                // day made
  float water = 1.0f;                          // water saturation of the leaf's plant
  leaf_hash2::LightAmount light;               // running average of the light samples

  static constexpr std::string_view record_name = "Leaf";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("parent", &Leaf::parent),         field("transform", &Leaf::transform),
                      field("rotation", &Leaf::rotation),     field("health", &Leaf::health),
                      field("alive", &Leaf::alive),           field("created_at", &Leaf::created_at),
                      field("water", &Leaf::water),           field("light", &Leaf::light)};
  }
};

// The light of every leaf of `species`, alive or dead, in leaf order: light_amount2 with five sky
// samples at the leaf's sphere centre (the point its own sphere does not shade). Runs on the
// thread pool; item i draws from base::random::Rng::for_item(seed, i), so the result does not
// depend on the number of threads. A leaf whose centre is not finite gets a zero sample (logged
// once per call).
std::vector<leaf_hash2::LightAmount> calculate_light(const species::Species& species,
                                                     const leaf_hash2::CollisionWorld& world, std::uint64_t seed);

}  // namespace libvirid::plant::leaf
