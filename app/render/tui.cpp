/*
 * Builds the text-cell renderer from a font and turns terminal contents into interface quads.
 * create reads the font, or reuses shared bytes, rasterises an atlas sized to the window height,
 * uploads it as a texture, and finishes through from_atlas, which sets the cell size from `size`.
 * to_renderable writes panel and character quads straight into preallocated vertex and index
 * arrays. rebuild makes the new instance first and only then frees the old texture, both in the
 * interface renderer and in the store.
 */
#include "app/render/tui.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/render/image.hpp"
#include "app/render/renderer.hpp"
#include "app/render/texture.hpp"
#include "base/fatal.hpp"
#include "mesh/primitives.hpp"

namespace app::render::tui {

// For example, size 48 at scale 2 gives 96, while size 96 at scale 3 would give 288 and is clamped
// to 256.
float glyph_pixels(float size, float scale) { return std::min(size * scale, kMaxGlyphPixels); }

TuiRenderer TuiRenderer::create(float size, Renderer& renderer) {
  auto font = glyph_atlas::read_font(glyph_atlas::kFontPath);
  if (!font) base::fatal(font.error());
  return create(size, renderer, std::make_shared<const Font>(std::move(*font)));
}

TuiRenderer TuiRenderer::create(float size, Renderer& renderer, std::shared_ptr<const Font> font) {
  // A minimised window reports a height of 0; the atlas is rebuilt when the window comes back.
  const float height = static_cast<float>(std::max<std::uint32_t>(renderer.size.height, 1));
  // For example, a 2160-pixel window with size 48: 2160 / 1080 = 2, so glyphs are rasterised at 96
  // pixels per em.
  const float px = glyph_pixels(size, height / 1080.0f);
  auto atlas = glyph_atlas::build_atlas(*font, px);
  if (!atlas) base::fatal(atlas.error());

  // The atlas is square, side by side pixels, with its texels expanded to RGBA8.
  image::Image picture{atlas->side, atlas->side, image::Layout::Rgba8, glyph_atlas::rgba_texels(*atlas)};
  texture::Texture made = texture::Texture::create(picture, renderer.gpu.device, renderer.gpu.queue,
                                                   renderer.mipmap_generator, false, game::material::NoMipmaps{});
  // The store's id is kept so that rebuild can remove this texture later.
  TuiRenderer out = from_atlas(size, *atlas, renderer.textures.insert(std::move(made)));
  out.font = std::move(font);
  return out;
}

TuiRenderer TuiRenderer::from_atlas(float size, const glyph_atlas::Atlas& atlas, TextureId texture) {
  TuiRenderer out;
  out.glyphs = atlas.glyphs;
  out.texture = texture;
  // Cells are 0.6 of the size wide, so the heads-up terminal's cells are 28.8 by 48 units.
  out.cell_width = 0.6f * size;
  out.cell_height = size;
  return out;
}

ui::UiObject TuiRenderer::to_renderable(const game::tui::RenderableCharacters& characters,
                                        float window_scale) const {
  // Atlas pixels per interface unit.
  const float scale = glyph_pixels(cell_height, window_scale) / cell_height;
  ui::UiObject out{{}, texture};
  mesh::MenuGeometry& g = out.geometry;
  const std::size_t quads = characters.panels.size() + characters.characters.size();
  // Every vertex of the 4 per quad must be reachable by the u32 indices.
  base::check(4 * quads <= UINT32_MAX, "a terminal with more quads than u32 indices reach");
  // Sized once, then every quad written in place: this runs every frame for every cell.
  g.vertices.resize(4 * quads);
  g.indices.resize(6 * quads);
  mesh::vertex::MenuVertex* vertex = g.vertices.data();
  std::uint32_t* index = g.indices.data();
  // b is the first vertex index of the current quad, which write_rect uses to build the quad's six
  // indices.
  std::uint32_t b = 0;
  const float cw = cell_width;
  const float ch = cell_height;

  // Panels sample the centre of the fill block, which is solid white.
  const TuiGlyph& fill = glyphs[0];
  const float u = (fill.uv_left + fill.uv_right) * 0.5f;
  const float v = (fill.uv_top + fill.uv_bottom) * 0.5f;
  for (const game::tui::PanelRect& p : characters.panels) {
    const auto f = [](std::int32_t n) { return static_cast<float>(n); };
    // Panels reach half a cell beyond their first and last cells and are lifted by kPanelShift
    // rows; all four texture coordinates are the same fill texel.
    mesh::write_rect(vertex, index, b, (f(p.x0) - 0.5f) * cw, (f(p.y0) - 0.5f - kPanelShift) * ch,
                     (f(p.x1) + 0.5f) * cw, (f(p.y1) + 0.5f - kPanelShift) * ch, u, v, u, v, kPanelColour);
    vertex += 4;
    index += 6;
    b += 4;
  }
  for (const game::tui::RenderableCharacter& c : characters.characters) {
    // Masking to seven bits keeps the index in 0 to 127.
    const TuiGlyph& glyph = glyphs[c.character & 0x7Fu];
    // Glyph offsets and sizes are in atlas pixels, converted to units by dividing by scale.
    const float left = static_cast<float>(c.x) * cw + glyph.x_offset / scale;
    const float top = static_cast<float>(c.y) * ch + glyph.y_offset / scale;
    mesh::write_rect(vertex, index, b, left, top, left + glyph.width / scale, top + glyph.height / scale,
                     glyph.uv_left, glyph.uv_top, glyph.uv_right, glyph.uv_bottom, c.colour);
    vertex += 4;
    index += 6;
    b += 4;
  }
  return out;
}

void rebuild(TuiRenderer& tui, Renderer& renderer, ui::UiRenderer& ui) {
  const TextureId old = tui.texture;
  // An instance holding font bytes reuses them; one made by from_atlas reads the font file again.
  tui = tui.font ? TuiRenderer::create(tui.cell_height, renderer, tui.font)
                 : TuiRenderer::create(tui.cell_height, renderer);
  // The new atlas already exists here; the old id's bind group is dropped before its texture
  // leaves the store.
  ui.forget_texture(old);
  renderer.textures.remove(old);
}

}  // namespace app::render::tui
