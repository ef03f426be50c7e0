// app/render/glyph_atlas.hpp
// The CPU half of the text renderer's glyph atlas: the code points 0 to 127 of a TrueType font
// rasterised at one pixel size and packed into one square coverage bitmap, with each code
// point's rectangle and its placement against the pen position. Code point 0 is a solid 5 x 5
// block that panel backgrounds sample. Pure functions, callable from any thread; the text
// renderer (tui.hpp) calls them on the main thread and uploads the result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace app::render::glyph_atlas {

// The side of the atlas in pixels, and the code points it holds.
inline constexpr std::uint32_t kAtlasSide = 2048;
inline constexpr std::size_t kGlyphCount = 128;
// Packing: no glyph nearer than kBorder pixels to an edge, glyphs kSpacing pixels apart.
inline constexpr std::uint32_t kBorder = 2;
inline constexpr std::uint32_t kSpacing = 2;
// The side of the fill block of code point 0.
inline constexpr std::uint32_t kFillSide = 5;

// The font the interface draws with, relative to the working directory.
inline constexpr std::string_view kFontPath = "data/SpaceMono-Regular.ttf";

// One code point's glyph. A glyph without pixels (the space) is all zeros.
struct TuiGlyph {
  float uv_left = 0.0f;  // top-left corner of its rectangle, atlas pixel / atlas side
  float uv_top = 0.0f;
  float uv_right = 0.0f;  // bottom-right corner (exclusive), normalised the same way
  float uv_bottom = 0.0f;
  float width = 0.0f;  // bitmap size in atlas pixels
  float height = 0.0f;
  float x_offset = 0.0f;  // bitmap top-left relative to the pen on the baseline, pixels, y down
  float y_offset = 0.0f;
  bool operator==(const TuiGlyph&) const = default;
};
static_assert(sizeof(TuiGlyph) == 32);

struct Atlas {
  std::array<TuiGlyph, kGlyphCount> glyphs{};  // index = code point
  std::uint32_t side = kAtlasSide;
  std::vector<std::uint8_t> coverage;  // side x side bytes, rows top to bottom, 0 where empty
};

// Reads the whole font file. The error is "Font not found: PATH: REASON".
std::expected<std::vector<std::uint8_t>, std::string> read_font(const std::filesystem::path& path);

// Checks that a TrueType file's tables and the outlines of every glyph lie inside the bytes and
// are well formed, so that the rasteriser (which trusts its input) never reads past them. The
// error says what is wrong.
std::expected<void, std::string> check_font(std::span<const std::uint8_t> font);

// Rasterises code points 1 to 127 of the first face of `font` at `px` pixels per em (a code
// point the font lacks takes the font's missing-glyph shape), adds the fill block at 0 and packs
// them into an atlas of `side` x `side` pixels. Errors: "invalid font: ..." for bytes that are
// not a well-formed TrueType font (or a px that is not a finite positive number), "Font texture
// too small" when the glyphs do not fit.
std::expected<Atlas, std::string> build_atlas(std::span<const std::uint8_t> font, float px,
                                              std::uint32_t side = kAtlasSide);

// The atlas as RGBA8 texels: white with the coverage as alpha.
std::vector<std::uint8_t> rgba_texels(const Atlas& atlas);

}  // namespace app::render::glyph_atlas
