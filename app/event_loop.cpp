#include "app/event_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/profiler.hpp"
#include "base/unicode.hpp"
#include "game/save_load/save_files.hpp"
#include "game/strings.hpp"

namespace app::event_loop {

namespace {

using Clock = std::chrono::steady_clock;
using input::KeyPosition;
using menu::MenuResult;
using menu::MenuState;

spdlog::logger& logger() { return base::log::get("main"); }

constexpr std::uint8_t kInGame = static_cast<std::uint8_t>(MenuState::InGame);

bool just_pressed(const input::InputState& input, KeyPosition key) {
  return input.just_pressed(input::keyboard(key));
}

// Step 2 of the frame: every pending watcher message, without waiting.
void reload_textures(EventLoopState& state) {
  for (;;) {
    auto message = state.texture_events.try_recv();
    if (!message) return;  // empty, or the watcher is gone
    if (const auto* error = std::get_if<texture_watcher::WatchError>(&*message)) {
      logger().error("Texture watcher error: {}", error->message);
      continue;
    }
    const auto& event = std::get<texture_watcher::Event>(*message);
    logger().debug("texture folder event: {}", event.describe());
    if (auto name = texture_watcher::texture_name(event, state.texture_folder)) {
      game::render::send(state.render_tx, {game::render::RenderCommand::ReloadTexture{std::move(*name)}});
    }
  }
}

// Step 9: what the menu asked for.
void act_on(EventLoopState& state, RenderPort& port, const MenuResult& result, bool& quit) {
  using K = MenuResult::Kind;
  switch (result.kind) {
    case K::None: break;
    case K::NewGame: start_game(state, menu::slot_name(result.slot), false); break;
    case K::Load:
      // A slot without a save keeps the player in the load list.
      if (!start_game(state, menu::slot_name(result.slot), true)) {
        state.menu.state = static_cast<std::uint8_t>(MenuState::Load);
      }
      break;
    case K::Apply:
      port.update_settings(state.settings);
      send(state.game_tx, game::thread::Command::UpdateSettings{state.settings.fov, state.settings.debug_mode});
      // An unreadable settings file is kept beside the new one; the menu says where.
      if (const std::string note = state.settings.save(state.settings_file, settings::Settings::Unreadable::SetAside);
          !note.empty())
        state.menu.show_message(note);
      break;
    case K::Cancel: {
      auto loaded = settings::Settings::load_reporting(state.settings_file);
      state.settings = loaded.settings;
      if (!loaded.problem.empty()) state.menu.show_message(loaded.problem);
      port.update_settings(state.settings);
      send(state.game_tx, game::thread::Command::UpdateSettings{state.settings.fov, state.settings.debug_mode});
      break;
    }
    case K::SaveAndExit:
      // The game thread drops the game only once it is saved (the answer tells the shell).
      state.menu.state = static_cast<std::uint8_t>(MenuState::Main);
      send(state.game_tx, game::thread::Command::Save{true, state.answers.first});
      state.awaited.push_back({Awaited::Kind::SaveAndExit, {}});
      break;
    case K::Quit: quit = true; break;
  }
}

// The end of the exit sequence: list the texts that were missing and leave the loop.
void finish_exit(EventLoopState& state) {
  const std::string lines = missing_key_lines();
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  std::fflush(stdout);
  state.exit_requested = true;
}

bool awaiting(const EventLoopState& state, Awaited::Kind kind) {
  return std::any_of(state.awaited.begin(), state.awaited.end(), [&](const Awaited& a) { return a.kind == kind; });
}

// The exit sequence, for a close or the menu's Exit asked for at `when`: save and write the
// settings; the loop is left once the game thread answers that the game was saved. A second
// close quits without saving soon after a failed save, or while the save is still being made
// (not at once: a double click).
void exit_sequence(EventLoopState& state, Clock::time_point when) {
  if (awaiting(state, Awaited::Kind::Close)) {
    // The save may be waiting for a long plant day: a later close quits without it (the end
    // stops the day), one right after the first is taken for a double click and ignored. The
    // two are compared by when they were sent: after a long frame both are taken at once.
    if (when - state.close_saving_since < kSecondCloseAfter) return;
    logger().warn("Quitting without waiting for the save of the game");
    finish_exit(state);
    return;
  }
  if (state.quit_unsaved_until && when < *state.quit_unsaved_until) {
    logger().warn("Quitting without saving the game");
    finish_exit(state);
    return;
  }
  state.quit_unsaved_until.reset();
  // The game thread takes the save ahead of the frames queued before it.
  state.game_signals->close_sent();
  send(state.game_tx, game::thread::Command::Save{.answer = state.answers.first, .close = true});
  state.awaited.push_back({Awaited::Kind::Close, {}});
  state.close_saving_since = when;
  state.close_wait_shown = false;
  // A settings file with mistakes in it is left for the player to mend (save keeps it).
  (void)state.settings.save(state.settings_file);
}

// Once a close's save has waited kSecondCloseAfter since the close was sent (for a long plant
// day), how to leave without it.
void tell_of_a_long_close(EventLoopState& state) {
  if (state.close_wait_shown || Clock::now() - state.close_saving_since < kSecondCloseAfter) return;
  state.menu.show_message(kCloseWaitMessage);
  state.close_wait_shown = true;
}

// The frame; `draw` false for one that only takes the presses made before a later one.
void run_frame(EventLoopState& state, RenderPort& port, bool draw);

}  // namespace

void take_answers(EventLoopState& state, const RenderPort& port) {
  while (!state.awaited.empty()) {
    auto answer = state.answers.second.try_recv();
    if (!answer) return;
    const Awaited awaited = std::move(state.awaited.front());
    state.awaited.pop_front();
    if (!answer->error) {
      if (awaited.kind == Awaited::Kind::Close) finish_exit(state);
      continue;
    }
    const std::string& error = *answer->error;
    switch (awaited.kind) {
      case Awaited::Kind::Load:
        // A load from the slots shows an empty screen without a game: back to the slots, as
        // for an empty slot. A running game stays on screen.
        state.menu.show_message(fmt::format("{} could not be loaded: {}", awaited.name, error));
        if (state.menu.state == kInGame && !port.game_loaded())
          state.menu.state = static_cast<std::uint8_t>(MenuState::Load);
        break;
      case Awaited::Kind::SaveAndExit:
        // The game was kept: back to the pause menu it was left from.
        state.menu.show_message("Game not saved: " + error);
        if (state.menu.state == static_cast<std::uint8_t>(MenuState::Main))
          state.menu.state = static_cast<std::uint8_t>(MenuState::Paused);
        break;
      case Awaited::Kind::Close:
        state.menu.show_message(
            fmt::format("Game not saved: {} (close again within {} s to quit without saving)", error,
                        kQuitUnsavedWindow.count()));
        state.quit_unsaved_until = std::chrono::steady_clock::now() + kQuitUnsavedWindow;
        break;
    }
  }
}

void send(const game::thread::CommandSender& tx, game::thread::Command::Value command) {
  if (!tx.send(game::thread::Command{std::move(command)})) base::fatal("the game thread has stopped");
}

bool save_exists(const std::filesystem::path& root, std::string_view name) {
  if (!game::save_load::check_save_name(name)) return false;
  return game::save_load::find_save_folder(root / name).has_value();
}

bool start_game(EventLoopState& state, std::string name, bool load) {
  if (!load) {
    send(state.game_tx, game::thread::Command::NewGame{std::move(name)});
    state.menu.state = kInGame;
    return true;
  }
  if (!save_exists(state.saves_root, name)) {
    logger().warn("No save named \"{}\" to load", base::unicode::shown(name));
    state.menu.show_message(fmt::format("{} is empty: there is no saved garden to load", name));
    return false;
  }
  send(state.game_tx, game::thread::Command::Load{name, state.answers.first});
  state.awaited.push_back({Awaited::Kind::Load, std::move(name)});
  state.menu.state = kInGame;
  return true;
}

void handle_event(EventLoopState& state, RenderPort& port, const window::Event& event, Clock::time_point when) {
  if (const auto* motion = std::get_if<window::MouseMotion>(&event)) {
    state.input.handle_mouse_motion(motion->dx, motion->dy, state.settings);
    return;
  }
  const auto& window_event = std::get<window::WindowEvent>(event);
  // A press must not be merged with an earlier one that no frame has taken yet.
  if (!state.exit_requested && state.input.press_waits_for_frame(window_event)) run_frame(state, port, false);
  state.input.handle_window_event(window_event, state.settings);
  if (std::holds_alternative<window::CloseRequested>(window_event)) {
    // Taken at once rather than at the end of the next frame, which may take seconds. Each close
    // event is a request of its own (a second one after a failed save quits unsaved).
    exit_sequence(state, when);
    return;
  }
  if (const auto* resized = std::get_if<window::Resized>(&window_event)) {
    if (resized->size.width == 0 || resized->size.height == 0) return;  // minimised
    port.resize(resized->size);
    logger().debug("Window resized to: {},{}", resized->size.width, resized->size.height);
    state.menu.resize(resized->size.height);
  }
}

void frame(EventLoopState& state, RenderPort& port) { run_frame(state, port, true); }

namespace {

void run_frame(EventLoopState& state, RenderPort& port, bool draw) {
  base::profiler::frame_mark();
  PROFILE_SCOPE("frame");
  input::InputState& input = state.input;

  reload_textures(state);
  take_answers(state, port);

  if (port.debug_mode() && just_pressed(input, KeyPosition::F10)) port.print_mesh_stats();

  if (just_pressed(input, KeyPosition::F6)) {
    const auto latest = game::save_load::latest_save(game::save_load::list_saves(state.saves_root));
    if (!latest) {
      logger().info("Quick load: there is no saved garden");
      state.menu.show_message("There is no saved garden to load");
    } else {
      logger().debug("Latest save is: {:?}", *latest);
      const std::uint8_t menu_state = state.menu.state;
      start_game(state, *latest, true);
      state.menu.state = menu_state;  // the hot key leaves the menu as it is
    }
  }

  input.captured = input.focused && state.menu.state == kInGame;
  const bool game_loaded = port.game_loaded();

  MenuResult result;
  {
    PROFILE_SCOPE("menu");
    result = state.menu.update(input, state.settings, game_loaded, menu::Clock::now());
  }
  bool quit = false;
  act_on(state, port, result, quit);

  // "Continue" in the pause menu: the key or click that resumed the game does not reach it.
  if (state.menu.state_at_update == static_cast<std::uint8_t>(MenuState::Paused) && state.menu.state == kInGame) {
    input.reset_key_states();
  }

  // While a close's save is being made the game thread takes no frames: sent, they would only
  // pile up behind the save and replay all at once should it fail. A save that waits for a long
  // plant day tells the player how to leave without it.
  if (awaiting(state, Awaited::Kind::Close)) {
    tell_of_a_long_close(state);
  } else if (state.menu.state == kInGame) {
    send(state.game_tx, game::thread::Command::Frame{input.to_player_input(state.settings.key_bindings)});
  } else {
    send(state.game_tx, game::thread::Command::Idle{});
  }

  if (just_pressed(input, KeyPosition::F1)) port.reload_shaders();
  if (state.settings.debug_mode && just_pressed(input, KeyPosition::F4)) {
    send(state.game_tx, game::thread::Command::NewGame{"test"});
  }

  input.end_frame();
  port.set_cursor_captured(input.captured);
  if (draw) {
    // While a close's save is made, the scene's picture (which can take seconds to draw) would
    // only hold up the message and the end.
    const game::tui::RenderableCharacters menu_text = state.menu.terminal().to_renderable_characters();
    port.draw(state.menu.state, menu_text, !awaiting(state, Awaited::Kind::Close));
  }

  if (quit) exit_sequence(state, Clock::now());
}

}  // namespace

bool Pacing::due(Clock::time_point now) {
  if (now < deadline_) return false;
  deadline_ += kFramePeriod;
  return true;
}

bool forward_render_commands(game::render::RenderReceiver& from, const game::render::RenderSender& to) {
  bool empty_frame = false;
  while (auto command = from.try_recv()) {
    if (const auto* data = std::get_if<game::render::RenderCommand::FrameData>(&command->value)) {
      empty_frame = empty_frame || !data->state.has_value();
    }
    game::render::send(to, std::move(*command));
  }
  return empty_frame;
}

std::string missing_key_lines() {
  std::string lines;
  for (const std::string& key : game::strings::missing_keys()) lines += fmt::format("Missing key:{}\n", key);
  return lines;
}

}  // namespace app::event_loop
