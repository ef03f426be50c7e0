// app/render/ui_step.hpp
// The interface step of a frame: which interface objects a frame draws, in which order, and the
// draw. Without a game state: the menu backdrop, then the menu's text. In a game: the heads-up
// text, the crosshair, the gradient when the menu is open, then the menu's text. Called by the
// render-thread record after tonemapping and before presentation; main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/render/gpu.hpp"
#include "app/render/tui.hpp"
#include "app/render/ui.hpp"
#include "game/tui.hpp"

namespace app::render {
struct Renderer;
}

namespace app::render::ui_step {

// The interface images under data/textures (the interface renderer loads them when it is made).
using ui::kCrosshair;
using ui::kMenuBackground;
using ui::kMenuGradient;
// The menu state in which the menu is closed and the game is shown.
inline constexpr std::uint8_t kMenuClosed = 5;

// What the step draws besides the two text renderers.
struct Inputs {
  const game::tui::RenderableCharacters* game_text = nullptr;  // null while no game state is held
  std::uint8_t menu_state = 0;
  const game::tui::RenderableCharacters& menu_text;
};

// Appends the frame's objects to `ui.objects` in drawing order, with s = window height / 1080
// from the renderer's kept window size.
void compose(ui::UiRenderer& ui, Renderer& renderer, const tui::TuiRenderer& hud, const tui::TuiRenderer& menu,
             const Inputs& inputs);

// compose() and then the draw into the frame's surface texture view. Without a game state
// nothing was tonemapped into the view: the interface is drawn over black (and the menu
// background covers it).
void draw(ui::UiRenderer& ui, Renderer& renderer, const tui::TuiRenderer& hud, const tui::TuiRenderer& menu,
          const Inputs& inputs, const gpu::TextureView& surface);

}  // namespace app::render::ui_step
