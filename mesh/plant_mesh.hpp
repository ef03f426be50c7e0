// mesh/plant_mesh.hpp
// Triangle indices of the band between two rings of a plant stem. Such an index names a ring and
// a position around it rather than a vertex: bits 8 to 31 hold the ring number, bits 0 to 7 an
// angle byte from 0 (the ring's first position) to 255 (its last). The stem meshing and the
// plant renderer give the rings their meaning. Pure; runs in the plant worker's meshing tasks.
#pragma once

#include <cstdint>
#include <vector>

namespace mesh::plant_mesh {

// The angle byte of position k on a ring of n segments: k * (1/n) * 255 in single precision,
// clamped to [0, 255] and truncated.
std::uint32_t angle_byte(std::uint32_t k, std::uint32_t n);

// Appends the triangles (as triples of stem ring indices) that join ring `a` of `na` segments to
// ring `b` of `nb` segments, both rings advancing proportionally. Every segment of both rings is
// covered, also when ring a has more segments than ring b. Segment counts must be at least 1.
void write_indices(std::uint32_t a, std::uint32_t b, std::uint32_t na, std::uint32_t nb,
                   std::vector<std::uint32_t>& indices);

}  // namespace mesh::plant_mesh
