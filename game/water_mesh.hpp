// game/water_mesh.hpp
// The water surface mesh, rebuilt from the columns after every flow step: one quad on top of
// each column's water, with the corners of joined neighbours merged into one vertex so the
// surface is a single sheet, and foam particles where water falls over a lip into a lower
// column. Nothing is kept between frames except the working storage of MeshScratch.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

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

// Working storage of one build, kept by the caller so that a frame allocates only its output.
// Its layout belongs to game/water_mesh.cpp. A copy or a moved-from scratch starts empty.
struct MeshScratch {
  struct Storage;
  std::unique_ptr<Storage> storage;

  MeshScratch();
  ~MeshScratch();
  MeshScratch(const MeshScratch&);
  MeshScratch& operator=(const MeshScratch&);
  MeshScratch(MeshScratch&&) noexcept;
  MeshScratch& operator=(MeshScratch&&) noexcept;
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
