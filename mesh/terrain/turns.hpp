// mesh/terrain/turns.hpp
// The four quarter turns about the vertical axis that place model pieces around a voxel, named by
// where they turn local +X: R0 keeps it, R1 turns it to +Z, R2 to -X, R3 to -Z. Pure values.
#pragma once

#include <cstdint>

#include <glm/mat4x4.hpp>

namespace mesh::terrain {

enum class Turn : std::uint8_t { R0, R1, R2, R3 };

// The matrix of a turn: R0 (x, y, z), R1 (-z, y, x), R2 (-x, y, -z), R3 (z, y, -x).
inline glm::mat4 turn_matrix(Turn t) {
  // Columns are the images of the local x, y and z axes.
  switch (t) {
    case Turn::R0: return glm::mat4(1.0f);
    case Turn::R1: return glm::mat4({0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1});
    case Turn::R2: return glm::mat4({-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1});
    case Turn::R3: return glm::mat4({0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1});
  }
  return glm::mat4(1.0f);
}

}  // namespace mesh::terrain
