// libvirid/plant/flower_growth.hpp
// The last passes of one species' garden step: every flower ages through its stages (growing,
// flowering, dead) and dead flowers drop off at random, then flowers and leaves are placed at
// the end of their petioles on their stems' current tips. The transforms built here are what the
// meshing and the next step's light world read. Run on the plant worker's thread inside the
// garden step; the flower removal draws from that thread's generator.
#pragma once

#include <cstdint>

#include "base/types.hpp"
#include "libvirid/params/alignment.hpp"
#include "libvirid/plant/species.hpp"

namespace libvirid::plant {

// The model matrix of a leaf or flower with the frame `rotation` on a stem whose tip is `tip`:
// X = normalise(leaf_direction × lamina_normal), Y = lamina_normal, Z = X × lamina_normal, the
// translation tip + petiole_direction × `petiole_length`. A frame whose leaf direction is
// parallel to its normal has no X axis: the rotation columns of `previous` are kept then.
base::types::Mat4 organ_transform(const params::alignment::LeafRotation& rotation, const base::types::Vec3& tip,
                                  float petiole_length, const base::types::Mat4& previous);

// Advances every flower's timer and stage on day `t` (a stage ends when its timer exceeds
// flower_max_age; dying stamps created_at = t), places it on its stem's tip, then removes each
// dead flower with chance 0.1. A flower whose stem has no value is fatal.
void update_flowers(species::Species& species, std::uint64_t t);

}  // namespace libvirid::plant

namespace libvirid::plant::leaf {

// Places every leaf on its stem's tip (the leaf transform pass; it runs for climbing species
// too). A leaf whose stem has no value is fatal.
void update_leaf_transforms(species::Species& species);

}  // namespace libvirid::plant::leaf
