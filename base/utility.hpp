// base/utility.hpp
// Small helpers of the voxel world: random draws on the calling thread's generator.
// Every function here may be called from any thread; none locks.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

namespace base::utility {

// A number drawn uniformly from 0 to n - 1. n = 0 is fatal (nothing to draw from).
std::uint64_t random_index(std::uint64_t n);

// A vector whose x, y and z (drawn in that order) are each uniform in [-|r|, |r|).
// r = 0 gives the zero vector without drawing; a NaN or infinite r is fatal.
glm::vec3 random_vector(float r);

// True with probability p, limited to [0, 1] (NaN counts as 1). p >= 1 is true without a draw.
bool random_chance(float p);

}  // namespace base::utility
