// app/rgba_mipmapping.hpp
// The mip chain of an 8-bit RGBA image built on the CPU so that alpha-tested cut-outs (leaves,
// grass, water particles) keep the share of the image that passes the alpha cutoff at every
// level: each smaller level's alpha is rescaled until its coverage matches the full size's.
// Pure functions without state, callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace app::rgba_mipmapping {

// An image of 4 bytes per pixel (red, green, blue, alpha), rows tightly packed from the top.
struct RgbaView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;  // width * height * 4 bytes
};

// The share of the image whose alpha, scaled by `alpha_scale` and clamped to [0, 1], passes
// `cutoff` (strictly greater) under bilinear filtering: every 2 x 2 texel quad is sampled at
// 4 x 4 points and the passing samples are summed, then divided by the texel count (so a fully
// covered w x h image reports (w - 1)(h - 1) / (w h)). An image one texel wide or high has 0.
float alpha_test_coverage(const RgbaView& image, float cutoff, float alpha_scale);

// Levels 0 to `levels` - 1 one after another, level l being max(w >> l, 1) x max(h >> l, 1)
// pixels: level 0 is the image, each further level a 2 x 2 box filter of the one before whose
// alpha is then scaled by the factor (found by a bisection of at most 10 steps over [0, 32])
// that brings its coverage nearest to level 0's. Logs level 0's coverage at debug level,
// target "main::rgba_mipmapping". Where a side has shrunk to 1 the filter repeats the edge.
std::vector<std::uint8_t> generate_mipmaps(const RgbaView& image, float cutoff, std::uint32_t levels);

// The same chain without the alpha rescale: each level a plain 2 x 2 box filter of the one
// before. The reference the coverage-preserving chain is measured against.
std::vector<std::uint8_t> box_filter_mipmaps(const RgbaView& image, std::uint32_t levels);

// The number of mip levels of an image whose largest side is `largest_side` (>= 1): the count
// of its significant bits (1 -> 1, 2 -> 2, 3 -> 2, 256 -> 9, 1000 -> 10).
std::uint32_t mip_level_count(std::uint32_t largest_side);

// A side of mip level `level` of a texture whose level 0 has that side: max(side >> level, 1).
inline std::uint32_t mip_level_side(std::uint32_t side, std::uint32_t level) {
  return level < 32 && (side >> level) > 0 ? side >> level : 1;
}

}  // namespace app::rgba_mipmapping
