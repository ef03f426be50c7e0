// app/render/tui.hpp
// The text-cell renderer: a glyph atlas of one monospaced font at one size (see glyph_atlas.hpp)
// in the renderer's texture store, and the conversion of a terminal's occupied cells and panels
// into textured, coloured quads in interface units for the interface renderer. The game's
// heads-up terminal uses size 48, the menu's terminal size 96. An instance never changes; the
// event loop rebuilds both after a resize and after a shader reload (rebuild() frees the old
// atlas) from the font bytes read when the instance was first made, so the font file is read
// at start only. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/render/glyph_atlas.hpp"
#include "app/render/texture_store.hpp"
#include "app/render/ui.hpp"
#include "game/tui.hpp"

namespace app::render {
struct Renderer;
}

namespace app::render::tui {

using glyph_atlas::TuiGlyph;

// The sizes of the two instances: the game's heads-up terminal and the menu's terminal.
inline constexpr float kHudSize = 48.0f;
inline constexpr float kMenuSize = 96.0f;
// Panel backgrounds: black at alpha 208, shifted up by this share of a row against the cells.
inline constexpr std::uint32_t kPanelColour = 0xD0000000u;
inline constexpr float kPanelShift = 0.85f;
// The largest glyph size rasterised, in pixels per em: the interface font's glyphs at it fit
// the atlas with room to spare (they stop fitting a little above 300). A window taller than
// that size asks for draws these glyphs magnified.
inline constexpr float kMaxGlyphPixels = 256.0f;

// The pixels per em that the glyphs of `size` are rasterised at for a window height / 1080 of
// `scale`: size × scale, at most kMaxGlyphPixels.
float glyph_pixels(float size, float scale);

// The bytes of a TrueType font file.
using Font = std::vector<std::uint8_t>;

struct TuiRenderer {
  // Reads the font file and rasterises it for `size` at the renderer's current window height
  // (glyph_pixels() of height / 1080), adding the atlas to the renderer's texture store. An
  // unreadable font file is fatal ("Font not found", with the path), as are a font the
  // rasteriser cannot use ("invalid font") and glyphs that do not fit ("Font texture too small").
  static TuiRenderer create(float size, Renderer& renderer);
  // The same from font bytes read before, which the instance keeps.
  static TuiRenderer create(float size, Renderer& renderer, std::shared_ptr<const Font> font);

  // An instance over an atlas built elsewhere, stored under `texture`.
  static TuiRenderer from_atlas(float size, const glyph_atlas::Atlas& atlas, TextureId texture);

  // The quads of one terminal: first each panel's background, then one quad per character
  // (code reduced to its low seven bits), in list order. `scale` is the window height / 1080
  // that the atlas was built for (through glyph_pixels()); the result is in interface units
  // whatever the height.
  ui::UiObject to_renderable(const game::tui::RenderableCharacters& characters, float scale) const;

  std::array<TuiGlyph, glyph_atlas::kGlyphCount> glyphs{};
  TextureId texture;         // the atlas in the renderer's texture store
  float cell_width = 0.0f;   // 0.6 × size
  float cell_height = 0.0f;  // size
  std::shared_ptr<const Font> font;  // the font the atlas was rasterised from; null from from_atlas()
};

// Replaces `tui` by a new instance of the same size and font at the renderer's current window
// height, then frees the old atlas: its texture leaves the store and `ui` forgets its bind group.
// The font file is not read again (only for an instance made by from_atlas()).
void rebuild(TuiRenderer& tui, Renderer& renderer, ui::UiRenderer& ui);

}  // namespace app::render::tui
