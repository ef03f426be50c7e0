// The smallest game frame: takes in the worker's data, asks for a plant step while the run key is
// held and the worker is ready, removes the queued entities and sends the frame's render data.
// The full frame with its systems replaces this file.
#include <utility>

#include "game/components.hpp"
#include "game/game.hpp"

namespace game {

void Game::frame(const player_input::PlayerInput& input) {
  handle_data_rx();
  if (worker_ready && input.run_simulation) {
    worker_ready = false;
    if (!update_tx.send(update_loop::Command{update_loop::Command::Step{terrain_data, days_seen}}))
      base::fatal_unexpected("the plant worker is gone");
  }
  flush_despawn_queue();

  render::State state;
  if (const auto* player = world.get<components::Player>(cache.player)) state.camera = player->camera;
  state.camera.fov = fov;
  state.frame = static_cast<float>(current_frame);
  render::RenderCommand::FrameData data;
  data.state = std::move(state);
  data.particles = std::exchange(particles, {});
  data.water_particles = std::exchange(water_particles, {});
  render::send(render_tx, render::RenderCommand{std::move(data)});
  ++current_frame;
  ++current_day_frame;
}

}  // namespace game
