// libvirid/moss.hpp
// The parameters of a moss species: its name, two colours, the light and humidity ranges in
// which it lives and whether it lives under water. Read from the moss files, kept by the game
// thread in the moss table and stored with every save; the plant worker gets copies.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/reflect.hpp"
#include "base/slot_store.hpp"

namespace libvirid::moss {

struct Params {
  std::string name;
  std::array<std::uint8_t, 4> color_a{};  // four bytes, byte 0 first
  std::array<std::uint8_t, 4> color_b{};
  float min_light = 0;
  float max_light = 0;
  float min_humidity = 0;
  float max_humidity = 0;
  bool underwater = false;

  static constexpr std::string_view record_name = "Params";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("name", &Params::name),
                      field("color_a", &Params::color_a),
                      field("color_b", &Params::color_b),
                      field("min_light", &Params::min_light),
                      field("max_light", &Params::max_light),
                      field("min_humidity", &Params::min_humidity),
                      field("max_humidity", &Params::max_humidity),
                      field("underwater", &Params::underwater)};
  }
  bool operator==(const Params&) const = default;
};

// The moss species of a game under their SpeciesIndex (the slot number).
using MossTable = base::slot_store::SlotStore<Params>;

}  // namespace libvirid::moss
