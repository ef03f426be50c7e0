// libvirid/plant/stem_bending.hpp
// The bending phase of one species' garden step: every stem carries its own weight and its
// leaves', loads and torques are summed from the tips toward the base, each stem turns its bent
// orientation by a damped angular velocity and springs back toward its rest orientation, stems
// bent too far for their thickness break off, dead stems are removed (at once when they have no
// children, else some time after their death), and the leaves, flowers and buds of removed or
// dead stems are dropped. Climbing species skip the phase. Run on the plant worker's thread
// inside the garden step.
#pragma once

#include <cstdint>

#include "base/transform.hpp"
#include "libvirid/plant/species.hpp"

namespace libvirid::plant::stem {

// Bends, breaks and prunes the stems of `species` on day `t`. A leaf whose stem has no node, a
// stem rank beyond the branch types or a stem node without a value is fatal. A stem whose
// torque has no usable direction in its frame (a degenerate matrix or a zero stiffness) keeps
// its orientation that day and only loses speed.
void gravity(species::Species& species, std::uint64_t t);

namespace detail {

// The rotor product a × b.
base::types::Rotor3 mul(const base::types::Rotor3& a, const base::types::Rotor3& b);

}  // namespace detail

}  // namespace libvirid::plant::stem
