// libvirid/params/alignment.hpp
// The orientation frame of a leaf or flower: the directions of its petiole and blade and the
// blade's normal, made from a species' alignment rules when the organ grows. A plain value.
#pragma once

#include <string_view>
#include <tuple>

#include "base/reflect.hpp"
#include "base/types.hpp"

namespace libvirid::params::alignment {

struct LeafRotation {
  base::types::Vec3 petiole_direction{0.0f};  // from the stem tip to the organ's position
  base::types::Vec3 leaf_direction{0.0f};     // where the blade (or flower) points
  base::types::Vec3 lamina_normal{0.0f};      // normal of the blade's surface

  static constexpr std::string_view record_name = "LeafRotation";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("petiole_direction", &LeafRotation::petiole_direction),
                      field("leaf_direction", &LeafRotation::leaf_direction),
                      field("lamina_normal", &LeafRotation::lamina_normal)};
  }
};

}  // namespace libvirid::params::alignment
