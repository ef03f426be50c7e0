// app/render/thread.hpp
// The record that owns everything the main thread needs to draw: the renderer, the receiving
// end of the render-command channel, the scene the game sent last, the meshes the game
// registered and the effect stages. Despite its name it is not a thread: start-up builds it,
// the window event handler owns it, and it is used only on the main thread.
#pragma once

#include <cstdint>
#include <optional>

#include "app/render/renderer.hpp"
#include "app/settings.hpp"
#include "game/render.hpp"
#include "game/tui.hpp"

namespace app::render::thread {

class RenderThread {
 public:
  // Builds the record and its passes over a finished renderer; `settings` as loaded at start-up.
  RenderThread(Renderer renderer, game::render::RenderReceiver receiver, settings::Settings settings);

  // Takes every pending render command and handles it, in arrival order; returns when the
  // channel is empty or has no sender left.
  void handle_commands();
  // Applies new settings (switching fullscreen when that flag changed).
  void update_settings(const settings::Settings& settings);
  // One displayed frame: drains the commands, draws the kept scene, tonemaps it into the
  // window, draws the interface (with the menu's text; `menu_state` 5 is the game shown with
  // the menu closed) and presents.
  void frame(std::uint8_t menu_state, const game::tui::RenderableCharacters& menu_text);

  // The scene last received: absent until the first frame data with a scene, and again after
  // frame data without one.
  const std::optional<game::render::State>& state() const { return state_; }
  Renderer& renderer() { return renderer_; }
  const settings::Settings& settings() const { return settings_; }

 private:
  Renderer renderer_;
  game::render::RenderReceiver receiver_;
  std::optional<game::render::State> state_;
  settings::Settings settings_;
};

}  // namespace app::render::thread
