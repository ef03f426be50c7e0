// libvirid/moss.hpp
// The parameters of a moss species: its name, two colours, the light and humidity ranges in
// which it lives and whether it lives under water. Read from the moss files, kept by the game
// thread in the moss table and stored with every save; the plant worker gets copies.
// And the moss of one species in the garden: the state of every moss cell, a point of the voxel
// lattice. Part of the garden, changed only on the plant worker's thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/reflect.hpp"
#include "base/slot_store.hpp"
#include "base/types.hpp"
#include "libvirid/cell_map.hpp"

namespace libvirid::leaf_hash2 {
class CollisionWorld;
}
namespace libvirid::terrain {
struct Terrain;
}

namespace libvirid::moss {

// The light one moss cell received in a step.
struct CellLight {
  float max_intensity = 0.0f;
  float total = 0.0f;
};

struct Params {
  std::string name;
  std::array<std::uint8_t, 4> color_a{};  // four bytes, byte 0 first
  std::array<std::uint8_t, 4> color_b{};
  float min_light = 0;
  float max_light = 0;
  float min_humidity = 0;
  float max_humidity = 0;
  bool underwater = false;

  static constexpr std::string_view record_name = "Params";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("name", &Params::name),
                      field("color_a", &Params::color_a),
                      field("color_b", &Params::color_b),
                      field("min_light", &Params::min_light),
                      field("max_light", &Params::max_light),
                      field("min_humidity", &Params::min_humidity),
                      field("max_humidity", &Params::max_humidity),
                      field("underwater", &Params::underwater)};
  }
  bool operator==(const Params&) const = default;
};

// The moss species of a game under their SpeciesIndex (the slot number).
using MossTable = base::slot_store::SlotStore<Params>;

// The moss on one cell.
struct Moss {
  float density = 0.0f;        // amount of moss, 0 to 1; the cell goes when it is 0.05 or less
  float health = 1.0f;         // 1.0 when the cell is made; read by nothing
  float light = 0.0f;          // light received, smoothed over steps
  float max_intensity = 0.0f;  // peak intensity sampled in the latest step

  // A cell as planting makes it (and as planting again resets it).
  static constexpr Moss planted() { return {0.1f, 1.0f, 0.0f, 0.0f}; }

  static constexpr std::string_view record_name = "Moss";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("density", &Moss::density), field("health", &Moss::health), field("light", &Moss::light),
                      field("max_intensity", &Moss::max_intensity)};
  }
};

// The moss of one moss species: its parameters and its cells. A cell key k is the lattice point
// at k × 0.32; planting at a world position takes the voxel that holds it. The cells are visited
// in ascending cell order.
struct Species {
  Params params;
  cell_map::CellMap<Moss> chunks;

  Species() = default;
  // A species without moss.
  explicit Species(Params p) : params(std::move(p)) {}

  // Plants (or replants) the cell that holds `position`; a position whose cell does not convert
  // is fatal.
  void plant(const base::types::Vec3& position) { chunks[base::types::world_to_voxel(position)] = Moss::planted(); }

  // The keys of the occupied cells, in ascending cell order (the order of `chunks`).
  std::vector<base::types::IVec3> cell_keys() const;

  // The light of each listed cell, in list order: light_amount2 with ten sky samples at the
  // cell's lower corner (key × 0.32). Runs on the thread pool; item i draws from
  // base::random::Rng::for_item(seed, i).
  std::vector<CellLight> calculate_light(const leaf_hash2::CollisionWorld& world,
                                         std::span<const base::types::IVec3> cells, std::uint64_t seed) const;

  // The moss's daily light: every cell is sampled (as above, in cell order) and its `light`
  // moves a tenth of the way toward the sample's total; `max_intensity` takes the sample's.
  // Defined with the moss growth (moss_growth.cpp).
  void calculate_light(const leaf_hash2::CollisionWorld& world, std::uint64_t seed);

  // The moss's daily growth, in cell order: each cell's density moves 5 % of the way toward a
  // target set by its light, the humidity of its open and supporting voxels and the water of
  // its Air voxels; it spreads with chance equal to its density to a random face neighbour whose
  // block holds a support, or both a hard solid and an open voxel; the spreads are added after
  // the pass (earlier entries win) and cells at density 0.05 or below go. A cell whose block of
  // eight voxels is not wholly inside the terrain is left as it is, and no spread makes one.
  // Defined in moss_growth.cpp.
  void update(const terrain::Terrain& terrain);

  static constexpr std::string_view record_name = "Species";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("params", &Species::params), field("chunks", &Species::chunks)};
  }
};

}  // namespace libvirid::moss
