// game/update_loop/messages.hpp
// The two message types between the game thread and the plant worker, and the moss render
// record. The game sends Command values (the worker holds the only receiver); the worker answers
// with DrawData values (the game holds the only receiver). Messages are moved whole through the
// channels and never point into either side's state; the world and garden copies they carry
// belong to the receiver.
//
// Replies, in order, per command (the meshes of a species are ChunkedGeometry kind 2, PlantData,
// ChunkedGeometry kind 1, ChunkedGeometry kind 0):
//   start       NewSpecies per species, NewMossSpecies per moss species, MossData, the meshes of
//               every species in slot order, PickingData
//   Step        DeadLeaves, Bounds, MossData, the meshes of every species, PickingData, Done(new day)
//   AddSpecies  NewSpecies          AddMossSpecies  NewMossSpecies
//   PlantSeed   the meshes of that species, Done
//   PlantMoss   MossData, Done
//   Cut         the meshes of each species named, PickingData, Done
//   SetGarden, DebugCling, Quit: nothing   Save: SaveGarden   DebugLight: Done
// A refused command (an unknown species, a position that is not finite) changes nothing and is
// logged; it still ends with its Done (a refused PlantSeed sends Done alone, a refused PlantMoss
// MossData and Done, a refused Cut pair is skipped), so the game's wait for Done always ends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/array3.hpp"
#include "base/channel.hpp"
#include "base/types.hpp"
#include "game/fps_camera.hpp"
#include "game/plant_picking.hpp"
#include "game/terrain_data.hpp"
#include "libvirid/garden.hpp"
#include "libvirid/moss.hpp"
#include "libvirid/params.hpp"
#include "mesh/geometry.hpp"
#include "mesh/plant_mesh.hpp"

namespace game::update_loop {

using libvirid::plant::species::SpeciesIndex;

// The moss on one voxel cell: 16 bytes, one density byte per moss species slot 0..3.
struct MossCell {
  std::array<std::int32_t, 3> cell{};
  std::array<std::uint8_t, 4> density{};  // trunc(clamp(density × 255, 0, 255)); 0 without moss
};
static_assert(sizeof(MossCell) == 16 && alignof(MossCell) == 4);
static_assert(std::is_trivially_copyable_v<MossCell>);

// A command to the plant worker.
struct Command {
  // Draws the path of a point that creeps along the walls from `position` (debug lines only).
  struct DebugCling {
    terrain_data::TerrainData terrain;
    base::types::Vec3 position{0.0f};
  };
  // One simulated day on a copy of the world. `days_seen` is the number of new-day Done replies
  // the game had handled when it took the copy: when the worker has sent more, the copy's
  // moisture misses days and the worker carries its own latest moisture forward instead.
  struct Step {
    terrain_data::TerrainData terrain;
    std::uint64_t days_seen = 0;
  };
  struct AddSpecies {
    libvirid::params::Params params;
  };
  struct AddMossSpecies {
    libvirid::moss::Params params;
  };
  // Sows a seed of a plant species at a world position; it is planted at the next Step.
  struct PlantSeed {
    SpeciesIndex species;
    base::types::Vec3 position{0.0f};
  };
  // Plants moss of a moss species on the cell that holds `position`; `normal` is not used.
  struct PlantMoss {
    SpeciesIndex species;
    base::types::Vec3 position{0.0f};
    base::types::Vec3 normal{0.0f};
  };
  // Removes each named stem with everything that grows on it; stale keys are allowed.
  struct Cut {
    std::vector<std::pair<SpeciesIndex, libvirid::plant::stem::StemIndex>> stems;
  };
  // Replaces the worker's garden.
  struct SetGarden {
    libvirid::garden::Garden garden;
  };
  struct Save {};
  struct Quit {};
  // Renders the light the light world lets through from the camera into "light.png".
  struct DebugLight {
    terrain_data::TerrainData terrain;
    fps_camera::FpsCamera camera;
  };

  using Value = std::variant<DebugCling, Step, AddSpecies, AddMossSpecies, PlantSeed, PlantMoss, Cut, SetGarden, Save,
                             Quit, DebugLight>;
  Value value;

  template <typename T>
    requires std::is_constructible_v<Value, T&&>
  Command(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit by design, Command{Command::Save{}}
};

// A reply of the plant worker.
struct DrawData {
  // The leaves that fell in a step, one entry per species in slot order.
  struct DeadLeaves {
    std::vector<libvirid::garden::DeadLeaves> leaves;
  };
  // The garden box after a step, in cells.
  struct Bounds {
    base::types::IVec3 min{0};
    base::types::IVec3 size{0};
  };
  // One part kind of one species, split by chunk; each piece with its level-of-detail distance.
  struct ChunkedGeometry {
    mesh::ChunkMap<mesh::UploadableGeometry> geometry;
    SpeciesIndex species;
    std::uint8_t kind = 0;  // kFlowers, kStems or kLeaves
  };
  static constexpr std::uint8_t kFlowers = 0;
  static constexpr std::uint8_t kStems = 1;
  static constexpr std::uint8_t kLeaves = 2;
  struct PlantData {
    mesh::plant_mesh::GpuPlantData data;
  };
  struct MossData {
    std::vector<MossCell> cells;  // one per cell with moss, no defined order
  };
  struct PickingData {
    plant_picking::PickingData data;
  };
  struct NewSpecies {
    libvirid::params::Params params;
    SpeciesIndex species;
  };
  struct NewMossSpecies {
    libvirid::moss::Params params;
    SpeciesIndex species;
  };
  // The end of a command's replies. After a Step both options are present and `new_day` is set:
  // the corner moisture records and the moisture grid the game adopts as its own.
  struct Done {
    std::optional<std::vector<std::uint32_t>> vertex_moisture;
    std::optional<base::Array3<float>> moisture;
    bool new_day = false;
  };
  struct SaveGarden {
    libvirid::garden::Garden garden;
  };

  using Value = std::variant<DeadLeaves, Bounds, ChunkedGeometry, PlantData, MossData, PickingData, NewSpecies,
                             NewMossSpecies, Done, SaveGarden>;
  Value value;

  template <typename T>
    requires std::is_constructible_v<Value, T&&>
  DrawData(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit by design
};

using CommandSender = base::Sender<Command>;
using CommandReceiver = base::Receiver<Command>;
using DrawSender = base::Sender<DrawData>;
using DrawReceiver = base::Receiver<DrawData>;

}  // namespace game::update_loop
