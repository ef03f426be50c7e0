// libvirid/plant/flower.hpp
// A flower: the stem segment it grows from, its model matrix and orientation frame, and its
// stage with the steps spent in it. Kept in a flat list of the species. A plain record of the
// garden, changed only on the plant worker's thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/reflect.hpp"
#include "base/transform.hpp"
#include "libvirid/params/alignment.hpp"
#include "libvirid/plant/stem.hpp"

namespace libvirid::plant {

// The stage of a flower; stored as the variant's name.
enum class FlowerState : std::uint8_t {
  Growing,    // developing; every flower starts here
  Flowering,  // open
  Dead,       // withered; removed with a chance of 0.1 per step
};

struct Flower {
  stem::StemIndex parent;                    // the segment the flower grows from
  base::types::Mat4 transform{1.0f};         // model matrix in garden space
  params::alignment::LeafRotation rotation;  // orientation frame
  FlowerState state = FlowerState::Growing;
  std::uint32_t timer = 0;                   // steps spent in the current stage
  std::uint32_t created_at = 0;              // day made; re-stamped when it turns Dead

  static constexpr std::string_view record_name = "Flower";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("parent", &Flower::parent),     field("transform", &Flower::transform),
                      field("rotation", &Flower::rotation), field("state", &Flower::state),
                      field("timer", &Flower::timer),       field("created_at", &Flower::created_at)};
  }
};

}  // namespace libvirid::plant

template <>
struct base::reflect::EnumTraits<libvirid::plant::FlowerState> {
  using E = libvirid::plant::FlowerState;
  static constexpr std::array<std::pair<std::string_view, E>, 3> variants{
      {{"Growing", E::Growing}, {"Flowering", E::Flowering}, {"Dead", E::Dead}}};
};
