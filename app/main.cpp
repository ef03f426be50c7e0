// The garden executable: brings the system up in a fixed order (logging, the fatal-error hook,
// the interface strings, the command line, the window library, the settings, the profiler
// server in debug mode, the render-command channel, the renderer and the render-thread record,
// the input state, the texture watcher, the game thread, the menu), performs the start-up mode
// the command line asks for, runs the window event loop until the window closes or Exit is
// chosen, and tears everything down in reverse: the game thread first, so that its final save
// is written while the renderer still receives its commands.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/command_line.hpp"
#include "app/event_loop.hpp"
#include "app/logging.hpp"
#include "app/menu.hpp"
#include "app/profiler.hpp"
#include "app/render/pipeline.hpp"
#include "app/render/renderer.hpp"
#include "app/render/shader_builder.hpp"
#include "app/render/thread.hpp"
#include "app/settings.hpp"
#include "app/texture_watcher.hpp"
#include "app/window.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/pages.hpp"
#include "base/unicode.hpp"
#include "game/data_files.hpp"
#include "game/new_game.hpp"
#include "game/save_load/save_files.hpp"
#include "game/strings.hpp"
#include "game/thread.hpp"
#include "game/vox_converter.hpp"
#include "libvirid/leaf_hash.hpp"

namespace {

namespace event_loop = app::event_loop;
using game::thread::Command;

spdlog::logger& logger() { return base::log::get("main"); }

// A start-up failure the player caused (a bad option, a missing save): an error record, which
// the terminal sink writes to the standard error stream, and exit status 1, without the fatal
// path's backtrace.
[[noreturn]] void refuse(const std::string& message) {
  logger().error("{}", message);
  std::fflush(stdout);
  logger().flush();
  std::exit(1);
}

// The game thread's render commands pass through the shell on their way to the renderer, so
// that start-up can tell a game that did not start (the game thread answers the first frame with
// frame data without a scene, having logged why).
struct RenderRelay {
  game::render::RenderReceiver from_game;
  game::render::RenderSender to_renderer;
  bool forward() { return event_loop::forward_render_commands(from_game, to_renderer); }
};

// The renderer side of the frame: the render-thread record and its window, and the relay of the
// game thread's render commands.
class RenderThreadPort final : public event_loop::RenderPort {
 public:
  RenderThreadPort(app::render::thread::RenderThread& render, RenderRelay& relay) : render_(render), relay_(relay) {}

  bool game_loaded() const override { return render_.state().has_value(); }
  bool debug_mode() const override { return render_.settings().debug_mode; }
  void print_mesh_stats() override { render_.renderer().mesh_manager.print_stats(); }
  void update_settings(const app::settings::Settings& settings) override { render_.update_settings(settings); }
  void reload_shaders() override { render_.reload_shaders(); }
  void resize(app::window::Size size) override { render_.resize(size.width, size.height); }
  void set_cursor_captured(bool captured) override {
    if (captured != captured_) render_.renderer().window->set_cursor_captured(captured);
    captured_ = captured;
  }
  void draw(std::uint8_t menu_state, const game::tui::RenderableCharacters& menu_text, bool scene) override {
    relay_.forward();
    render_.frame(menu_state, menu_text, scene);
  }

 private:
  app::render::thread::RenderThread& render_;
  RenderRelay& relay_;
  bool captured_ = false;
};

// Sends the first frame of a start-up mode and applies render commands until the game's first
// scene has arrived; a game that does not start ends the program with status 1.
void first_frame_and_wait(event_loop::EventLoopState& state, app::render::thread::RenderThread& render,
                          RenderRelay& relay, std::string_view what) {
  event_loop::send(state.game_tx, Command::Frame{state.input.to_player_input(state.settings.key_bindings)});
  while (!render.state()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool no_game = relay.forward();
    render.handle_commands();
    if (no_game && !render.state()) refuse(fmt::format("{} could not be started (the log says why)", what));
  }
  state.menu.state = static_cast<std::uint8_t>(app::menu::MenuState::InGame);
}

// The start-up modes: a converted .vox world first, then at most one of test, new game and load.
void run_start_up_mode(const app::command_line::CommandLine& command_line, event_loop::EventLoopState& state,
                       app::render::thread::RenderThread& render, RenderRelay& relay) {
  if (command_line.convert) {
    const std::string name = *app::command_line::vox_save_name(*command_line.convert);
    auto cells = game::vox_converter::load_world(*command_line.convert);
    if (!cells) refuse(base::unicode::shown(cells.error(), base::unicode::Quotes::Kept));
    event_loop::send(state.game_tx, Command::NewGameFromVox{name, std::move(*cells)});
    const std::string shown_path = base::unicode::shown(*command_line.convert, base::unicode::Quotes::Kept);
    first_frame_and_wait(state, render, relay, fmt::format("The world of {}", shown_path));
  }
  std::string what;
  if (command_line.test) {
    event_loop::send(state.game_tx, Command::RunTest{*command_line.test});
    what = fmt::format("The test {}", *command_line.test);
  } else if (command_line.new_game) {
    event_loop::send(state.game_tx, Command::NewGame{*command_line.new_game});
    what = fmt::format("The new game {}", *command_line.new_game);
  } else if (command_line.load) {
    if (!event_loop::save_exists(state.saves_root, *command_line.load)) {
      refuse(fmt::format("There is no saved garden named \"{}\" in saves/", *command_line.load));
    }
    event_loop::send(state.game_tx, Command::Load{*command_line.load});
    what = fmt::format("The saved garden {}", *command_line.load);
  } else {
    return;
  }
  first_frame_and_wait(state, render, relay, what);
}

// Waits for the frame deadlines and handles events until the handler asks to exit.
void run_event_loop(app::window::EventLoop& loop, event_loop::EventLoopState& state, event_loop::RenderPort& port,
                    app::window::Window& window) {
  event_loop::Pacing pacing(event_loop::Pacing::Clock::now());
  std::vector<app::window::Received> events;
  while (!state.exit_requested) {
    const auto wait = pacing.deadline() - event_loop::Pacing::Clock::now();
    loop.wait_events(std::chrono::duration<double>(wait).count());
    window.take_events(events);
    for (const app::window::Received& event : events) event_loop::handle_event(state, port, event.event, event.time);
    // The answer to a close's save ends the program without drawing another frame.
    event_loop::take_answers(state, port);
    if (state.exit_requested) break;
    if (pacing.due(event_loop::Pacing::Clock::now())) event_loop::frame(state, port);
  }
}

// A second close leaves the loop while the close's save may still wait (for a long plant day, or
// behind a save, a load or a new game queued before it). The end stops the running game's plant
// worker, so that save gives up at once and says why; its answer is taken here, before the game
// thread goes, and the outcome logged: the player learns whether the last save is the old one.
// The answers before it (a load, a Save & Exit) come first, in the order asked.
void await_close_save(event_loop::EventLoopState& state) {
  const auto close = [](const event_loop::Awaited& a) { return a.kind == event_loop::Awaited::Kind::Close; };
  if (std::none_of(state.awaited.begin(), state.awaited.end(), close)) return;
  state.game_signals->quit();
  while (!state.awaited.empty()) {
    auto answer = state.answers.second.recv();
    if (!answer) return;
    const event_loop::Awaited awaited = std::move(state.awaited.front());
    state.awaited.pop_front();
    if (!close(awaited)) continue;
    if (answer->error)
      logger().warn("Quit without saving the game ({}); its last save stays", *answer->error);
    else
      logger().info("The game was saved before quitting");
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any other thread allocates: the world's grids, copied for every simulated day, reuse
  // freed memory instead of faulting in fresh pages.
  base::pages::keep_freed_buffers();
  // 1-3: logging, the fatal-error hook, the interface strings.
  app::init_logging();
  app::set_panic();
  if (auto loaded = game::strings::load(); !loaded) refuse(loaded.error());

  // 4: the command line; the benchmark and the help text end the program here.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = app::command_line::parse(args);
  if (!parsed) refuse(parsed.error() + "\nRun with --help for the options.");
  const app::command_line::CommandLine& command_line = *parsed;
  if (auto names = app::command_line::check_names(command_line); !names) refuse(names.error());
  if (command_line.benchmark_lighting) {
    logger().info("Benchmarking {}", *command_line.benchmark_lighting);
    const auto root = game::save_load::SaveFileHandles::master_dir_path();
    if (!event_loop::save_exists(root, *command_line.benchmark_lighting)) {
      refuse(fmt::format("There is no saved garden named \"{}\" in saves/", *command_line.benchmark_lighting));
    }
    auto parts = game::load_game_parts(*command_line.benchmark_lighting);
    if (!parts) refuse(parts.error());
    const auto& cells = parts->terrain_data.material;
    parts->garden.update_bounds(static_cast<std::uint32_t>(cells.nx()), static_cast<std::uint32_t>(cells.ny()),
                                static_cast<std::uint32_t>(cells.nz()));
    libvirid::leaf_hash::benchmark_lighting(parts->garden, cells);
    return 0;
  }
  if (command_line.help) {
    const std::string text = app::command_line::usage(argc > 0 ? argv[0] : "garden");
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }

  // The data files a game reads while it is played, read now: a missing or broken one stops the
  // start, named, instead of a game at the moment it needs the file.
  if (auto data = game::data_files::check(); !data) refuse("The game cannot start: " + data.error());

  // 5-6: the window library and the settings.
  auto loop = app::window::EventLoop::create();
  if (!loop) base::fatal("cannot start the window library: " + loop.error());
  auto [settings, settings_problem] = app::settings::Settings::load_reporting();

  // 7: the profiler and its server, in debug mode only.
  const std::unique_ptr<app::profiler::Server> profiler_server = app::profiler::start_in_debug_mode(settings.debug_mode);

  // 8-9: the render-command channel, the renderer with its window and the render-thread record.
  auto [render_tx, render_rx] = base::channel<game::render::RenderCommand>();
  auto [game_render_tx, game_render_rx] = base::channel<game::render::RenderCommand>();
  RenderRelay relay{std::move(game_render_rx), render_tx};
  auto render = std::make_unique<app::render::thread::RenderThread>(app::render::Renderer::create(*loop),
                                                                    std::move(render_rx), settings);
  const std::shared_ptr<app::window::Window> window = render->renderer().window;

  // 10: the input state of the new window.
  const double scale_factor = window->scale_factor();
  app::input::InputState input(window->inner_size(), scale_factor);

  // 11: the texture watcher.
  const std::filesystem::path texture_folder = std::filesystem::current_path() / "data" / "textures";
  auto [texture_tx, texture_rx] = base::channel<app::texture_watcher::Message>();
  auto watcher = app::texture_watcher::TextureWatcher::start(texture_folder, std::move(texture_tx));
  if (!watcher) base::fatal(watcher.error());

  // 12: the game thread.
  auto game_thread = std::make_unique<game::thread::GameThread>(std::move(game_render_tx), settings.fov,
                                                                settings.debug_mode);

  // 13: the menu, for the window's height in pixels.
  event_loop::EventLoopState state{
      .menu = app::menu::Menu(render->renderer().size.height),
      .render_tx = std::move(render_tx),
      .texture_events = std::move(texture_rx),
      .game_tx = game_thread->sender(),
      .game_signals = game_thread->signals(),
      .input = std::move(input),
      .settings = std::move(settings),
      .texture_folder = texture_folder,
      .saves_root = game::save_load::SaveFileHandles::master_dir_path(),
  };

  // A settings file with mistakes in it is named on the menu too, not only in the log.
  if (!settings_problem.empty()) state.menu.show_message(settings_problem);

  // 14-15: the start-up mode, then the event loop.
  run_start_up_mode(command_line, state, *render, relay);
  RenderThreadPort port(*render, relay);
  run_event_loop(*loop, state, port, *window);

  // 16: shutdown. The game thread skips the frames still queued and stops the game's plant day
  // (the close's save has been answered by now, after a second close too) while the
  // render-command receiver still exists, then the renderer goes, then the rest.
  await_close_save(state);
  game_thread.reset();
  render.reset();
  return 0;
}
