/*
 * Runs the game on its own thread. GameThread owns the sending end of a command channel and a
 * thread that calls run, which takes commands until Quit or until every sender is gone. Commands
 * that start a game (new, from vox, test, load) build a complete Game first and only then swap it
 * in; a failed build is logged and the running game stays. Frame and Idle commands drive the
 * running game, or Frame sends an empty frame to the renderer when there is none. A shared Signals
 * object lets the owner skip queued frames and reach the running game's day-stop handle.
 */
#include "game/thread.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/thread_name.hpp"
#include "game/game.hpp"
#include "game/lua_tests.hpp"
#include "game/system/chunked_update.hpp"
#include "game/thread_internal.hpp"
#include "terrain_gen/generate.hpp"

namespace game::thread {

namespace {

spdlog::logger& log() { return base::log::get("game::thread"); }

// Used wherever there is no game to draw: on Frame without a game, and right after the game is
// dropped.
void send_empty_frame(const render::RenderSender& render_tx) {
  render::send(render_tx, render::RenderCommand{render::RenderCommand::FrameData{}});
}

using Started = std::expected<std::unique_ptr<Game>, std::string>;

using detail::GameHooks;

// The game of `parts`, keeping the terrain's room for its builds, or why its terrain does not fit.
Started start(NewGameParts parts, const render::RenderSender& render_tx, std::string name, float fov, bool debug_mode,
              const terrain_capacity::Bytes& terrain_room, const GameHooks& hooks) {
  // The capacity check runs before Game::create, so a world too large for terrain_room never
  // builds a game; its error string becomes the unexpected value.
  if (auto fits = terrain_capacity::check_world(parts.terrain_data.material, terrain_room); !fits)
    return std::unexpected(std::move(fits.error()));
  // The start_worker hook is passed on only when it is set; otherwise the create overload without
  // it is used.
  auto game = hooks.start_worker
                  ? Game::create(std::move(parts), render_tx, std::move(name), fov, debug_mode, hooks.start_worker)
                  : Game::create(std::move(parts), render_tx, std::move(name), fov, debug_mode);
  game->terrain_room = terrain_room;
  return game;
}

// A game on `input`, or nothing when the world cannot carry one (the error is logged).
std::unique_ptr<Game> build(NewGameInput input, const render::RenderSender& render_tx, std::string name, float fov,
                            bool debug_mode, const terrain_capacity::Bytes& terrain_room, const GameHooks& hooks) {
  const auto& cells = input.terrain;
  // The grid's sizes are narrowed to int for check_world_size, and this check runs before
  // NewGameParts::create, so a world of unfit size builds no parts at all.
  const glm::ivec3 size(static_cast<int>(cells.nx()), static_cast<int>(cells.ny()), static_cast<int>(cells.nz()));
  if (auto ok = system::chunked_update::check_world_size(size); !ok) {
    log().error("Cannot start the game {}: {}", name, ok.error());
    return nullptr;
  }
  // `name` is copied here, not moved, because the error log below still prints it.
  auto game = start(NewGameParts::create(std::move(input)), render_tx, name, fov, debug_mode, terrain_room, hooks);
  if (!game) {
    log().error("Cannot start the game {}: {}", name, game.error());
    return nullptr;
  }
  return std::move(*game);
}

// The game of the save `name`, or why it cannot be loaded (the error is logged; the running
// game, or the menu, stays).
Started load_game(const std::string& name, const render::RenderSender& render_tx, float fov, bool debug_mode,
                  const terrain_capacity::Bytes& terrain_room, const GameHooks& hooks) {
  log().info("Loading {}", name);
  auto parts = load_game_parts(name);
  // A failed load_game_parts is turned into the same Started error as a failed start, so one
  // branch logs both.
  auto game = parts ? start(std::move(*parts), render_tx, name, fov, debug_mode, terrain_room, hooks)
                    : Started(std::unexpect, std::move(parts.error()));
  if (!game) {
    log().error("Cannot load {}: {}", name, game.error());
    return game;
  }
  // after_load runs only on a game that started, before it is handed back to replace.
  after_load(**game);
  return game;
}

// Sends nullopt on success and the error text on failure; the send result is ignored.
void answer(const std::optional<AnswerSender>& to, std::optional<std::string> error) {
  // A shell that stopped listening has nothing to show the answer on.
  if (to) (void)to->send(Answer{std::move(error)});
}

}  // namespace

namespace detail {

void run(CommandReceiver commands, render::RenderSender render_tx, float fov, bool debug_mode,
         const GenerateWorld& generate, const terrain_capacity::Bytes& terrain_room, std::shared_ptr<Signals> signals,
         const GameHooks& hooks) {
  base::thread_name::set("game");
  std::unique_ptr<Game> game;
  // The running game, or none; the shell may stop its plant worker past the queue.
  auto drop = [&] {
    signals->set_day_stop(nullptr);
    game.reset();
  };
  // A new game replaces the running one only once it is complete; a failed one keeps it.
  auto replace = [&](std::unique_ptr<Game> next) {
    // Applies the save_wait hook to every new game, and points the signals at the new worker's day
    // stop before the move assignment destroys the old game.
    if (!next) return;
    if (hooks.save_wait) next->save_wait = *hooks.save_wait;
    signals->set_day_stop(next->worker.day_stop());
    game = std::move(next);
  };
  for (;;) {
    // A failed recv means every sender is gone.
    auto received = commands.recv();
    if (!received) break;  // every sender is gone: as Quit
    Command::Value& value = received->value;
    const bool frame_kind = std::holds_alternative<Command::Frame>(value) || std::holds_alternative<Command::Idle>(value);
    if (frame_kind && signals->skip_frames()) continue;  // queued before a close or the end
    if (auto* frame = std::get_if<Command::Frame>(&value)) {
      if (game)
        game->frame(frame->input);
      else
        send_empty_frame(render_tx);
    } else if (std::holds_alternative<Command::Idle>(value)) {
      if (game) game->handle_data_rx();
    } else if (auto* new_game = std::get_if<Command::NewGame>(&value)) {
      // The generator runs on this thread, once for each NewGame command.
      replace(build(generate(), render_tx, std::move(new_game->name), fov, debug_mode, terrain_room, hooks));
    } else if (auto* vox = std::get_if<Command::NewGameFromVox>(&value)) {
      // A vox terrain has no start of its own, so it gets a fixed one.
      replace(build(NewGameInput{std::move(vox->terrain), {12, 50, 18}}, render_tx, std::move(vox->name), fov,
                    debug_mode, terrain_room, hooks));
    } else if (auto* test = std::get_if<Command::RunTest>(&value)) {
      // run_test takes no hooks, but replace still applies save_wait to the game it builds.
      auto built = lua_tests::run_test(test->name, render_tx, fov, debug_mode, terrain_room);
      if (built)
        replace(std::move(*built));
      else
        log().error("The test {} failed: {}", test->name, built.error());
    } else if (auto* load = std::get_if<Command::Load>(&value)) {
      auto loaded = load_game(load->name, render_tx, fov, debug_mode, terrain_room, hooks);
      if (loaded) replace(std::move(*loaded));
      // The answer is sent in both outcomes, so a waiting shell always hears back.
      answer(load->answer, loaded ? std::nullopt : std::optional<std::string>(std::move(loaded.error())));
    } else if (auto* settings = std::get_if<Command::UpdateSettings>(&value)) {
      // The settings of this moment: for the running game and for every game started later.
      fov = settings->fov;
      debug_mode = settings->debug_mode;
      if (game) {
        game->fov = fov;
        game->debug_mode = debug_mode;
      }
    } else if (auto* save = std::get_if<Command::Save>(&value)) {
      if (save->close) signals->close_taken();  // the frames after it are the game's again
      std::optional<std::string> error;
      // With no running game the save counts as a success. A failed save without a stated reason
      // gets a generic message.
      if (game && !game->save()) error = game->save_error.value_or("the save failed");
      // The game is dropped only after a successful save; a failed save keeps it running.
      if (save->clear_when_saved && !error) {
        drop();
        send_empty_frame(render_tx);
      }
      answer(save->answer, std::move(error));
    } else if (std::holds_alternative<Command::Clear>(value)) {
      drop();
      send_empty_frame(render_tx);
    } else if (std::holds_alternative<Command::Quit>(value)) {
      break;
    }
  }
  // Destroys the game on this thread before it ends, whether the loop ended by Quit or by losing
  // every sender.
  drop();
}

}  // namespace detail

void run(CommandReceiver commands, render::RenderSender render_tx, float fov, bool debug_mode,
         std::shared_ptr<Signals> signals) {
  // Runs with the real world generator, the machine's terrain room and the default hooks.
  detail::run(
      std::move(commands), std::move(render_tx), fov, debug_mode,
      [] {
        terrain_gen::World world = terrain_gen::generate_world();
        return NewGameInput{std::move(world.cells), world.start};
      },
      terrain_capacity::terrain_room(), std::move(signals));
}

GameThread::GameThread(render::RenderSender render_tx, float fov, bool debug_mode)
    : GameThread(base::channel<Command>(), std::move(render_tx), fov, debug_mode) {}

// The thread gets its own copy of the shared signals pointer, so the GameThread and the loop share
// one Signals.
GameThread::GameThread(std::pair<CommandSender, CommandReceiver> channel, render::RenderSender render_tx, float fov,
                       bool debug_mode)
    : sender_(std::move(channel.first)),
      join_handle_([rx = std::move(channel.second), render_tx = std::move(render_tx), fov, debug_mode,
                    signals = signals_]() mutable {
        run(std::move(rx), std::move(render_tx), fov, debug_mode, std::move(signals));
      }) {}

GameThread::~GameThread() {
  // Quit on the signals comes before the Quit command, so frames still waiting in the queue can be
  // skipped on the way out.
  signals_->quit();
  // A failed send means the receiving loop has already ended, which only a crash of the game
  // thread could cause.
  if (!sender_.send(Command{Command::Quit{}})) base::fatal_unexpected("the game thread is gone");
  if (join_handle_.joinable()) join_handle_.join();
}

namespace {
// Each public command is fatal if the game thread has already ended, since it would otherwise be
// dropped without a trace.
void send_or_die(const CommandSender& sender, Command::Value value) {
  if (!sender.send(Command{std::move(value)})) base::fatal_unexpected("the game thread is gone");
}
}  // namespace

void GameThread::new_game(std::string name) const { send_or_die(sender_, Command::NewGame{std::move(name)}); }
void GameThread::load(std::string name) const { send_or_die(sender_, Command::Load{std::move(name)}); }
void GameThread::update_settings(float fov, bool debug_mode) const {
  send_or_die(sender_, Command::UpdateSettings{fov, debug_mode});
}
void GameThread::save() const { send_or_die(sender_, Command::Save{}); }
void GameThread::clear() const { send_or_die(sender_, Command::Clear{}); }

}  // namespace game::thread
