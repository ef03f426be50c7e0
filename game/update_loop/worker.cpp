/*
 * Runs the plant simulation on its own thread. start_update_loop starts a thread that seeds the
 * thread generator if a seed is given, builds a Worker around the garden, sends the opening
 * replies with announce, and then serves commands. Serving ends on Quit, a closed command channel,
 * a closed draw channel or a stop request. handle passes each command to step, plant_seed,
 * plant_moss or cut, or handles it inline, and every reply goes out through the Outbox in the
 * documented order. Between steps the worker keeps the last moisture grid, the water grid and the
 * count of days sent, which step uses to repair stale world copies.
 */
#include "game/update_loop/worker.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/profiler.hpp"
#include "base/random.hpp"
#include "base/thread_name.hpp"
#include "game/update_loop/debug_requests.hpp"

namespace game::update_loop {
namespace {

spdlog::logger& logger() { return base::log::get("game::update_loop"); }

bool finite(const base::types::Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Drops the organs of `list` whose parent stem is gone, keeping the order of the rest.
template <typename List>
void drop_orphans(List& list, const libvirid::plant::species::Species& species) {
  // Runs after a recursive stem removal, so organs on any removed descendant stem go as well.
  std::erase_if(list, [&](const auto& organ) { return !species.stems.contains(organ.parent); });
}

// Why moss cannot grow in `cell` of a world of `world` voxels, or none. The player plants moss on
// the voxel of a block face, which lies in the world or the layer of cells around it, and moss
// spreads only inside the terrain: a saved moss species holds no cell beyond that layer.
std::optional<std::string> outside_moss_cells(const base::types::IVec3& cell, const base::types::IVec3& world) {
  // Accepted cells run from -1 to world[a] inclusive on each axis: a world 64 cells wide along x
  // takes x from -1 to 64. The first axis out of range is the one reported.
  for (int a = 0; a < 3; ++a)
    if (cell[a] < -1 || cell[a] > world[a])
      return fmt::format("lies in the cell ({}, {}, {}), outside the world and its border (cells -1 to {} along {})",
                         cell.x, cell.y, cell.z, world[a], "xyz"[a]);
  return std::nullopt;
}

}  // namespace

namespace detail {

// Checks the moisture grid against the material grid, then hands the moisture, the material and
// the previous day's water to the new terrain. The material is moved out, so `world` is spent
// afterwards.
libvirid::terrain::Terrain step_terrain(terrain_data::TerrainData& world, base::Array3<float> moisture,
                                        base::Array3<float> water) {
  base::check(moisture.shape() == world.material.shape(), "the world copy's moisture grid differs from its cells");
  (void)world.water2.update(0.0f);
  world.water2.voxelize(moisture, world.material, water);
  return libvirid::garden::Garden::create_terrain(std::move(world.material), std::move(moisture), std::move(water));
}

}  // namespace detail

Worker::Worker(libvirid::garden::Garden garden, DrawSender sender, std::shared_ptr<libvirid::garden::DayStop> stop)
    : garden_(std::move(garden)), out_{std::move(sender)}, stop_(std::move(stop)) {}

// Sends the start replies: the species and moss species announcements, the moss and meshes through
// update_meshes, then the picking data. No Done follows.
void Worker::announce() {
  garden_.species.for_each([&](std::uint64_t i, const libvirid::plant::species::Species& s) {
    out_.send(DrawData::NewSpecies{s.params, SpeciesIndex{i}});
  });
  garden_.moss_species.for_each([&](std::uint64_t i, const libvirid::moss::Species& s) {
    out_.send(DrawData::NewMossSpecies{s.params, SpeciesIndex{i}});
  });
  update_meshes(garden_, out_, models_);
  send_picking_data();
}

void Worker::send_picking_data() {
  out_.send(DrawData::PickingData{plant_picking::PickingData::generate_picking_data(garden_)});
}

void Worker::done() { out_.send(DrawData::Done{}); }

// The stop flag is checked both before and after the command, so a stop raised during a long step
// ends the loop. Returning false ends serve; Quit returns false from the visitor itself.
bool Worker::handle(Command command) {
  if (stop_->requested()) return false;
  const bool go_on = std::visit(
      [&](auto& c) -> bool {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Command::Step>) {
          step(c);
        } else if constexpr (std::is_same_v<C, Command::AddSpecies>) {
          const std::uint64_t i = garden_.species.put(libvirid::plant::species::Species(c.params));
          out_.send(DrawData::NewSpecies{std::move(c.params), SpeciesIndex{i}});
        } else if constexpr (std::is_same_v<C, Command::AddMossSpecies>) {
          const std::uint64_t i = garden_.moss_species.put(libvirid::moss::Species(c.params));
          out_.send(DrawData::NewMossSpecies{std::move(c.params), SpeciesIndex{i}});
        } else if constexpr (std::is_same_v<C, Command::PlantSeed>) {
          plant_seed(c);
        } else if constexpr (std::is_same_v<C, Command::PlantMoss>) {
          plant_moss(c);
        } else if constexpr (std::is_same_v<C, Command::Cut>) {
          cut(c);
        } else if constexpr (std::is_same_v<C, Command::SetGarden>) {
          garden_ = std::move(c.garden);
        } else if constexpr (std::is_same_v<C, Command::Save>) {
          out_.send(DrawData::SaveGarden{garden_});
        } else if constexpr (std::is_same_v<C, Command::Quit>) {
          return false;
        } else if constexpr (std::is_same_v<C, Command::DebugCling>) {
          debug_cling(c.terrain, c.position);
        } else if constexpr (std::is_same_v<C, Command::DebugLight>) {
          debug_light(garden_, c.terrain, c.camera, kLightImageFile);
          done();
        }
        return true;
      },
      command.value);
  return go_on && !stop_->requested();
}

// A closed outbox also ends the loop, because the game's receiver is gone.
void Worker::serve(CommandReceiver& receiver) {
  while (!out_.closed) {
    auto command = receiver.recv();
    if (!command) return;  // every sender gone: as Quit
    if (!handle(std::move(*command))) return;
  }
}

void Worker::step(Command::Step& command) {
  PROFILE_SCOPE("plant timestep");
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  const auto t0 = Clock::now();
  // A copy taken before the game saw our latest day lacks that day's moisture: start from ours
  // (copied into the copy's grid, whose storage is the day's from here on).
  base::Array3<float> moisture = std::move(command.terrain.moisture);
  // Example: after five new-day Done replies (days_sent_ is 5), a copy taken when the game had
  // handled four uses the worker's own grid. A grid of a different shape leaves the copy's grid in
  // place.
  if (command.days_seen < days_sent_ && last_moisture_ && last_moisture_->shape() == moisture.shape())
    moisture = *last_moisture_;
  libvirid::terrain::Terrain terrain = detail::step_terrain(command.terrain, std::move(moisture), std::move(water_));
  const auto t1 = Clock::now();
  terrain.diffuse_water(diffusion_);
  const auto t2 = Clock::now();

  // A stop during the day returns nothing: no further replies and no Done are sent, and days_sent_
  // is unchanged.
  std::optional<std::vector<libvirid::garden::DeadLeaves>> fallen = garden_.step(terrain, *stop_);
  if (!fallen) return;  // stopped: the worker ends with this half day
  out_.send(DrawData::DeadLeaves{std::move(*fallen)});
  const auto t3 = Clock::now();
  out_.send(DrawData::Bounds{garden_.bounds_min, garden_.bounds_max - garden_.bounds_min});
  update_meshes(garden_, out_, models_);
  send_picking_data();
  const auto t4 = Clock::now();

  // Read before terrain.moisture is moved into the Done below.
  std::vector<std::uint32_t> vertex_moisture = terrain.vertex_moisture();
  last_moisture_ = terrain.moisture;  // into the storage of the day before
  water_ = std::move(terrain.water);
  // Counted before the Done goes out, so the game's count reaches days_sent_ once it handles this
  // reply.
  ++days_sent_;
  const auto t5 = Clock::now();
  // The five times cover building the terrain, diffusing water, the garden step with its dead
  // leaves, the bounds, meshes and picking, and the moisture bookkeeping.
  day_times_ = DayTimes{ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4), ms(t4, t5)};
  out_.send(DrawData::Done{std::move(vertex_moisture), std::move(terrain.moisture), true});
}

// An accepted seed only joins new_plants, yet the species' meshes are still sent now. Done follows
// in every case.
void Worker::plant_seed(const Command::PlantSeed& command) {
  if (!garden_.species.contains(command.species.value)) {
    logger().error("Refused to sow: no plant species {}", command.species.value);
  } else if (!finite(command.position)) {
    logger().error("Refused to sow species {}: the position ({}, {}, {}) is not finite", command.species.value,
                   command.position.x, command.position.y, command.position.z);
  } else if (auto outside = libvirid::garden::ReachBox(garden_.size).outside(command.position)) {
    // A save holds no seed or organ outside the world's reach: sown there, it could never be saved.
    logger().error("Refused to sow species {}: {}", command.species.value, *outside);
  } else {
    garden_.new_plants.emplace_back(command.species, command.position);
    update_mesh(garden_, command.species.value, out_, models_);
  }
  done();
}

void Worker::plant_moss(const Command::PlantMoss& command) {
  logger().debug("Adding moss");
  libvirid::moss::Species* species = garden_.moss_species.get(command.species.value);
  // A position whose voxel has a coordinate fault along any axis is refused, but only reported
  // after the species check.
  bool fits = true;
  for (int a = 0; a < 3; ++a)
    fits = fits && base::types::coordinate_fault(std::floor(command.position[a] * base::types::kVoxelsPerUnit)) ==
                       base::types::CoordinateFault::None;
  if (species == nullptr) {
    logger().error("Refused to plant moss: no moss species {}", command.species.value);
  } else if (!fits) {
    logger().error("Refused to plant moss: the position ({}, {}, {}) has no voxel", command.position.x,
                   command.position.y, command.position.z);
  } else if (auto outside = outside_moss_cells(base::types::world_to_voxel(command.position), garden_.size)) {
    logger().error("Refused to plant moss: the position ({}, {}, {}) {}", command.position.x, command.position.y,
                   command.position.z, *outside);
  } else {
    species->plant(command.position);
  }
  update_moss_data(garden_, out_);
  done();
}

// The set sends each species' meshes once, in ascending slot order, however often that species is
// named. A stem key that is no longer present changes nothing but still resends its species. An
// unknown species is skipped and never enters the set.
void Worker::cut(const Command::Cut& command) {
  std::set<std::uint64_t> touched;
  for (const auto& [index, stem] : command.stems) {
    libvirid::plant::species::Species* species = garden_.species.get(index.value);
    if (species == nullptr) {
      logger().error("Refused to cut: no plant species {}", index.value);
      continue;
    }
    if (species->stems.contains(stem)) {
      species->stems.remove_recursive(stem);
      drop_orphans(species->leaves, *species);
      drop_orphans(species->buds, *species);
      drop_orphans(species->flowers, *species);
    }
    touched.insert(index.value);
  }
  for (const std::uint64_t i : touched) update_mesh(garden_, i, out_, models_);
  send_picking_data();
  done();
}

UpdateLoop start_update_loop(libvirid::garden::Garden garden, DrawSender sender, CommandReceiver receiver,
                             std::optional<std::uint64_t> seed) {
  // The stop flag is shared between the returned UpdateLoop and the worker.
  auto stop = std::make_shared<libvirid::garden::DayStop>();
  return UpdateLoop(std::thread([garden = std::move(garden), sender = std::move(sender), receiver = std::move(receiver),
                                 stop, seed]() mutable {
                      base::thread_name::set("plant worker");
                      // Seeding before the Worker is built makes the seeds that update_meshes
                      // draws from the thread generator follow from `seed`.
                      if (seed) base::random::seed_thread(*seed);
                      Worker worker(std::move(garden), std::move(sender), std::move(stop));
                      worker.announce();
                      worker.serve(receiver);
                      // The garden, the sender and the receiver go with the worker and this closure.
                    }),
                    stop);
}

}  // namespace game::update_loop
