// libvirid/plant/hormones.hpp
// The per-stem scratch record of one species' garden step: the leaf phase credits each stem's
// leaf light and counts, the stem phase sums them over subtrees and shares the sugar, the
// rhizome phases write the plant's water, and the bud phase reads them. Built fresh for every
// species and step, one record for every stem node (dead stems included), dropped when the bud
// phase ends; looking up a stem without a record is fatal.
#pragma once

#include <cstdint>

#include "libvirid/forest.hpp"
#include "libvirid/plant/stem.hpp"

namespace libvirid::plant {

struct Hormones {
  float auxin = 0.0f;              // the stem's buds' apical values, then shared over the subtree
  std::uint32_t stem_count = 1;    // stems in the subtree, the stem itself included
  std::uint32_t live_stems = 0;    // live stems below the stem
  std::uint32_t child_count = 0;   // direct child stems
  std::uint32_t leaf_count = 0;    // leaves alive at the start of the leaf phase, then of the subtree
  std::uint32_t bud_count = 0;     // buds of the subtree
  float sugar = 0.0f;              // the leaves' light surplus, then the subtree's, then the branch's share
  float total_sugar = 0.0f;        // sugar of the plant's rhizome network
  float water = 0.0f;              // water saturation of the plant
};

using HormonesMap = forest::SecondaryMap<stem::StemIndex, Hormones>;

}  // namespace libvirid::plant
