// libvirid/leaf_hash2.hpp
// The light that a point of the garden receives, as the light world samples it and as leaves
// keep it averaged over steps. A plain value.
#pragma once

#include <string_view>
#include <tuple>

#include "base/reflect.hpp"
#include "base/types.hpp"

namespace libvirid::leaf_hash2 {

struct LightAmount {
  base::types::Vec3 direction{0.0f};  // mean direction toward the open sky, weighted by visibility
  float total = 0.0f;                 // a weighted mix of sky and sun exposure
  float max_intensity = 0.0f;         // the strongest single direct-sun sample

  static constexpr std::string_view record_name = "LightAmount";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("direction", &LightAmount::direction), field("total", &LightAmount::total),
                      field("max_intensity", &LightAmount::max_intensity)};
  }
};

}  // namespace libvirid::leaf_hash2
