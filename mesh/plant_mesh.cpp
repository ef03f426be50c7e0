#include "mesh/plant_mesh.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "base/numeric.hpp"

namespace mesh::plant_mesh {
namespace {

std::uint32_t angle_byte_with(std::uint32_t k, float inverse_n) {
  const float angle = static_cast<float>(k) * inverse_n * 255.0f;
  return base::saturating_cast<std::uint32_t>(std::clamp(angle, 0.0f, 255.0f));
}

}  // namespace

std::uint32_t angle_byte(std::uint32_t k, std::uint32_t n) {
  return angle_byte_with(k, 1.0f / static_cast<float>(n));
}

void write_indices(std::uint32_t a, std::uint32_t b, std::uint32_t na, std::uint32_t nb,
                   std::vector<std::uint32_t>& indices) {
  base::check(na > 0 && nb > 0, "a stem ring needs at least one segment");
  const float inv_na = 1.0f / static_cast<float>(na);
  const float inv_nb = 1.0f / static_cast<float>(nb);
  const std::uint32_t ring_a = a << 8;
  const std::uint32_t ring_b = b << 8;
  auto on_a = [&](std::uint32_t k) { return ring_a | angle_byte_with(k, inv_na); };
  auto on_b = [&](std::uint32_t k) { return ring_b | angle_byte_with(k, inv_nb); };

  // acc is how far ring b has advanced beyond ring a, in fractions of a turn; ring a catches up
  // before every step of ring b.
  std::uint32_t i = 0, j = 0;
  float acc = 0.0f;
  do {
    while (acc > 0.0f) {
      indices.insert(indices.end(), {on_a(j), on_a(j + 1), on_b(i)});
      ++j;
      acc -= inv_na;
    }
    indices.insert(indices.end(), {on_a(j), on_b(i + 1), on_b(i)});
    ++i;
    acc += inv_nb;
  } while (i < nb);
  // Ring b is done; close the remaining segments of ring a against its last position. With more
  // segments on ring a than on ring b several can remain, and each one left open would be a hole.
  while (j < na) {
    indices.insert(indices.end(), {on_a(j), on_a(j + 1), on_b(nb)});
    ++j;
  }
}

}  // namespace mesh::plant_mesh
