// libvirid/plant/stem.hpp
// One stem segment (internode) of a plant: its frame, rotations, length and radius, its bending
// state, age and status, and values summed along the path from the plant's base. The values of a
// species' stem forest; a segment hangs on the segment it grew from, a base stem on a rhizome
// node. A plain record of the garden, changed only on the plant worker's thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "base/reflect.hpp"
#include "base/transform.hpp"
#include "base/types.hpp"
#include "libvirid/slot_map.hpp"

namespace libvirid::plant::stem {

struct StemKeyTag {
  static constexpr std::string_view name = "stem";
};
// The key of a node of a species' stem forest; the parent of every leaf, flower and bud.
using StemIndex = forest::Key<StemKeyTag>;

struct Stem {
  base::types::Mat4 transform{1.0f};     // frame of the segment's tip; column 3 is the tip, +Y the axis
  base::types::Rotor3 local_rotation;     // rest orientation relative to the parent's frame
  base::types::Rotor3 bent_rotation;      // current orientation relative to the parent's frame
  base::types::Vec3 angular_vel{0.0f};    // bending angular velocity
  float length = 0.0f;
  float twist_angle = 0.0f;               // degrees about the axis
  bool alive = true;
  std::uint32_t created_at = 0;           // day made; re-stamped with the day of death
  std::array<std::uint8_t, 4> debug{};    // diagnostic colour bytes
  std::uint32_t rank = 0;                 // branch type: index into the species' branch_types
  float distance = 0.0f;                  // path length from the plant's base to the tip
  float height = 0.0f;                    // height gained along that path
  float water = 1.0f;
  float radius = 0.0f;                    // never shrinks
  bool epicormic = false;                 // grew from a latent bud

  static constexpr std::string_view record_name = "Stem";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("transform", &Stem::transform),     field("local_rotation", &Stem::local_rotation),
                      field("bent_rotation", &Stem::bent_rotation), field("angular_vel", &Stem::angular_vel),
                      field("length", &Stem::length),           field("twist_angle", &Stem::twist_angle),
                      field("alive", &Stem::alive),             field("created_at", &Stem::created_at),
                      field("debug", &Stem::debug),             field("rank", &Stem::rank),
                      field("distance", &Stem::distance),       field("height", &Stem::height),
                      field("water", &Stem::water),             field("radius", &Stem::radius),
                      field("epicormic", &Stem::epicormic)};
  }
};

}  // namespace libvirid::plant::stem
