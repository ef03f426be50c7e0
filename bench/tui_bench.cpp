// The text quads of a full 1920 x 1080 screen of heads-up cells (size 48: 133 columns by 45 rows,
// about 5,000 occupied cells under 24 panels), built fresh as every frame builds them, beside a
// plain pass that writes the same number of vertices and indices into a fresh geometry.
// Target: to_renderable takes at most three times the plain pass.
#include <benchmark/benchmark.h>

#include "app/render/glyph_atlas.hpp"
#include "app/render/tui.hpp"
#include "game/tui.hpp"

namespace {

constexpr int kColumns = 133;
constexpr int kRows = 45;

// A glyph table with plausible measures; the quads' cost does not depend on the font.
const app::render::tui::TuiRenderer& renderer() {
  static const app::render::tui::TuiRenderer tui = [] {
    app::render::glyph_atlas::Atlas atlas;
    for (std::size_t c = 1; c < atlas.glyphs.size(); ++c) {
      const float x = static_cast<float>(c % 16) * 64.0f / 2048.0f;
      const float y = static_cast<float>(c / 16) * 64.0f / 2048.0f;
      atlas.glyphs[c] = {x, y, x + 26.0f / 2048.0f, y + 34.0f / 2048.0f, 26.0f, 34.0f, 1.0f, -34.0f};
    }
    atlas.glyphs[0] = {0.5f, 0.5f, 0.5f + 5.0f / 2048.0f, 0.5f + 5.0f / 2048.0f, 5.0f, 5.0f, 0.0f, 0.0f};
    return app::render::tui::TuiRenderer::from_atlas(48.0f, atlas, {1});
  }();
  return tui;
}

const game::tui::RenderableCharacters& screen() {
  static const game::tui::RenderableCharacters text = [] {
    game::tui::RenderableCharacters out;
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kColumns; ++x)
        if ((x * 7 + y * 3) % 8 != 0)  // about one cell in eight left empty
          out.characters.push_back({x, y, 0xFFFFFFFFu - static_cast<std::uint32_t>(x), static_cast<std::uint8_t>(33 + (x + y) % 94)});
    for (int p = 0; p < 24; ++p) out.panels.push_back({(p % 6) * 22, (p / 6) * 11, (p % 6) * 22 + 20, (p / 6) * 11 + 10});
    return out;
  }();
  return text;
}

std::size_t quad_count() { return screen().characters.size() + screen().panels.size(); }

void BM_ToRenderable(benchmark::State& state) {
  const auto& tui = renderer();
  const auto& text = screen();
  for (auto _ : state) {
    app::render::ui::UiObject object = tui.to_renderable(text, 1.0f);
    benchmark::DoNotOptimize(object.geometry.vertices.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(quad_count()));
}
BENCHMARK(BM_ToRenderable)->Unit(benchmark::kMicrosecond);

// Reference: the same number of quads written into a fresh geometry in one plain loop.
void BM_PlainQuadPass(benchmark::State& state) {
  const std::size_t quads = quad_count();
  for (auto _ : state) {
    mesh::MenuGeometry g;
    g.vertices.resize(4 * quads);
    g.indices.resize(6 * quads);
    for (std::size_t q = 0; q < quads; ++q) {
      const float x = static_cast<float>(q);
      const auto b = static_cast<std::uint32_t>(4 * q);
      g.vertices[4 * q + 0] = {{x, 0.0f}, 0xFFFFFFFFu, {0.0f, 0.0f}};
      g.vertices[4 * q + 1] = {{x + 1.0f, 0.0f}, 0xFFFFFFFFu, {1.0f, 0.0f}};
      g.vertices[4 * q + 2] = {{x + 1.0f, 1.0f}, 0xFFFFFFFFu, {1.0f, 1.0f}};
      g.vertices[4 * q + 3] = {{x, 1.0f}, 0xFFFFFFFFu, {0.0f, 1.0f}};
      std::uint32_t* i = &g.indices[6 * q];
      i[0] = b, i[1] = b + 1, i[2] = b + 2, i[3] = b + 2, i[4] = b + 3, i[5] = b;
    }
    benchmark::DoNotOptimize(g.vertices.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(quad_count()));
}
BENCHMARK(BM_PlainQuadPass)->Unit(benchmark::kMicrosecond);

}  // namespace
