// libvirid/dead_leaves.hpp
// The leaves that have fallen to the ground, kept by the game (not the garden) per species: where
// each lies, which leaf variation draws it and the day it disappears. The game thread owns the
// map, stores it in every save as the entry "dead_leaves" and restores it on loading.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/cbor_checked.hpp"
#include "base/files.hpp"
#include "base/reflect.hpp"
#include "base/transform.hpp"
#include "libvirid/plant/species.hpp"

namespace libvirid::dead_leaves {

struct DeadLeaf {
  std::uint32_t delete_day = 0;        // the leaf goes on the first day not before this one
  base::types::Mat4 transform{1.0f};   // carries the leaf mesh to where it lies
  std::uint64_t mesh_index = 0;        // the leaf variation of the species' model

  static constexpr std::string_view record_name = "DeadLeaf";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("delete_day", &DeadLeaf::delete_day), field("transform", &DeadLeaf::transform),
                      field("mesh_index", &DeadLeaf::mesh_index)};
  }
};

struct SpeciesDeadLeaves {
  plant::species::SpeciesIndex species;  // equal to the key of the map entry
  std::vector<DeadLeaf> leaves;          // in the order they fell
  std::string mesh_name;                 // the species' model file, from its geometry path

  static constexpr std::string_view record_name = "SpeciesDeadLeaves";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("species", &SpeciesDeadLeaves::species), field("leaves", &SpeciesDeadLeaves::leaves),
                      field("mesh_name", &SpeciesDeadLeaves::mesh_name)};
  }

  // A model name read from a save must stay inside data/models.
  std::optional<std::string> check_stored() const {
    if (auto inside = base::check_data_path(mesh_name, "model"); !inside)
      return "the model name `mesh_name` \"" + mesh_name + "\" " + inside.error();
    return std::nullopt;
  }
};

// The game's fallen leaves, one entry per species, in ascending species order (so a save
// writes them in that order).
using DeadLeavesMap = std::map<plant::species::SpeciesIndex, SpeciesDeadLeaves>;

}  // namespace libvirid::dead_leaves
