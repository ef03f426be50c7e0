// libvirid/plant/species.hpp
// The index that names a plant or moss species: its slot in the species or moss table, the same
// in the garden and in the messages between the game and the plant worker. And the species
// record: every plant of one species as three forests of organs (rhizome nodes, stem segments,
// roots) and five flat lists hanging on them (leaves, flowers, buds, rhizome and root tips).
// Plain values; a species record belongs to the garden and changes only on the plant worker's
// thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/cbor_checked.hpp"
#include "base/reflect.hpp"
#include "libvirid/forest.hpp"
#include "libvirid/params.hpp"
#include "libvirid/plant/bud.hpp"
#include "libvirid/plant/flower.hpp"
#include "libvirid/plant/leaf.hpp"
#include "libvirid/plant/rhizome.hpp"
#include "libvirid/plant/root.hpp"
#include "libvirid/plant/stem.hpp"

namespace libvirid::plant::species {

struct SpeciesIndex {
  std::uint64_t value = 0;

  static constexpr std::string_view record_name = "SpeciesIndex";
  static constexpr auto record_kind = base::reflect::Kind::Newtype;
  static constexpr auto fields() { return std::tuple{base::reflect::field("0", &SpeciesIndex::value)}; }
  auto operator<=>(const SpeciesIndex&) const = default;
};

struct Species {
  params::Params params;
  forest::Forest<rhizome::RhizomeIndex, rhizome::Rhizome> rhizomes;
  std::vector<leaf::Leaf> leaves;
  std::vector<Flower> flowers;
  forest::Forest<stem::StemIndex, stem::Stem> stems;
  forest::Forest<root::RootIndex, root::Root> roots;
  std::vector<bud::Bud> buds;
  std::vector<rhizome::RhizomeBud> rhizome_buds;
  std::vector<root::RootBud> root_buds;

  Species() = default;
  // A species without plants: the forests hold only their sentinels, the lists are empty.
  explicit Species(params::Params p) : params(std::move(p)) {}

  static constexpr std::string_view record_name = "Species";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("params", &Species::params),   field("rhizomes", &Species::rhizomes),
                      field("leaves", &Species::leaves),   field("flowers", &Species::flowers),
                      field("stems", &Species::stems),     field("roots", &Species::roots),
                      field("buds", &Species::buds),       field("rhizome_buds", &Species::rhizome_buds),
                      field("root_buds", &Species::root_buds)};
  }

  // Why a species read from a save cannot be stepped, or none: its parameters pass
  // params::validate; every leaf, flower and bud names a live stem, every root tip a live root,
  // every rhizome tip a live rhizome node; every stem and root tree hangs on a live rhizome node;
  // every stem's and bud's branch type is one of the species'; no stem node carries more leaves
  // than the species makes per node, nor more flowers than it makes per node and one more.
  // (The forests check themselves.)
  std::optional<std::string> check_stored() const;
};

}  // namespace libvirid::plant::species

template <>
struct std::hash<libvirid::plant::species::SpeciesIndex> {
  std::size_t operator()(libvirid::plant::species::SpeciesIndex i) const noexcept {
    return std::hash<std::uint64_t>{}(i.value);
  }
};
