// One game frame: every system of the game once, in a fixed order, on the game thread. Each line
// is one stage (game/frame_stages.hpp); the comments say why a stage sits where it does.
#include <chrono>

#include "game/frame_stages.hpp"
#include "game/game.hpp"
#include "game/objects/pipe_network.hpp"
#include "game/objects/shrinker_machine.hpp"
#include "game/spells/shrink.hpp"

namespace game {

namespace {

// The frame's saves go through the game's blocking save.
bool save_game(Game& game) { return game.save(); }

}  // namespace

void Game::frame(const player_input::PlayerInput& input) {
  using namespace frame_stages;
  const StageScope scope("Game::frame", "game::Game::frame");

  // Water first: its surface mesh, particles and moisture marks belong to this frame's render data.
  std::vector<render::MoistureUpdate> moisture = update_water(*this);
  // Keys and timers that act on the game as a whole. They do not ask the interface state, so a
  // key pressed while a view is open still acts.
  debug_light(*this, input);
  autosave(*this, std::chrono::steady_clock::now(), save_game);
  help(*this, input);
  toggle_hud(*this, input);
  save_key(*this, input, save_game);
  toggle_fly(*this, input);
  // The occupancy map and the support check see the objects as the last frame left them, before
  // any body moves.
  building_occupancy(*this);
  support(*this);
  // Bodies move, then movement sets the velocities the next physics step integrates.
  physics_step(*this);
  block_expansion(*this);
  player_movement(*this, input);
  loose_items(*this);
  // Cubes made this frame (by a spell or a shrinker) first move in the next frame.
  spells::shrink::update_shrinking(*this);
  objects::shrinker::update(*this);
  // After the bodies have moved, so the pickup and the view ray see this frame's positions.
  interaction(*this, input);
  // After the interface, so a pipe laid or an anchor aimed at this frame carries water at once.
  objects::pipes::update_water(*this);
  // After every system that edits voxels, so this frame's edits are meshed in this frame.
  chunk_updates(*this);
  debug_lines(*this);
  // The scene as the systems left it; the worker's new meshes and the despawns show next frame.
  std::vector<render::Group> groups = render_objects(*this);
  worker_intake(*this);
  // After the intake, so a Done that arrived this frame lets the next step go out at once.
  step_plants(*this, input);
  // Queued entities go last: this frame's scene still showed them.
  remove_queued(*this);
  send_frame_data(*this, std::move(groups), std::move(moisture));
}

}  // namespace game
