// libvirid/plant/root.hpp
// Root nodes, the root trees that hang from rhizome nodes and take water from the soil, and the
// tips that grow them. The nodes are the values of a species' root forest, the tips a flat list
// of the species naming their node. Plain records of the garden, changed only on the plant
// worker's thread.
#pragma once

#include <string_view>
#include <tuple>

#include "base/reflect.hpp"
#include "base/types.hpp"
#include "libvirid/slot_map.hpp"

namespace libvirid::plant::root {

struct RootKeyTag {
  static constexpr std::string_view name = "root";
};
// The key of a node of a species' root forest.
using RootIndex = forest::Key<RootKeyTag>;

struct Root {
  base::types::Vec3 position{0.0f};  // world position; its voxel gives the moisture the root reads
  float health = 1.0f;               // scales the water uptake; the node goes when it drops below 0
  float rot_speed = 0.0f;            // rate at which waterlogging lowers the health

  static constexpr std::string_view record_name = "Root";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("position", &Root::position), field("health", &Root::health),
                      field("rot_speed", &Root::rot_speed)};
  }
};

// A growing tip of a root tree.
struct RootBud {
  base::types::Vec3 direction{0.0f};  // unit vector the tip grows along
  float progress = 0.0f;               // growth toward the next node; a node is tried at 1.0
  RootIndex parent;                    // the node the tip grows from
  bool must_delete = false;            // removed at the end of its growth phase

  static constexpr std::string_view record_name = "RootBud";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("direction", &RootBud::direction), field("progress", &RootBud::progress),
                      field("parent", &RootBud::parent), field("must_delete", &RootBud::must_delete)};
  }
};

}  // namespace libvirid::plant::root
