/*
 * Builds one frame's interface object list and draws it. compose() positions images in units of a
 * 1080-high screen scaled by s, and draw() composes first, then passes true to the interface
 * renderer's frame call when there is no game text.
 */
#include "app/render/ui_step.hpp"

#include "app/render/renderer.hpp"

namespace app::render::ui_step {

void compose(ui::UiRenderer& ui, Renderer& renderer, const tui::TuiRenderer& hud, const tui::TuiRenderer& menu,
             const Inputs& inputs) {
  const float width = static_cast<float>(renderer.size.width);
  const float s = static_cast<float>(renderer.size.height) / 1080.0f;
  if (!inputs.game_text) {
    ui.add_image(renderer, 0.0f, 0.0f, 2500.0f, 1080.0f, kMenuBackground);
  } else {
    ui.objects.push_back(hud.to_renderable(*inputs.game_text, s));
    // Centres the 32-unit crosshair by converting half the pixel width into 1080-high units: at
    // 1920 by 1080, s = 1 and x = 960 - 16 = 944, and y = 540 - 16 = 524.
    ui.add_image(renderer, (width * 0.5f - 16.0f) / s, 524.0f, 32.0f, 32.0f, kCrosshair);
    if (inputs.menu_state != kMenuClosed) ui.add_image(renderer, 0.0f, 0.0f, 2500.0f, 1080.0f, kMenuGradient);
  }
  ui.objects.push_back(menu.to_renderable(inputs.menu_text, s));
}

void draw(ui::UiRenderer& ui, Renderer& renderer, const tui::TuiRenderer& hud, const tui::TuiRenderer& menu,
          const Inputs& inputs, const gpu::TextureView& surface) {
  compose(ui, renderer, hud, menu, inputs);
  ui.frame(renderer, surface, inputs.game_text == nullptr);
}

}  // namespace app::render::ui_step
