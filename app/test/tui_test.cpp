// The glyph atlas and the text-cell quads on the CPU: the packer, the atlas of the shipped font,
// bad fonts, and the quads of panels and characters at two window heights.
#include "app/render/tui.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/render/glyph_atlas.hpp"
#include "app/render/rect_packer.hpp"

namespace {

namespace glyph_atlas = app::render::glyph_atlas;
using app::render::TextureId;
using app::render::rect_packer::Placement;
using app::render::rect_packer::SkylinePacker;
using app::render::tui::TuiRenderer;
using game::tui::RenderableCharacters;
using ::testing::HasSubstr;

bool overlap_with_gap(const Placement& a, const Placement& b, std::uint32_t gap) {
  return a.x < b.x + b.width + gap && b.x < a.x + a.width + gap && a.y < b.y + b.height + gap &&
         b.y < a.y + a.height + gap;
}

// Every placement inside the border and at least `spacing` pixels away from every other.
void expect_well_placed(const std::vector<Placement>& placed, std::uint32_t side, std::uint32_t border,
                        std::uint32_t spacing) {
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Placement& p = placed[i];
    EXPECT_GE(p.x, border);
    EXPECT_GE(p.y, border);
    EXPECT_LE(p.x + p.width, side - border);
    EXPECT_LE(p.y + p.height, side - border);
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_FALSE(overlap_with_gap(p, placed[j], spacing)) << "rectangles " << j << " and " << i;
  }
}

TEST(SkylinePacker, PlacesRectanglesApartInsideTheBorder) {
  std::mt19937 rng(24);
  std::uniform_int_distribution<std::uint32_t> size(1, 40);
  SkylinePacker packer(256, 256, 2, 2);
  std::vector<Placement> placed;
  for (int i = 0; i < 400; ++i) {
    const std::uint32_t w = size(rng), h = size(rng);
    if (const auto p = packer.pack(w, h)) {
      EXPECT_EQ(p->width, w);
      EXPECT_EQ(p->height, h);
      placed.push_back(*p);
    }
  }
  EXPECT_GT(placed.size(), 40u);
  expect_well_placed(placed, 256, 2, 2);
}

TEST(SkylinePacker, FillsTheAreaExactlyUpToTheBorder) {
  // 4 x 4 cells of 10 pixels with 2 between them fill 2 + 4 * 10 + 3 * 2 + 2 = 50 pixels.
  SkylinePacker packer(50, 50, 2, 2);
  std::vector<Placement> placed;
  for (int i = 0; i < 16; ++i) {
    const auto p = packer.pack(10, 10);
    ASSERT_TRUE(p.has_value()) << "cell " << i;
    placed.push_back(*p);
  }
  expect_well_placed(placed, 50, 2, 2);
  EXPECT_FALSE(packer.pack(1, 1).has_value());
}

TEST(SkylinePacker, RefusesWhatDoesNotFitAndKeepsTheAreaUsable) {
  SkylinePacker packer(64, 64, 2, 2);
  EXPECT_FALSE(packer.pack(61, 10).has_value()) << "wider than the area inside the border";
  EXPECT_FALSE(packer.pack(10, 61).has_value());
  EXPECT_FALSE(packer.pack(0, 5).has_value());
  EXPECT_EQ(packer.pack(60, 60), (Placement{2, 2, 60, 60}));
  EXPECT_FALSE(packer.pack(1, 1).has_value());
  SkylinePacker tiny(3, 3, 2, 2);
  EXPECT_FALSE(tiny.pack(1, 1).has_value()) << "no room inside a border of 2";
}

TEST(SkylinePacker, BottomLeftRulePrefersTheLowestThenTheLeftmostSpot) {
  SkylinePacker packer(100, 100, 0, 0);
  EXPECT_EQ(packer.pack(30, 20), (Placement{0, 0, 30, 20}));
  EXPECT_EQ(packer.pack(30, 10), (Placement{30, 0, 30, 10}));
  EXPECT_EQ(packer.pack(40, 30), (Placement{60, 0, 40, 30}));
  // The lowest bottom edge is on the 10-high segment.
  EXPECT_EQ(packer.pack(30, 5), (Placement{30, 10, 30, 5}));
  // Spanning the first two segments rests on the taller one.
  EXPECT_EQ(packer.pack(60, 5), (Placement{0, 20, 60, 5}));
}

class GlyphAtlas : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto bytes = glyph_atlas::read_font(glyph_atlas::kFontPath);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    font_ = new std::vector<std::uint8_t>(std::move(*bytes));
  }
  static void TearDownTestSuite() {
    delete font_;
    font_ = nullptr;
  }
  static const std::vector<std::uint8_t>& font() { return *font_; }

  static inline std::vector<std::uint8_t>* font_ = nullptr;
};

Placement placement_of(const glyph_atlas::TuiGlyph& g, std::uint32_t side) {
  const auto px = [&](float uv) { return static_cast<std::uint32_t>(std::lround(uv * static_cast<float>(side))); };
  return {px(g.uv_left), px(g.uv_top), px(g.uv_right) - px(g.uv_left), px(g.uv_bottom) - px(g.uv_top)};
}

TEST_F(GlyphAtlas, PlacesEveryPrintableGlyphApartAndCopiesItsBitmap) {
  const auto atlas = glyph_atlas::build_atlas(font(), 96.0f);
  ASSERT_TRUE(atlas.has_value()) << atlas.error();
  ASSERT_EQ(atlas->coverage.size(), 2048u * 2048u);
  std::vector<Placement> placed;
  std::vector<std::uint8_t> covered(atlas->coverage.size(), 0);
  for (std::size_t c = 0; c < glyph_atlas::kGlyphCount; ++c) {
    const glyph_atlas::TuiGlyph& g = atlas->glyphs[c];
    const bool printable = c > 0x20 && c < 0x7F;
    if (printable || c == 0) {
      EXPECT_GT(g.width, 0.0f) << "code point " << c;
    }
    if (g.width == 0.0f) {
      EXPECT_EQ(g, glyph_atlas::TuiGlyph{}) << "an empty glyph is all zeros: " << c;
      continue;
    }
    const Placement p = placement_of(g, 2048);
    EXPECT_EQ(p.width, static_cast<std::uint32_t>(g.width));
    EXPECT_EQ(p.height, static_cast<std::uint32_t>(g.height));
    placed.push_back(p);
    bool inked = false;
    for (std::uint32_t y = p.y; y < p.y + p.height; ++y)
      for (std::uint32_t x = p.x; x < p.x + p.width; ++x) {
        inked |= atlas->coverage[y * 2048 + x] > 0;
        covered[y * 2048 + x] = 1;
      }
    EXPECT_TRUE(inked) << "code point " << c << " has no coverage in its rectangle";
  }
  expect_well_placed(placed, 2048, glyph_atlas::kBorder, glyph_atlas::kSpacing);
  for (std::size_t i = 0; i < covered.size(); ++i)
    if (!covered[i]) {
      ASSERT_EQ(atlas->coverage[i], 0) << "stray coverage at pixel " << i;
    }
}

TEST_F(GlyphAtlas, GlyphMetricsPlaceBitmapsAgainstTheBaseline) {
  const auto atlas = glyph_atlas::build_atlas(font(), 100.0f);
  ASSERT_TRUE(atlas.has_value()) << atlas.error();
  const auto& g = atlas->glyphs;
  // The fill block: 5 x 5 at the pen, full coverage.
  EXPECT_EQ(g[0].width, 5.0f);
  EXPECT_EQ(g[0].height, 5.0f);
  EXPECT_EQ(g[0].x_offset, 0.0f);
  EXPECT_EQ(g[0].y_offset, 0.0f);
  EXPECT_FLOAT_EQ(g[0].uv_right - g[0].uv_left, 5.0f / 2048.0f);
  const Placement fill = placement_of(g[0], 2048);
  EXPECT_EQ(atlas->coverage[(fill.y + 2) * 2048 + fill.x + 2], 255);
  // The space has no pixels.
  EXPECT_EQ(g[' '], glyph_atlas::TuiGlyph{});
  // Capitals stand on the baseline and rise about 0.6 to 0.8 em above it, inside the 0.6 em cell.
  for (char c : {'A', 'H', 'M'}) {
    const auto& m = g[static_cast<std::size_t>(c)];
    EXPECT_NEAR(m.y_offset + m.height, 0.0f, 1.5f) << c;
    EXPECT_GT(m.height, 60.0f) << c;
    EXPECT_LT(m.height, 80.0f) << c;
    EXPECT_GE(m.x_offset, -2.0f) << c;
    EXPECT_LE(m.x_offset + m.width, 62.0f) << c;
  }
  // Descenders go below it, and the underscore lies below it entirely.
  EXPECT_GT(g['g'].y_offset + g['g'].height, 10.0f);
  EXPECT_GT(g['_'].y_offset, -1.0f);
  // The dash is short and sits between baseline and cap height.
  EXPECT_LT(g['-'].height, 15.0f);
  EXPECT_LT(g['-'].y_offset, -15.0f);
}

TEST_F(GlyphAtlas, TinyAtlasIsTooSmall) {
  const auto atlas = glyph_atlas::build_atlas(font(), 48.0f, 64);
  ASSERT_FALSE(atlas.has_value());
  EXPECT_EQ(atlas.error(), "Font texture too small");
  EXPECT_EQ(glyph_atlas::build_atlas(font(), 5000.0f).error(), "Font texture too small") << "a glyph wider than the atlas";
}

TEST_F(GlyphAtlas, MissingFontNamesThePath) {
  const auto missing = glyph_atlas::read_font("no/such/font.ttf");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), HasSubstr("Font not found"));
  EXPECT_THAT(missing.error(), HasSubstr("no/such/font.ttf"));
}

TEST_F(GlyphAtlas, BadFontsAreRefusedWithoutReadingPastTheBytes) {
  const std::vector<std::uint8_t> garbage(4000, 0x5A);
  EXPECT_THAT(glyph_atlas::build_atlas(garbage, 48.0f).error(), HasSubstr("invalid font"));
  EXPECT_THAT(glyph_atlas::build_atlas({}, 48.0f).error(), HasSubstr("invalid font"));
  EXPECT_THAT(glyph_atlas::build_atlas(font(), std::nanf("")).error(), HasSubstr("invalid font"));
  EXPECT_THAT(glyph_atlas::build_atlas(font(), 0.0f).error(), HasSubstr("invalid font"));
  // Cut short anywhere: refused (the tables or glyphs lie outside), never read past the end.
  for (const std::size_t length : {std::size_t{12}, std::size_t{200}, font().size() / 3, font().size() - 1}) {
    const std::vector<std::uint8_t> cut(font().begin(), font().begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_THAT(glyph_atlas::build_atlas(cut, 48.0f).error(), HasSubstr("invalid font")) << length;
  }
  // Damaged bytes: refused or rasterised, but always inside the buffer (the sanitizer watches).
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<std::uint8_t> damaged = font();
    std::uniform_int_distribution<std::size_t> where(0, damaged.size() - 1);
    for (int k = 0; k < 16; ++k) damaged[where(rng)] = static_cast<std::uint8_t>(rng());
    (void)glyph_atlas::build_atlas(damaged, 24.0f, 512);
  }
}

// Fonts the rasteriser would stop the program on, or read past the end of, are refused before it
// sees them: outlines that leave the box their glyph's header stores (the bitmap is sized from
// that box), components placed by matching points, contours out of order, a table directory
// longer than the file, and a character map in a format it cannot read.
TEST_F(GlyphAtlas, FontsTheRasteriserCannotDrawAreRefused) {
  struct Case {
    std::string_view what;
    void (*damage)(std::vector<std::uint8_t>&);
    std::string_view error;
  };
  using Bytes = std::vector<std::uint8_t>;
  static const auto u16 = [](const Bytes& f, std::size_t at) { return static_cast<std::uint32_t>(f[at] << 8 | f[at + 1]); };
  static const auto u32 = [](const Bytes& f, std::size_t at) { return u16(f, at) << 16 | u16(f, at + 2); };
  static const auto put16 = [](Bytes& f, std::size_t at, std::uint32_t v) {
    f[at] = static_cast<std::uint8_t>(v >> 8);
    f[at + 1] = static_cast<std::uint8_t>(v);
  };
  static const auto table = [](const Bytes& f, std::string_view tag) {
    for (std::size_t i = 0; i < u16(f, 4); ++i)
      if (std::string_view(reinterpret_cast<const char*>(&f[12 + 16 * i]), 4) == tag) return std::size_t{u32(f, 12 + 16 * i + 8)};
    ADD_FAILURE() << tag;
    return std::size_t{0};
  };
  // Calls fn with the offset of every glyph that has an outline.
  static const auto for_each_glyph = [](const Bytes& f, const auto& fn) {
    const std::size_t head = table(f, "head"), maxp = table(f, "maxp"), loca = table(f, "loca"), glyf = table(f, "glyf");
    const bool long_offsets = u16(f, head + 50) == 1;
    const auto offset = [&](std::size_t g) {
      return long_offsets ? std::size_t{u32(f, loca + 4 * g)} : std::size_t{u16(f, loca + 2 * g)} * 2;
    };
    for (std::size_t g = 0; g < u16(f, maxp + 4); ++g)
      if (offset(g + 1) != offset(g)) fn(glyf + offset(g));
  };
  const Case cases[] = {
      {"every glyph box one unit high",
       [](Bytes& f) {
         for_each_glyph(f, [&](std::size_t at) { put16(f, at + 8, (u16(f, at + 4) + 1) & 0xFFFF); });
       },
       "leaves its box"},
      {"compound glyphs placing their first component by matching points",
       [](Bytes& f) {
         for_each_glyph(f, [&](std::size_t at) {
           if (u16(f, at) & 0x8000) put16(f, at + 10, u16(f, at + 10) & ~2u);
         });
       },
       "by matching points"},
      {"contours ending out of order",
       [](Bytes& f) {
         for_each_glyph(f, [&](std::size_t at) {
           if (u16(f, at) < 0x8000 && u16(f, at) >= 2) put16(f, at + 12, u16(f, at + 10));
         });
       },
       "out of order"},
      {"a table directory longer than the file", [](Bytes& f) { put16(f, 4, static_cast<std::uint32_t>(f.size() / 16)); },
       "directory is cut off"},
      {"character maps in format 2",
       [](Bytes& f) {
         const std::size_t cmap = table(f, "cmap");
         for (std::size_t i = 0; i < u16(f, cmap + 2); ++i) put16(f, cmap + u32(f, cmap + 4 + 8 * i + 4), 2);
       },
       "format 2 cannot be read"},
  };
  for (const Case& c : cases) {
    Bytes f = font();
    c.damage(f);
    const auto atlas = glyph_atlas::build_atlas(f, 48.0f);
    ASSERT_FALSE(atlas.has_value()) << c.what;
    EXPECT_THAT(atlas.error(), HasSubstr(c.error)) << c.what;
  }
}

TEST(GlyphAtlasTexels, AreWhiteWithTheCoverageAsAlpha) {
  glyph_atlas::Atlas atlas;
  atlas.side = 2;
  atlas.coverage = {0, 7, 128, 255};
  EXPECT_EQ(glyph_atlas::rgba_texels(atlas),
            (std::vector<std::uint8_t>{255, 255, 255, 0, 255, 255, 255, 7, 255, 255, 255, 128, 255, 255, 255, 255}));
}

// The quads of a terminal, built from atlases of the shipped font.
class TuiQuads : public GlyphAtlas {
 protected:
  // The size-`size` renderer of a window `height` pixels high, as TuiRenderer::create makes it.
  static TuiRenderer renderer(float size, float height) {
    const auto atlas = glyph_atlas::build_atlas(font(), app::render::tui::glyph_pixels(size, height / 1080.0f));
    EXPECT_TRUE(atlas.has_value());
    return TuiRenderer::from_atlas(size, *atlas, TextureId{3});
  }
};

struct Quad {
  float left, top, right, bottom;
  glm::vec2 uv0, uv1;
  std::uint32_t colour;
};
Quad quad(const app::render::ui::UiObject& o, std::size_t i) {
  const auto& v = o.geometry.vertices;
  return {v[4 * i].position.x, v[4 * i].position.y, v[4 * i + 2].position.x, v[4 * i + 2].position.y,
          v[4 * i].uv,         v[4 * i + 2].uv,     v[4 * i].color};
}

TEST_F(TuiQuads, PanelsComeFirstAndCoverTheirCellsShiftedUp) {
  const TuiRenderer tui = renderer(48.0f, 1080.0f);
  EXPECT_FLOAT_EQ(tui.cell_width, 28.8f);
  EXPECT_FLOAT_EQ(tui.cell_height, 48.0f);
  RenderableCharacters text;
  text.characters = {{4, 4, 0xFF00FF00u, 'A'}};
  text.panels = {{2, 3, 12, 5}, {0, 0, 1, 1}};
  const app::render::ui::UiObject o = tui.to_renderable(text, 1.0f);
  EXPECT_EQ(o.texture, TextureId{3});
  ASSERT_EQ(o.geometry.vertices.size(), 12u);
  EXPECT_THAT(o.geometry.indices, ::testing::ElementsAre(0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4, 8, 9, 10, 10, 11, 8));
  const Quad panel = quad(o, 0);
  EXPECT_NEAR(panel.left, 43.2f, 1e-4f);
  EXPECT_NEAR(panel.right, 360.0f, 1e-4f);
  EXPECT_NEAR(panel.top, 79.2f, 1e-4f);
  EXPECT_NEAR(panel.bottom, 223.2f, 1e-4f);
  EXPECT_EQ(panel.colour, 0xD0000000u);
  // Every corner samples the centre of the fill block.
  const auto& fill = tui.glyphs[0];
  const glm::vec2 centre{(fill.uv_left + fill.uv_right) * 0.5f, (fill.uv_top + fill.uv_bottom) * 0.5f};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(o.geometry.vertices[k].uv, centre);
  const Quad letter = quad(o, 2);
  EXPECT_EQ(letter.colour, 0xFF00FF00u);
  EXPECT_EQ(letter.uv0, glm::vec2(tui.glyphs['A'].uv_left, tui.glyphs['A'].uv_top));
  EXPECT_EQ(letter.uv1, glm::vec2(tui.glyphs['A'].uv_right, tui.glyphs['A'].uv_bottom));
}

TEST_F(TuiQuads, CellsKeepTheirPlaceAtEveryWindowHeight) {
  RenderableCharacters text;
  text.characters = {{0, 1, 0xFFFFFFFFu, 'H'}, {7, 3, 0xFFFFFFFFu, 'g'}, {2, 2, 0xFFFFFFFFu, 0xC1},
                     {5, 5, 0xFFFFFFFFu, ' '}, {3, 3, 0xFFFFFFFFu, 0}};
  text.panels = {{1, 1, 6, 4}};
  const TuiRenderer small = renderer(96.0f, 1080.0f);
  const TuiRenderer large = renderer(96.0f, 2160.0f);
  EXPECT_FLOAT_EQ(large.cell_width, 57.6f);
  EXPECT_FLOAT_EQ(large.cell_height, 96.0f);
  EXPECT_NEAR(large.glyphs['H'].height, 2.0f * small.glyphs['H'].height, 2.0f) << "rasterised at twice the size";
  const auto a = small.to_renderable(text, 1.0f);
  const auto b = large.to_renderable(text, 2.0f);
  ASSERT_EQ(a.geometry.vertices.size(), 24u);
  ASSERT_EQ(b.geometry.vertices.size(), 24u);
  // The panel and the font's glyphs; the fill block keeps its 5 atlas pixels, so it shrinks.
  for (std::size_t i = 0; i < 5; ++i) {
    const Quad qa = quad(a, i), qb = quad(b, i);
    // The same place in interface units, within the rounding of the bitmaps to whole pixels.
    EXPECT_NEAR(qa.left, qb.left, 1.0f) << i;
    EXPECT_NEAR(qa.top, qb.top, 1.0f) << i;
    EXPECT_NEAR(qa.right, qb.right, 1.0f) << i;
    EXPECT_NEAR(qa.bottom, qb.bottom, 1.0f) << i;
  }
  // 'H' at column 0, row 1: its pen is (0, 96); it stands on the baseline.
  const Quad h = quad(b, 1);
  EXPECT_NEAR(h.bottom, 96.0f, 1.0f);
  EXPECT_NEAR(h.left, large.glyphs['H'].x_offset / 2.0f, 1e-4f);
  // 0xC1 is drawn with the glyph of 'A'.
  EXPECT_EQ(quad(b, 3).uv0, glm::vec2(large.glyphs['A'].uv_left, large.glyphs['A'].uv_top));
  // The space is an empty quad at its pen, still emitted.
  const Quad space = quad(b, 4);
  EXPECT_EQ(space.left, 5 * 57.6f);
  EXPECT_EQ(space.right, space.left);
  EXPECT_EQ(space.top, space.bottom);
  // Code 0 is the fill block: 5 / scale units from the pen.
  const Quad block = quad(b, 5);
  EXPECT_FLOAT_EQ(block.left, 3 * 57.6f);
  EXPECT_FLOAT_EQ(block.top, 3 * 96.0f);
  EXPECT_FLOAT_EQ(block.right - block.left, 2.5f);
  EXPECT_FLOAT_EQ(block.bottom - block.top, 2.5f);
}

// Windows taller than the glyph cap allows for (a portrait 4K screen, a window as tall as the
// GPU allows): the atlas is built at the cap, and the quads are as large as at 1080 pixels.
TEST_F(TuiQuads, TallWindowsRasteriseAtTheCapAndDrawGlyphsAtTheirSize) {
  RenderableCharacters text;
  text.characters = {{0, 1, 0xFFFFFFFFu, 'H'}, {7, 3, 0xFFFFFFFFu, 'g'}, {2, 2, 0xFFFFFFFFu, 'W'}};
  for (const float size : {app::render::tui::kHudSize, app::render::tui::kMenuSize}) {
    const TuiRenderer reference = renderer(size, 1080.0f);
    const auto expected = reference.to_renderable(text, 1.0f);
    for (const float height : {3840.0f, 8192.0f, 16384.0f}) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", height " << height);
      const float scale = height / 1080.0f;
      EXPECT_FLOAT_EQ(app::render::tui::glyph_pixels(size, scale),
                      std::min(size * scale, app::render::tui::kMaxGlyphPixels));
      const TuiRenderer tall = renderer(size, height);
      const auto quads = tall.to_renderable(text, scale);
      ASSERT_EQ(quads.geometry.vertices.size(), expected.geometry.vertices.size());
      for (std::size_t i = 0; i < text.characters.size(); ++i) {
        const Quad a = quad(expected, i), b = quad(quads, i);
        EXPECT_NEAR(a.left, b.left, 1.0f) << i;
        EXPECT_NEAR(a.top, b.top, 1.0f) << i;
        EXPECT_NEAR(a.right, b.right, 1.0f) << i;
        EXPECT_NEAR(a.bottom, b.bottom, 1.0f) << i;
      }
    }
  }
  EXPECT_LT(app::render::tui::glyph_pixels(app::render::tui::kMenuSize, 8192.0f / 1080.0f),
            app::render::tui::kMenuSize * 8192.0f / 1080.0f)
      << "the menu's glyphs at 8192 pixels are capped";
}

TEST_F(TuiQuads, EmptyTerminalStillNamesTheAtlas) {
  const TuiRenderer tui = renderer(48.0f, 1080.0f);
  const auto empty = tui.to_renderable({}, 1.0f);
  EXPECT_TRUE(empty.geometry.vertices.empty());
  EXPECT_TRUE(empty.geometry.indices.empty());
  EXPECT_EQ(empty.texture, TextureId{3});
  RenderableCharacters panels_only;
  panels_only.panels = {{0, 0, 2, 2}};
  EXPECT_EQ(tui.to_renderable(panels_only, 1.0f).geometry.vertices.size(), 4u);
}

}  // namespace
