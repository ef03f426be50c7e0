// game/update_loop/worker.hpp
// The plant worker: the long-running task that owns the plant garden for the life of a game. It
// announces the garden, then serves the game's commands one at a time, strictly in arrival
// order, each with all its replies before the next (see messages.hpp for the reply orders).
//
// Threads: the worker runs on a thread of its own, started by start_update_loop; its nested
// parallel work (the light samples of the garden step, the meshing of the species) runs on the
// oneTBB pool, which the worker's thread joins while it waits, so a pool of any size, even one
// thread, makes progress and the worker never holds a pool thread hostage. It shares nothing
// with the game thread: all traffic goes through the two channels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "base/array3.hpp"
#include "game/update_loop/messages.hpp"
#include "game/update_loop/plant_draw.hpp"
#include "libvirid/day_stop.hpp"
#include "libvirid/terrain.hpp"

namespace game::update_loop {

// The running worker; destroying the handle waits for the worker to end (after Quit, or once
// every command sender is gone). stop() ends it sooner, amid a day.
class UpdateLoop {
 public:
  UpdateLoop() = default;
  explicit UpdateLoop(std::thread thread, std::shared_ptr<libvirid::garden::DayStop> stop = nullptr)
      : thread_(std::move(thread)), stop_(std::move(stop)) {}
  UpdateLoop(UpdateLoop&&) noexcept = default;
  UpdateLoop& operator=(UpdateLoop&& other) noexcept {
    join();
    thread_ = std::move(other.thread_);
    stop_ = std::move(other.stop_);
    return *this;
  }
  ~UpdateLoop() { join(); }

  // Asks the worker to end as soon as it can, on any thread: a day it is in is given up between
  // two of its phases (within a light sample's time), and no command after it is handled. The
  // garden goes with the worker; nothing half-done is sent. For the game that goes.
  void stop() {
    if (stop_) stop_->request();
  }
  // Whether stop() was asked (on any thread): the worker answers nothing more.
  bool stopping() const { return stop_ && stop_->requested(); }
  // The stop itself, for a thread that must stop the worker without reaching the game; none for
  // a worker started without one.
  const std::shared_ptr<libvirid::garden::DayStop>& day_stop() const { return stop_; }

  // Waits for the worker to end.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::shared_ptr<libvirid::garden::DayStop> stop_;  // shared with the worker
};

// Starts the worker with the game's garden and its channel ends and returns at once: it sends
// the start messages, then serves commands until Quit or a closed command channel. With `seed`
// the worker's thread generator starts from it, so that the same commands grow the same garden
// on every run (tests); without, it is seeded from the system.
[[nodiscard]] UpdateLoop start_update_loop(libvirid::garden::Garden garden, DrawSender sender, CommandReceiver receiver,
                                           std::optional<std::uint64_t> seed = std::nullopt);

// The worker's state and its handling of one command at a time; start_update_loop runs one on
// its thread. Tests and benchmarks drive it directly on their own thread.
class Worker {
 public:
  // `stop` ends the worker amid a day when requested (on any thread).
  Worker(libvirid::garden::Garden garden, DrawSender sender,
         std::shared_ptr<libvirid::garden::DayStop> stop = std::make_shared<libvirid::garden::DayStop>());

  // The start messages: NewSpecies, NewMossSpecies, MossData, the meshes, PickingData.
  void announce();

  // Handles one command with all its replies; false after Quit or once the stop is requested
  // (the worker must end). A Step stopped amid its day sends nothing more, not even Done; the
  // garden is then part-way through that day, and nothing of it is handed out again.
  bool handle(Command command);

  // Waits for commands and handles them until Quit, a closed command channel, a closed
  // draw-data channel or a requested stop.
  void serve(CommandReceiver& receiver);

  // Where the time of the latest Step went, in milliseconds.
  struct DayTimes {
    double water = 0.0;      // the water step and the wetting: the world copy made the day's terrain
    double diffusion = 0.0;  // the moisture spreading
    double garden = 0.0;     // the garden step: its light and its phases
    double meshing = 0.0;    // the draw data and the picking data
    double corners = 0.0;    // the corner moisture list and the grids kept for the next day
  };
  const DayTimes& day_times() const { return day_times_; }

  const libvirid::garden::Garden& garden() const { return garden_; }
  // Whether the game's receiver is gone.
  bool closed() const { return out_.closed; }

 private:
  void step(Command::Step& command);
  void plant_seed(const Command::PlantSeed& command);
  void plant_moss(const Command::PlantMoss& command);
  void cut(const Command::Cut& command);
  void send_picking_data();
  void done();

  libvirid::garden::Garden garden_;
  Outbox out_;
  std::shared_ptr<libvirid::garden::DayStop> stop_;
  // The moisture grid of the latest Done with a new day and how many such Done replies were
  // sent: a Step whose world copy was taken before the game saw them starts from this grid.
  std::uint64_t days_sent_ = 0;
  std::optional<base::Array3<float>> last_moisture_;
  // Working storage kept between steps: the diffusion's and the water grid of the day's terrain,
  // so that a day touches no fresh memory of the world's size.
  libvirid::terrain::DiffusionScratch diffusion_;
  base::Array3<float> water_;
  // The species' part models, read again only when their file changes.
  ModelCache models_;
  DayTimes day_times_;
};

namespace detail {

// The garden terrain of one Step from the world copy: one water flow step (time 0), the water
// wetting the moisture grid (`moisture`, in the cells' shape) in place and filling the water
// grid (`water`, whose storage is reused when it has that shape), then the cells of the copy
// and both grids moved into the terrain.
libvirid::terrain::Terrain step_terrain(terrain_data::TerrainData& world, base::Array3<float> moisture,
                                        base::Array3<float> water = {});

}  // namespace detail
}  // namespace game::update_loop
