// libvirid/sample_directions.hpp
// The fixed table of 800 points inside the unit ball (lengths about 0.14 to 1.0, not normalised)
// that light sampling draws its sky and probe ray directions from, by a uniform index in 0..800.
// Generated once by tools/gen_sample_directions.py; constant, shared by every thread.
#pragma once

#include <array>

#include "base/types.hpp"

namespace libvirid::leaf_hash2 {

extern const std::array<base::types::Vec3, 800> SAMPLE_DIRECTIONS;

}  // namespace libvirid::leaf_hash2
