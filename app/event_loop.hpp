// app/event_loop.hpp
// The window event handler: the shell state that start-up hands over, the frame pacing, the
// intake of window events and the frame itself (texture reloads, hot keys, the menu and what its
// result asks for, the game thread's per-frame command, input ageing, the draw, the exit
// sequence). The game thread is reached only through its command channel and the renderer only
// through the RenderPort below, so this module runs in tests against a plain channel and a fake
// port; app/main.cpp binds the port to the render-thread record and the window.
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/input/input_state.hpp"
#include "app/menu.hpp"
#include "app/settings.hpp"
#include "app/texture_watcher.hpp"
#include "app/window.hpp"
#include "base/channel.hpp"
#include "game/render.hpp"
#include "game/thread.hpp"
#include "game/tui.hpp"

namespace app::event_loop {

// The frame period: 16,666,668 ns.
inline constexpr std::chrono::nanoseconds kFramePeriod{16'666'668};

// What the frame asks of the renderer and the window. Implemented over the render-thread record
// in app/main.cpp.
class RenderPort {
 public:
  virtual ~RenderPort() = default;
  // The renderer holds a game's scene.
  virtual bool game_loaded() const = 0;
  // Debug mode in the renderer's copy of the settings.
  virtual bool debug_mode() const = 0;
  virtual void print_mesh_stats() = 0;
  virtual void update_settings(const settings::Settings& settings) = 0;
  // Rebuilds the pipelines from the shader files (F1); a failed pipeline keeps the old one.
  virtual void reload_shaders() = 0;
  // Follows a new window size in physical pixels.
  virtual void resize(window::Size size) = 0;
  // Mouse capture for looking around: the cursor hidden and held in the window, or free.
  virtual void set_cursor_captured(bool captured) = 0;
  // One displayed frame with the menu's state and text; without the scene (`scene` false) only
  // the menu's background and text are drawn, which takes moments however big the world is.
  virtual void draw(std::uint8_t menu_state, const game::tui::RenderableCharacters& menu_text, bool scene) = 0;
};

// How long after a close whose save failed a second close quits without saving.
inline constexpr std::chrono::seconds kQuitUnsavedWindow{5};
// While a close's save is being made, a second close sent this long after the first quits
// without waiting for it; one sent sooner is taken for a double click and ignored. Both are
// timed by when they were sent, not by when the loop took them.
inline constexpr std::chrono::seconds kSecondCloseAfter{1};
// Shown while a close's save has been waiting kSecondCloseAfter or more.
inline constexpr std::string_view kCloseWaitMessage =
    "Saving the garden once the plants' day is grown (close again to quit without saving)";

// A load or save whose outcome the shell waits for, so that a failure reaches the player.
struct Awaited {
  enum class Kind { Load, SaveAndExit, Close };
  Kind kind = Kind::Load;
  std::string name;  // the save, for a load
};

// The shell's state, built by start-up and owned by the handler while the loop runs.
struct EventLoopState {
  menu::Menu menu;
  game::render::RenderSender render_tx;                // for texture reloads
  texture_watcher::MessageReceiver texture_events;
  game::thread::CommandSender game_tx;                 // the game thread's command channel
  // What the game thread is told past its queue (a close's save goes ahead of queued frames).
  std::shared_ptr<game::thread::Signals> game_signals = std::make_shared<game::thread::Signals>();
  input::InputState input;
  settings::Settings settings;                         // the live record
  std::filesystem::path texture_folder;                // the watched folder, absolute
  std::filesystem::path saves_root;                    // where saves are looked for
  std::filesystem::path settings_file = settings::kFileName;
  bool exit_requested = false;                         // set by the exit sequence
  // The game thread's answers to the loads and saves in `awaited`, which come in the order asked.
  std::pair<game::thread::AnswerSender, game::thread::AnswerReceiver> answers =
      base::channel<game::thread::Answer>();
  std::deque<Awaited> awaited = {};
  // Set when the save of a close failed: a second close before then quits without saving.
  std::optional<std::chrono::steady_clock::time_point> quit_unsaved_until = std::nullopt;
  // When the close whose save is awaited was sent.
  std::chrono::steady_clock::time_point close_saving_since = {};
  bool close_wait_shown = false;  // kCloseWaitMessage was shown for that save
};

// Sends a command to the game thread; the game thread being gone is fatal.
void send(const game::thread::CommandSender& tx, game::thread::Command::Value command);

// Whether the save `name` exists under `root` (the fallback folder of an interrupted save counts).
bool save_exists(const std::filesystem::path& root, std::string_view name);

// Takes in one window or device event that happened at `when`: the input state's intake, for a
// resize the renderer's and the menu's new size, and for the window's close the exit sequence
// at once: the game thread is sent a Save that it takes ahead of the frames queued before it,
// and the settings are written; `state.exit_requested` is set once the game thread answers that
// the game was saved. A failed save keeps the program running and shows "Game not saved: " and
// why, and a second close within kQuitUnsavedWindow quits without saving. A second close while
// the save is still being made (sent kSecondCloseAfter or more after the first) quits without
// waiting for it.
// Each key or button press gets a frame of its own: a press that comes while an earlier one has
// not been through a frame yet (events taken together after a long frame) first runs a frame,
// without drawing it, for the presses before it, so that each reaches the menu or the game in
// the order they were made (an F5 followed by Escape saves the game, then opens the pause menu).
void handle_event(EventLoopState& state, RenderPort& port, const window::Event& event,
                  std::chrono::steady_clock::time_point when = std::chrono::steady_clock::now());

// What became of the loads and saves the shell asked about: the answers to "Save & Exit" (a
// failed save returns to the pause menu with the game and the message), to loads (a failed load
// shows why, and one started from the menu's slots returns to them) and to a close's save (the
// exit, or the message). Taken at the start of every frame, and between frames by the loop.
void take_answers(EventLoopState& state, const RenderPort& port);

// One redraw, in the frame's order. The menu's Exit runs the exit sequence as a close does.
// While a close's save is awaited the frame draws the menu's background and text without the
// scene, so that what it tells the player is not held up by a frame that takes seconds.
void frame(EventLoopState& state, RenderPort& port);

// Starts a game named `name` (`load` false: a new game; true: from its save) and closes the
// menu. A save that does not exist shows a message instead, changes nothing and gives false;
// a save that exists but fails to load is reported by a later frame.
bool start_game(EventLoopState& state, std::string name, bool load);

// The frame schedule: redraws follow a fixed grid of deadlines one period apart, so a late frame
// is followed at once by the next and the schedule does not drift.
class Pacing {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Pacing(Clock::time_point start) : deadline_(start + kFramePeriod) {}
  // The time to wait until.
  Clock::time_point deadline() const { return deadline_; }
  // After a wake-up at `now`: true when a redraw is due, and the deadline moves one period on.
  bool due(Clock::time_point now);

 private:
  Clock::time_point deadline_;
};

// Moves every pending render command from the game thread's channel to the renderer's. True
// when one of them was frame data without a scene: the game thread answered a frame without a
// game, so a game it was asked to start before that frame did not start.
bool forward_render_commands(game::render::RenderReceiver& from, const game::render::RenderSender& to);

// The lines printed at exit for every string key asked for without a text: "Missing key:" + key.
std::string missing_key_lines();

}  // namespace app::event_loop
