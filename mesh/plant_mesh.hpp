// mesh/plant_mesh.hpp
// Triangle indices of the band between two rings of a plant stem. Such an index names a ring and
// a position around it rather than a vertex: bits 8 to 31 hold the ring number, bits 0 to 7 an
// angle byte from 0 (the ring's first position) to 255 (its last). The stem meshing and the
// plant renderer give the rings their meaning. Pure; runs in the plant worker's meshing tasks.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace mesh::plant_mesh {

// The angle byte of position k on a ring of n segments: k * (1/n) * 255 in single precision,
// clamped to [0, 255] and truncated.
std::uint32_t angle_byte(std::uint32_t k, std::uint32_t n);

// Appends the triangles (as triples of stem ring indices) that join ring `a` of `na` segments to
// ring `b` of `nb` segments, both rings advancing proportionally. Every segment of both rings is
// covered, also when ring a has more segments than ring b. Segment counts must be at least 1.
void write_indices(std::uint32_t a, std::uint32_t b, std::uint32_t na, std::uint32_t nb,
                   std::vector<std::uint32_t>& indices);

// The GPU records of a species' plants, copied verbatim into the plant shaders' storage buffers.
// Positions are coded as q(v) = (v + 100) / 200 × 65535 and unit-vector components as
// a(v) = (v + 1) × 0.5 × 255, both clamped and truncated.

// One corner of a leaf-model triangle: 64 bytes.
struct GpuLeafVertex {
  glm::vec3 position{0.0f};
  float red = 0.0f;  // the model vertex colour's red byte / 255
  glm::vec3 normal{0.0f};
  float zero = 0.0f;
  glm::vec4 tangent{0.0f};
  glm::vec2 uv{0.0f};
  std::array<std::uint8_t, 8> padding{};
};

// One stem segment: 16 bytes.
struct GpuStem {
  std::array<std::uint16_t, 3> tip{};   // q of the tip position
  std::uint16_t radius_distance = 0;    // high byte radius code + 1, low byte the distance code
  std::array<std::uint8_t, 3> x_axis{};  // a of the frame's X axis
  std::uint8_t debug0 = 0;
  std::array<std::uint8_t, 3> y_axis{};  // a of the frame's Y axis
  std::uint8_t debug1 = 0;
};

// One leaf: 24 bytes.
struct GpuLeaf {
  std::array<std::uint16_t, 3> position{};  // q of the leaf position
  std::uint8_t stem_debug1 = 0;
  std::uint8_t stem_debug0 = 0;
  std::array<std::uint16_t, 3> stem_tip{};  // q of the parent stem's tip
  std::uint16_t zero = 0;
  std::array<std::uint8_t, 3> x_axis{};  // a of the leaf frame's X axis
  std::uint8_t random = 0;               // 0..254
  std::array<std::uint8_t, 3> normal{};  // a of the wilt normal
  std::uint8_t light = 0;                // received light × 255
};

static_assert(sizeof(GpuLeafVertex) == 64);
static_assert(sizeof(GpuStem) == 16);
static_assert(sizeof(GpuLeaf) == 24);

// The GPU data of one species' plants, held by the renderer under the species index.
struct GpuPlantData {
  std::vector<GpuLeafVertex> leaf_vertices;  // de-indexed leaf-model triangles
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> leaf_variations;  // per piece: [start, end)
  std::vector<GpuStem> stems;    // ends with one zero record
  std::vector<GpuLeaf> leaves;   // ends with one zero record
  std::uint64_t species = 0;
};

}  // namespace mesh::plant_mesh
