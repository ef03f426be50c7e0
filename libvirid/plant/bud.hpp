// libvirid/plant/bud.hpp
// A shoot bud: the stem segment it sits on, its branch type, its growth toward the next segment
// and that segment's orientation, and its auxin output. Kept in a flat list of the species. A
// plain record of the garden, changed only on the plant worker's thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "base/reflect.hpp"
#include "base/transform.hpp"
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

}  // namespace libvirid::plant::bud
