// libvirid/garden.hpp
// The whole state of the plant simulation: the plants of every plant species, the moss of every
// moss species, the two spatial hashes that keep roots and rhizome nodes apart, the step
// counter, the seeds waiting to be planted and the box the plants occupy. One per game: built
// with a new game or read from a save, then owned by the plant worker, its only user; the game
// thread gets whole copies to save and may send a replacement.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/array3.hpp"
#include "base/cbor_checked.hpp"
#include "base/reflect.hpp"
#include "base/slot_store.hpp"
#include "base/terrain_cell.hpp"
#include "base/types.hpp"
#include "libvirid/day_stop.hpp"
#include "libvirid/moss.hpp"
#include "libvirid/params.hpp"
#include "libvirid/plant/species.hpp"
#include "libvirid/spatial_hash.hpp"

namespace libvirid::terrain {
struct Terrain;
}

namespace libvirid::garden {

using plant::species::SpeciesIndex;

// The leaves one species dropped in one garden step, in leaf-list order: the step's result,
// handed to the game, which lays them on the ground. Never stored.
struct DeadLeaves {
  struct Leaf {
    std::uint64_t mesh_index = 0;  // the leaf variation; always 0
    base::types::Vec3 position{0.0f};
  };
  SpeciesIndex species;
  std::vector<Leaf> leaves;
};

// The rhizome nodes of every species, by (species, rhizome key).
using RhizomeHash = spatial_hash::SpatialHash<std::pair<SpeciesIndex, plant::rhizome::RhizomeIndex>>;
// The roots of every species, by (species, root key).
using RootHash = spatial_hash::SpatialHash<std::pair<SpeciesIndex, plant::root::RootIndex>>;

// How far organs and the garden box may reach beyond the world's box, in voxels on every side:
// the light world covers the garden box, so the box stays within the world and this margin.
inline constexpr std::int32_t kReachMargin = 256;

// The largest size a stored number of a saved organ or entity may have: well above every value
// play produces (angles summed along a stem, light and energy totals), far below where products
// overflow.
inline constexpr double kMaxStoredMagnitude = 1e7;

// The last day the step counter may stand at in a save: the days stamped on organs and fallen
// leaves are the counter's low 32 bits, so from 2^32 on every age would wrap. This leaves 2^31
// days of play before that.
inline constexpr std::uint64_t kMaxStoredDay = std::uint64_t{1} << 31;

// Where saved organs and entities may lie: the box of a world of `world` voxels widened by
// kReachMargin voxels on every side, in world units.
struct ReachBox {
  base::types::Vec3 lo{0.0f}, hi{0.0f};

  explicit ReachBox(const base::types::IVec3& world);
  // Why `p` lies outside the box ("(x, y, z) lies outside the world's reach (lo to hi along x)"),
  // or none.
  std::optional<std::string> outside(const base::types::Vec3& p) const;
  // `p` moved onto the nearest point of the box shrunk by `inset` units on every side; a point
  // that lies there already is returned unchanged, bit for bit.
  base::types::Vec3 kept_inside(const base::types::Vec3& p, float inset) const;
};

// `v` kept within ±kMaxStoredMagnitude, a NaN taken as 0: for the sums growth adds to day after
// day whose terms no species value bounds (the progress of a bud, a root tip or a rhizome tip).
// A value inside the bounds is returned unchanged.
inline float kept_stored(float v) {
  constexpr auto most = static_cast<float>(kMaxStoredMagnitude);
  return std::isnan(v) ? 0.0f : std::fmin(std::fmax(v, -most), most);
}

struct Garden {
  base::slot_store::SlotStore<plant::species::Species> species;  // slot = the species' index
  base::slot_store::SlotStore<moss::Species> moss_species;       // slot = the moss species' index
  std::uint64_t next_id = 0;                      // kept and stored unchanged
  base::types::IVec3 size{0};                     // the world's size in voxels at creation
  std::vector<std::uint32_t> start_ids;           // kept and stored unchanged
  std::uint64_t timestep = 0;                     // steps taken; the current day of a step
  std::uint64_t node_count = 0;                   // kept and stored unchanged
  std::vector<std::pair<SpeciesIndex, base::types::Vec3>> new_plants;  // seeds sown since the last step
  base::types::IVec3 bounds_min{0};               // the garden box in voxels; it never shrinks
  base::types::IVec3 bounds_max{0};
  RhizomeHash rhizome_hash;
  RootHash root_hash;

  Garden() = default;

  // The garden of a new game: a species record without plants for every species of the table
  // and a moss record without moss for every moss species, each at its table index; `world` is
  // the terrain's size in voxels (x, y, z), which also gives the first garden box.
  static Garden create(const params::SpeciesTable& species, const moss::MossTable& moss,
                       const std::array<std::size_t, 3>& world);

  // Drops the spatial-hash nodes whose organ is gone, rhizome nodes first: a node stays while
  // its species is held and its key is live in that species' forest. A node whose species the
  // garden does not hold is a broken invariant and fatal.
  void purge_spatial_hashes();

  // The garden's terrain for one worker request: takes the three grids over, without copying,
  // into a new terrain. Reads and changes no garden state; the worker's step and both debug
  // requests build their terrain here, so every construction is timed under this scope with
  // the terrain's own inside it. The grids are expected to share one shape. Defined in
  // terrain.cpp, beside the terrain.
  static terrain::Terrain create_terrain(base::Array3<base::terrain_cell::TerrainCell> cells,
                                         base::Array3<float> moisture, base::Array3<float> water);

  // Advances the whole simulation by one day: plants the waiting seeds, grows the bounds,
  // builds the light world, runs every species' phases and then the garden-wide ones. Returns
  // one entry per held species, in slot order, with the leaves that fell. (Named `step`: the
  // day counter already holds the name `timestep`.)
  std::vector<DeadLeaves> step(const terrain::Terrain& terrain);
  // The same day, given up when `stop` is requested before or while it runs (checked between
  // its phases and between the items of its light passes): then nothing is returned and the
  // garden is left part-way through the day, fit only to be dropped. A day that is not stopped
  // is exactly the day above.
  std::optional<std::vector<DeadLeaves>> step(const terrain::Terrain& terrain, DayStop& stop);

  // Widens the bounds to the stems of every species plus a margin of four voxels and to the
  // cells 0..size; they never shrink, and never reach more than kReachMargin voxels beyond the
  // cells.
  void update_bounds(std::uint32_t size_x, std::uint32_t size_y, std::uint32_t size_z);

  static constexpr std::string_view record_name = "Garden";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("species", &Garden::species),       field("moss_species", &Garden::moss_species),
                      field("next_id", &Garden::next_id),       field("size", &Garden::size),
                      field("start_ids", &Garden::start_ids),   field("timestep", &Garden::timestep),
                      field("node_count", &Garden::node_count), field("new_plants", &Garden::new_plants),
                      field("bounds_min", &Garden::bounds_min), field("bounds_max", &Garden::bounds_max),
                      field("rhizome_hash", &Garden::rhizome_hash), field("root_hash", &Garden::root_hash)};
  }

  // Why a garden read from a save cannot be used, or none: every species index of the seeds and
  // of the spatial-hash nodes names a species the garden holds. (Species records and forests
  // check themselves; hash nodes whose key went stale are legal and go at the next purge.)
  std::optional<std::string> check_stored() const;

  // Why a garden read from a save cannot be grown in a world of `world` voxels, or none: its
  // `size` is the world's; `timestep` is at most kMaxStoredDay and no organ was made after it;
  // each moss species holds at most one cell per voxel of the world and its border, each
  // spatial hash at most the cells and entries its grown roots or rhizome nodes can touch; every
  // float of every organ, seed, moss cell and spatial-hash node is finite and below 1e7;
  // positions and cells lie within the world's box widened by kReachMargin voxels; stem lengths
  // and radii are within that box's extent; rotors and directions are unit values. The number
  // of plants, organs and seeds is not bounded: sowing has no limit, per voxel or per world.
  // Defined in garden_values.cpp.
  std::optional<std::string> check_values(const base::types::IVec3& world) const;
  // Brings a checked garden's box within the cells 0..size widened by kReachMargin voxels.
  void clamp_bounds();

 private:
  // One day into `result`, cut short where a phase ends once `stop` (if any) is requested.
  void day(const terrain::Terrain& terrain, const DayStop* stop, std::vector<DeadLeaves>& result);
};

}  // namespace libvirid::garden
