// app/render/image.hpp
// A decoded picture in the two pixel layouts the renderer makes textures from, and the decoding
// of PNG files (8- and 16-bit grey, grey-alpha, RGB and RGBA) into 8-bit RGBA. Pure functions,
// callable from any thread; the renderer uses them on the main thread.
//
// Decoding reports failures as an error text beside a success flag rather than through
// std::expected, so that the fuzz build (scripts/fuzz.sh, an older compiler without it) can
// compile this module alone. Callers wrap the result (texture_store.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace app::render::image {

enum class Layout {
  Grey8,  // one byte per pixel
  Rgba8,  // four bytes per pixel: red, green, blue, alpha
};

// Rows tightly packed, top row first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::Rgba8;
  std::vector<std::uint8_t> pixels;

  std::size_t bytes_per_pixel() const { return layout == Layout::Grey8 ? 1 : 4; }
};

// The largest side a texture file may have; larger files are refused before any pixel memory
// is allocated.
inline constexpr std::uint32_t kMaxSide = 16384;

// Decodes a PNG file's bytes into an 8-bit RGBA image: grey is copied into red, green and blue,
// a missing alpha becomes 255, and 16-bit channels become (value + 128) / 257 rounded down (the
// nearest 8-bit value). Files that are not PNG, are damaged, have a side of 0 or a side above
// `max_side` fail with `error` set; `out` is then left empty.
bool decode_png(std::span<const std::uint8_t> bytes, std::uint32_t max_side, Image& out, std::string& error);

// Whether a file name ends in ".png", letter case ignored.
bool has_png_extension(std::string_view name);

}  // namespace app::render::image
