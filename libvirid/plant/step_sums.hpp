// libvirid/plant/step_sums.hpp
// The per-node sums that one species' garden step carries between its root, rhizome and sugar
// phases: one record per root and one per rhizome node, kept in secondary maps under the node's
// key (a lookup is one array index and one version compare). Scratch of one step: filled for
// the nodes live when a phase creates them, never stored; looking up a node without a record is
// fatal.
#pragma once

#include <cstdint>

#include "libvirid/plant/rhizome.hpp"
#include "libvirid/plant/root.hpp"
#include "libvirid/slot_map.hpp"

namespace libvirid::plant::root {

// count is 1 for a root without children, else 1 + the sum over the children of (their
// count + 1), which is twice the number of roots in the subtree minus one.
struct RootSums {
  std::uint32_t buds = 0;   // root tips on this root or its descendants
  float water = 0.0f;       // water drawn by the tree (tree roots only, else 0)
  float uptake = 0.0f;      // water taken up by this root and its descendants
  std::uint32_t count = 0;  // size measure of the subtree
  float vigor = 0.0f;       // the tree's water per tip (tree root), then each root's growth rate
};
using RootSumsMap = forest::SecondaryMap<RootIndex, RootSums>;

}  // namespace libvirid::plant::root

namespace libvirid::plant::rhizome {

struct RhizomeSums {
  float sugar = 0.0f;              // sugar of the base stems on this node
  float shared_sugar = 0.0f;       // this node's share of its network's sugar
  std::uint32_t plant_buds = 0;    // bud count of the base stems on this node
  std::uint32_t rhizome_buds = 0;  // rhizome tips whose parent is this node
  float sugar_per_bud = 0.0f;      // network sugar per rhizome tip (counting at least one)
  float network_sugar = 0.0f;      // the network's sugar
  float shoot = 0.0f;              // 1 on a node with a plant, falling off along the tree, >= 0
  float water = 0.0f;              // root uptake handed over, then the network's total
  float saturation = 0.0f;         // network water / (max(network sugar, 0.1) * evaporation)
};
using RhizomeSumsMap = forest::SecondaryMap<RhizomeIndex, RhizomeSums>;

}  // namespace libvirid::plant::rhizome
