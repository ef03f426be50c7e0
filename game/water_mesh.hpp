// game/water_mesh.hpp
// The water surface mesh, rebuilt from the columns after every flow step: one quad on top of
// each column's water, with the corners of joined neighbours merged into one vertex so the
// surface is a single sheet, and foam particles where water falls over a lip into a lower
// column. Nothing is kept between frames except the working storage of MeshScratch.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

#include "game/render.hpp"
#include "game/water2.hpp"
#include "mesh/geometry.hpp"

namespace game::water2 {

// A column corner that has no vertex yet.
inline constexpr std::uint32_t NO_VERTEX = 0x0fffffff;

// The particle type of the particles a fall throws.
inline constexpr const char* kFallParticleType = "foam";

// Particles of one fall class: the drop height in whole voxels plus one (splashes stop at 5).
using FallBatch = std::pair<std::uint32_t, render::NewParticles>;

struct WaterMesh {
  mesh::DefaultGeometry mesh;      // one vertex per surface vertex, two triangles per drawn column
  std::vector<FallBatch> particles;  // ascending fall class, one entry per class that a fall reached
};

// A surface vertex while the columns meeting at it are summed up.
struct alignas(16) WaterVertex {
  float sums[4] = {};  // of the columns' surface levels (in voxels), how many columns, alpha, foam
  float flow[2] = {};  // sum of the columns' flows (x, z)
  std::int32_t vx = 0;  // voxel corner
  std::int32_t vz = 0;
};

// What the surface needs of one column slot.
struct alignas(64) MeshColumn {
  float values[4];  // what the column adds to a vertex's sums: its surface level, 1, alpha, foam
  float flow[2];
  std::int32_t x, z;  // where it stands
  std::uint32_t vertex[4];  // the vertex of each corner, NO_VERTEX before it has one
  std::uint32_t shown;      // kVacant, kDryTop, kCeiling of water_mesh.cpp
};

// A surface vertex before its shading: where it stands (x, y, z, 0), its texture coordinates,
// colour and extra bytes, laid out as in the vertex it becomes.
struct alignas(16) PlacedVertex {
  float position[4];
  float uv[2];
  std::uint32_t color;
  std::uint32_t extra;
};

// The sums a vertex gathers over the triangles that use it, in the first three lanes of four:
// face normals and the tangent directions along u and along v.
struct alignas(16) Shading {
  float normal[4] = {};
  float t1[4] = {};
  float t2[4] = {};
};

// Working storage of one build, kept by the caller so that a frame allocates only its output.
struct MeshScratch {
  std::vector<MeshColumn> columns;  // per column slot
  std::vector<WaterVertex> vertices;
  std::vector<std::uint32_t> falls;  // indices of the edges that carry a fall
  std::vector<PlacedVertex> placed;  // per vertex
  std::vector<Shading> shading;      // per vertex
  std::vector<std::vector<render::ParticleInfo>> spare_particles;  // emptied lists of a refilled mesh
  std::array<std::uint32_t, 64> batch_of_class{};                  // index of a small fall class's batch
};

// Builds the surface from the columns, the edges' contact and fall flags of the last flow step,
// and that step's results (one surface and flow per column slot). Random draws come from the
// calling thread's generator.
WaterMesh build_water_mesh(const Water2::Columns& columns, std::span<const Edge> edges, const WaterUpdate& update,
                           MeshScratch& scratch);
// The same into `out`, whose vectors are refilled with their storage kept.
void build_water_mesh(const Water2::Columns& columns, std::span<const Edge> edges, const WaterUpdate& update,
                      MeshScratch& scratch, WaterMesh& out);

}  // namespace game::water2
