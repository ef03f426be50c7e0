// libvirid/plant/species.hpp
// The index that names a plant or moss species: its slot in the species or moss table, the same
// in the garden and in the messages between the game and the plant worker. A plain value.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>

#include "base/reflect.hpp"

namespace libvirid::plant::species {

struct SpeciesIndex {
  std::uint64_t value = 0;

  static constexpr std::string_view record_name = "SpeciesIndex";
  static constexpr auto record_kind = base::reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{base::reflect::field("0", &SpeciesIndex::value)}; }
  auto operator<=>(const SpeciesIndex&) const = default;
};

}  // namespace libvirid::plant::species

template <>
struct std::hash<libvirid::plant::species::SpeciesIndex> {
  std::size_t operator()(libvirid::plant::species::SpeciesIndex i) const noexcept {
    return std::hash<std::uint64_t>{}(i.value);
  }
};
