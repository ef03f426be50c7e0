/*
 * Implements the frame stages as short functions over the game, most wrapping one system call
 * inside a StageScope that reports to the thread's observer and opens a profiler scope. The
 * observer is a thread-local pointer that set_stage_observer swaps and each scope reads when it is
 * made. Key stages read function keys by fixed index, several only in debug mode. Requests to the
 * plant worker go through one helper that stops the process when delivery fails. The last stage
 * advances the frame counters and hands the render data and due mesh releases to the renderer.
 */
#include "game/frame_stages.hpp"

#include <cstring>
#include <utility>

#include "base/debug_draw.hpp"
#include "base/log.hpp"
#include "game/game.hpp"
#include "game/items/block/block.hpp"
#include "game/physics.hpp"
#include "game/player_record.hpp"
#include "game/strings.hpp"
#include "game/system/building_occupancy.hpp"
#include "game/system/chunked_update.hpp"
#include "game/system/debug_draw.hpp"
#include "game/items/item.hpp"
#include "game/system/player/interaction.hpp"
#include "game/system/player/movement.hpp"
#include "game/system/support.hpp"

namespace game::frame_stages {

namespace {

// One per thread, so an observer installed on one thread never sees another thread's frames.
thread_local StageObserver* t_observer = nullptr;

// The function keys the frame reads, by index into PlayerInput::function_keys.
constexpr std::size_t kF2 = 1, kF3 = 2, kF5 = 4, kF8 = 7;

// Stops the process when the worker does not take the command, so no stage needs to handle an
// undelivered request.
void send_to_worker(Game& game, update_loop::Command command) {
  if (!game.ask_worker(std::move(command))) base::fatal("the plant worker is gone: command not delivered");
}

}  // namespace

// The returned previous observer lets a caller restore it after a test or benchmark.
StageObserver* set_stage_observer(StageObserver* observer) { return std::exchange(t_observer, observer); }

// Profile name: null means the stage name, an empty string such as kTimesItself means null is
// passed to the profiler scope, and anything else is used as given.
StageScope::StageScope(const char* name, const char* profile_name)
    : name_(name),
      observer_(t_observer),
      profile_(profile_name == nullptr ? name : *profile_name == '\0' ? nullptr : profile_name) {
  if (observer_ != nullptr) observer_->enter(name_);
}

StageScope::~StageScope() {
  if (observer_ != nullptr) observer_->leave(name_);
}

namespace detail {

// The check is strict: with last at 0 s, now at 300 s is not due and 301 s is. The now > last test
// also rejects a last save in the future.
bool autosave_due(std::chrono::steady_clock::time_point last, std::chrono::steady_clock::time_point now) {
  return now > last && now - last > kAutosavePeriod;
}

}  // namespace detail

std::vector<render::MoistureUpdate> update_water(Game& game) {
  const StageScope scope("update_water");
  FrameScratch& scratch = game.frame_scratch;
  water2::Water2& water = game.terrain_data.water2;
  // The frame counter serves as the water clock, and the scratch buffers are reused from frame to
  // frame.
  water.update(static_cast<float>(game.current_frame), scratch.water);
  water2::WaterMesh surface = water.update_mesh(scratch.water, scratch.water_mesh);
  render::send(game.render_tx, {render::RenderCommand::UploadMesh{std::move(surface.mesh),
                                                                  render::MeshTarget::by_entity(game.cache.water_entity)}});
  game.water_particles = std::move(surface.particles);

  // The marks go to the renderer byte for byte, as the GPU reads the packed value.
  std::vector<render::MoistureUpdate> moisture(scratch.water.moisture_marks.size());
  static_assert(sizeof(render::MoistureUpdate) == sizeof(std::uint32_t));
  // Skipped when there are no marks, since an empty vector's data() may be null.
  if (!moisture.empty())
    std::memcpy(moisture.data(), scratch.water.moisture_marks.data(), moisture.size() * sizeof(std::uint32_t));
  return moisture;
}

void debug_light(Game& game, const player_input::PlayerInput& input) {
  const StageScope scope("debug_light");
  if (!game.debug_mode || !input.function_keys[kF3]) return;
  // A copy of the player, so the camera sent to the worker is this frame's value.
  const components::Player player = get_player(game.world, game.cache.player);
  send_to_worker(game, update_loop::Command::DebugLight{game.terrain_data, player.camera});
}

void autosave(Game& game, std::chrono::steady_clock::time_point now, SaveGame save) {
  const StageScope scope("autosave");
  if (!detail::autosave_due(game.last_save, now)) return;
  // The period restarts before saving, so a failed save is retried only after another full period,
  // not every frame.
  game.last_save = now;
  (void)save(game);
}

void help(Game& game, const player_input::PlayerInput& input) {
  const StageScope scope("help");
  constexpr auto kEffect = tui::TextEffect::Scramble;
  constexpr auto kLifetime = tui::Lifetime::random(20);
  // While the help key is held the panel replaces the hint, whatever the HUD state.
  if (input.show_help) {
    game.terminal.add_panel(26, 1, 100, 20, "Help");
    game.terminal.add_text(98, 3, strings::get({"help"}), kEffect, 0.1f, kLifetime);
    game.terminal.add_text(26, 3, strings::get({"tutorial"}), kEffect, 0.1f, kLifetime);
  } else if (game.ui_visible) {
    game.terminal.add_text(102, 1, strings::get({"help_h"}), kEffect, 0.1f, kLifetime);
  }
}

void toggle_hud(Game& game, const player_input::PlayerInput& input) {
  const StageScope scope("toggle_hud");
  if (!input.function_keys[kF2]) return;
  // The notice is shown only when hiding, as ui_visible is read before it flips.
  if (game.ui_visible)
    game.terminal.add_text(0, 1, "UI hidden. Press F2 to show again", tui::TextEffect::Instant, 0.0f,
                           tui::Lifetime::random(120));
  game.ui_visible = !game.ui_visible;
}

void save_key(Game& game, const player_input::PlayerInput& input, SaveGame save) {
  const StageScope scope("save_key");
  if (input.function_keys[kF5]) (void)save(game);
}

void toggle_fly(Game& game, const player_input::PlayerInput& input) {
  const StageScope scope("toggle_fly");
  if (!game.debug_mode || !input.function_keys[kF8]) return;
  game.fly = !game.fly;
  base::log::get("game").debug("Toggling fly:{}", game.fly);
}

void physics_step(Game& game) {
  // The stage name used for the observer and the profile name used for timing differ here.
  const StageScope scope("update_physics", "game::physics::update_physics");
  physics::update_physics(game.world, game.terrain_data);
}

void building_occupancy(Game& game) {
  const StageScope scope("building_occupancy", "game::system::building_occupancy::update");
  system::building_occupancy::update(game);
}

void support(Game& game) {
  const StageScope scope("support", "game::system::support::update");
  system::support::update(game);
}

void block_expansion(Game& game) {
  const StageScope scope("update_expanding", "game::items::block::update_expanding");
  items::block::update_expanding(game);
}

void player_movement(Game& game, const player_input::PlayerInput& input) {
  const StageScope scope("player_movement", "game::system::player::movement::update");
  const system::player::movement::MovementContext context{
      .fov = game.fov,
      .fly = game.fly,
      .menu = game.ui_state != nullptr && game.ui_state->is_menu(),
      .time = static_cast<float>(game.current_frame),
  };
  system::player::movement::update(game.world, game.cache.player, game.terrain_data, context, input);
}

void loose_items(Game& game) {
  const StageScope scope("loose_items", "game::items::update");
  items::update(game);
}

void interaction(Game& game, const player_input::PlayerInput& input) {
  const StageScope scope("interaction", "game::system::player::interaction::update");
  system::player::interaction::update(game, input);
}

void chunk_updates(Game& game) {
  const StageScope scope("chunk_updates", "game::system::chunked_update::update");
  system::chunked_update::update(game.update_registry, game.cache.terrain, game.terrain_data.material, game.world,
                                 game.render_tx);
}

void debug_lines(Game& game) {
  const StageScope scope("debug_lines", "game::system::debug_draw::update");
  system::debug_draw::update(base::debug_draw::DEBUG_DRAW, game.cache.debug_draw_entity, game.render_tx);
}

std::vector<render::Group> render_objects(const Game& game) {
  const StageScope scope("render_objects", "game::render::get_render_objects");
  return render::get_render_objects(game.world, game.resources.materials);
}

void worker_intake(Game& game) {
  // handle_data_rx opens its own profiler scope, so this scope only reports to the observer.
  const StageScope scope("handle_data_rx", kTimesItself);
  game.handle_data_rx();
}

void step_plants(Game& game, const player_input::PlayerInput& input) {
  const StageScope scope("step_plants");
  if (!game.worker_ready) return;
  // Written as !(energy < 0), so an energy of -0.5 with the run key up still sends a step, while 0
  // or more needs the key.
  if (!input.run_simulation && !(get_player(game.world, game.cache.player).energy < 0.0f)) return;
  send_to_worker(game, update_loop::Command::Step{game.terrain_data, game.days_seen});
  system::debug_draw::update_simulation(base::debug_draw::DEBUG_DRAW, game.cache.debug_bars_entity, game.render_tx);
}

void remove_queued(Game& game) {
  const StageScope scope("despawn_queue", "game::Game::flush_despawn_queue");
  game.flush_despawn_queue();
}

void send_frame_data(Game& game, std::vector<render::Group> groups, std::vector<render::MoistureUpdate> moisture) {
  const StageScope scope("send_frame_data");
  // Counted before time is read, so the render state of the frame whose water used counter 10
  // carries frame 11.
  ++game.current_frame;
  ++game.current_day_frame;
  const components::Player player = get_player(game.world, game.cache.player);
  const float time = static_cast<float>(game.current_frame);
  render::State state{
      .groups = std::move(groups),
      .text = game.terminal.to_renderable_characters(),
      .camera = player.camera,
      .water_level = game.terrain_data.water2.water_level_at_position(player.camera.origin, time),
      .frame = time,
  };
  render::send(game.render_tx, {render::RenderCommand::FrameData{
                                   .state = std::move(state),
                                   .particles = std::exchange(game.particles, {}),
                                   .moisture_updates = std::move(moisture),
                                   .water_particles = std::exchange(game.water_particles, {}),
                               }});
  // The entities removed in the previous frame: this frame's data no longer shows them.
  for (const ecs::Entity e : game.mesh_releases_due)
    render::send(game.render_tx, {render::RenderCommand::ReleaseMesh{render::MeshTarget::by_entity(e)}});
  // Clearing before the swap hands mesh_releases an empty vector that keeps its capacity, while
  // whatever mesh_releases held becomes the set released after the next frame's data.
  game.mesh_releases_due.clear();
  std::swap(game.mesh_releases_due, game.mesh_releases);
  // Aged after to_renderable_characters, so text that expires now was still shown this frame.
  game.terminal.update();
}

}  // namespace game::frame_stages
