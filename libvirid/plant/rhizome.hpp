// libvirid/plant/rhizome.hpp
// Rhizome nodes, the horizontal runner network from which the plants of a species sprout, and
// the tips that grow it. The nodes are the values of a species' rhizome forest, the tips a flat
// list of the species naming their node. Plain records of the garden, changed only on the plant
// worker's thread.
#pragma once

#include <string_view>
#include <tuple>

#include "base/reflect.hpp"
#include "base/types.hpp"
#include "libvirid/slot_map.hpp"

namespace libvirid::plant::rhizome {

struct RhizomeKeyTag {
  static constexpr std::string_view name = "rhizome";
};
// The key of a node of a species' rhizome forest.
using RhizomeIndex = forest::Key<RhizomeKeyTag>;

// One node of the runner network.
struct Rhizome {
  base::types::Vec3 position{0.0f};  // world position; fixed once the node is made
  float debug = 0.0f;                // the node's shoot signal of the latest step; read by nothing

  static constexpr std::string_view record_name = "Rhizome";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("position", &Rhizome::position), field("debug", &Rhizome::debug)};
  }
};

// A growing tip of the network.
struct RhizomeBud {
  base::types::Vec3 direction{0.0f};  // unit vector the tip grows along
  float progress = 0.0f;               // growth toward the next node; a node is tried at 1.0
  RhizomeIndex parent;                 // the node the tip grows from
  bool must_delete = false;            // removed at the end of its growth phase

  static constexpr std::string_view record_name = "RhizomeBud";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("direction", &RhizomeBud::direction), field("progress", &RhizomeBud::progress),
                      field("parent", &RhizomeBud::parent), field("must_delete", &RhizomeBud::must_delete)};
  }
};

}  // namespace libvirid::plant::rhizome
