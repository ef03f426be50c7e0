// game/frame_stages.hpp
// The stages of one game frame (Game::frame in game/frame.cpp lists them in their fixed order):
// each stage is a function over the game, most of them wrapping one system. Every stage runs
// inside a StageScope named after it, which an observer of the game thread (a test's recorder,
// a profiler, the frame benchmark) can follow. Stages run on the game thread only.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "base/profiler.hpp"
#include "game/ecs.hpp"
#include "game/player_input.hpp"
#include "game/render.hpp"
#include "game/water2.hpp"
#include "game/water_mesh.hpp"

namespace game {

class Game;

namespace frame_stages {

// Follows the stages of the frames on its thread: enter and leave are called around each stage,
// with the stage's name, which the scope keeps (a string literal).
class StageObserver {
 public:
  virtual ~StageObserver() = default;
  virtual void enter(std::string_view stage) = 0;
  virtual void leave(std::string_view stage) = 0;
};

// Installs the observer of the calling thread's frames (null: none); returns the previous one.
StageObserver* set_stage_observer(StageObserver* observer);

// The profile name of a stage whose function opens its own profiler scope, for every caller.
inline constexpr char kTimesItself[] = "";

// Reports one stage to the thread's observer, if any, for the scope's lifetime, and times it as a
// profiler scope under `profile_name` (the stage's name when null; none for kTimesItself). Both
// are string literals.
class StageScope {
 public:
  explicit StageScope(const char* name, const char* profile_name = nullptr);
  ~StageScope();
  StageScope(const StageScope&) = delete;
  StageScope& operator=(const StageScope&) = delete;

 private:
  std::string_view name_;
  StageObserver* observer_;
  base::profiler::Scope profile_;
};

// Storage the frame keeps between frames so that its steps reuse their buffers.
struct FrameScratch {
  water2::WaterUpdate water;
  water2::MeshScratch water_mesh;
  std::vector<ecs::Entity> submerged_items;  // the loose items found in water this frame
};

// The autosave period: a save older than this is renewed.
inline constexpr std::chrono::seconds kAutosavePeriod{300};

// The water flow step with the frame counter as its clock, then the surface mesh (uploaded for
// the water entity) and the fall particles (replacing the game's water particles). Returns the
// flow step's moisture marks, in the order the step found them, as the renderer's records.
std::vector<render::MoistureUpdate> update_water(Game& game);

// With debug mode and F3 just pressed: asks the plant worker for a light image from the camera.
void debug_light(Game& game, const player_input::PlayerInput& input);

// Saves the game; false when the save failed.
using SaveGame = bool (*)(Game& game);

// When the last save is more than kAutosavePeriod older than `now` (a last save in the future
// counts as none passed): restarts the period and saves with `save` (which shows its outcome).
void autosave(Game& game, std::chrono::steady_clock::time_point now, SaveGame save);

// The help panel while H is held, otherwise the hint to it while the HUD is shown.
void help(Game& game, const player_input::PlayerInput& input);

// F5 saves the game.
void save_key(Game& game, const player_input::PlayerInput& input, SaveGame save);

// F2 hides or shows the HUD.
void toggle_hud(Game& game, const player_input::PlayerInput& input);

// With debug mode, F8 toggles free flight.
void toggle_fly(Game& game, const player_input::PlayerInput& input);

// Rebuilds the map of the cells placed objects occupy.
void building_occupancy(Game& game);

// Queues the placed objects whose carrying cell no longer carries them.
void support(Game& game);

// The physics step of every awake body.
void physics_step(Game& game);

// Moves the blocks in flight and sets those that arrive into the terrain.
void block_expansion(Game& game);

// Player movement with the game's view settings and the current interface state.
void player_movement(Game& game, const player_input::PlayerInput& input);

// The loose items: pickup delays, damping and lift in water.
void loose_items(Game& game);

// Player interaction: item pickup, then the current interface state's frame (the HUD or an open
// view), which may replace the state.
void interaction(Game& game, const player_input::PlayerInput& input);

// Re-meshes the terrain changed since the last frame and uploads the touched chunks.
void chunk_updates(Game& game);

// Uploads the debug lines and ages them.
void debug_lines(Game& game);

// The scene of the frame, grouped by material.
std::vector<render::Group> render_objects(const Game& game);

// Takes in the plant worker's results.
void worker_intake(Game& game);

// Hands the plant worker a step when its last request is done and either the run key is held or
// the player's energy is below zero; draws the simulation view in that frame.
void step_plants(Game& game, const player_input::PlayerInput& input);

// Removes the entities queued for removal, refunding and spilling what they hold.
void remove_queued(Game& game);

// Ends the frame: counts it, sends the frame's render data (the scene, the particles, the moisture
// marks, the water particles), then releases the own meshes of the entities removed this frame,
// and ages the terminal.
void send_frame_data(Game& game, std::vector<render::Group> groups, std::vector<render::MoistureUpdate> moisture);

namespace detail {

// Whether a save made at `last` is due for renewal at `now`.
bool autosave_due(std::chrono::steady_clock::time_point last, std::chrono::steady_clock::time_point now);

}  // namespace detail

}  // namespace frame_stages
}  // namespace game
