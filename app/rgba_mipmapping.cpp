#include "app/rgba_mipmapping.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"

namespace app::rgba_mipmapping {
namespace {

// The 4 x 4 sample positions inside a texel quad, on each axis.
constexpr std::array<float, 4> kSamplePoints = {0.125f, 0.375f, 0.625f, 0.875f};

// The bilinear blend of four values in [0, 1] lies within their range up to a few rounding
// steps; beyond this margin of the cutoff every sample of the quad passes or fails alike.
constexpr float kBlendSlack = 1e-5f;

std::size_t level_bytes(std::uint32_t width, std::uint32_t height) { return std::size_t{width} * height * 4; }

// The samples of one quad that pass the cutoff, each blend evaluated as written.
int passing_samples(float a00, float a10, float a01, float a11, float cutoff) {
  int count = 0;
  for (float fy : kSamplePoints) {
    for (float fx : kSamplePoints) {
      const float v = a00 * (1.0f - fx) * (1.0f - fy) + a10 * fx * (1.0f - fy) + a01 * (1.0f - fx) * fy + a11 * fx * fy;
      count += v > cutoff ? 1 : 0;
    }
  }
  return count;
}

void scaled_alpha_row(const RgbaView& image, std::uint32_t y, float scale, std::vector<float>& out) {
  const std::uint8_t* row = image.pixels.data() + std::size_t{y} * image.width * 4;
  for (std::uint32_t x = 0; x < image.width; ++x)
    out[x] = std::clamp(static_cast<float>(row[std::size_t{x} * 4 + 3]) / 255.0f * scale, 0.0f, 1.0f);
}

// Fills `dst` (w x h) with the 2 x 2 box filter of `src` (sw x sh), per channel with the
// remainder dropped. Sources beyond a side of 1 repeat the edge.
void box_filter(std::span<const std::uint8_t> src, std::uint32_t sw, std::uint32_t sh, std::span<std::uint8_t> dst,
                std::uint32_t w, std::uint32_t h) {
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t y0 = std::min(2 * y, sh - 1), y1 = std::min(2 * y + 1, sh - 1);
    const std::uint8_t* r0 = src.data() + std::size_t{y0} * sw * 4;
    const std::uint8_t* r1 = src.data() + std::size_t{y1} * sw * 4;
    std::uint8_t* out = dst.data() + std::size_t{y} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t x0 = std::size_t{std::min(2 * x, sw - 1)} * 4,
                        x1 = std::size_t{std::min(2 * x + 1, sw - 1)} * 4;
      for (std::size_t c = 0; c < 4; ++c) {
        const unsigned sum = unsigned{r0[x0 + c]} + r0[x1 + c] + r1[x0 + c] + r1[x1 + c];
        out[std::size_t{x} * 4 + c] = static_cast<std::uint8_t>(sum / 4);
      }
    }
  }
}

// The scale that brings the level's coverage nearest to `target`: a bisection over [0, 32]
// from 1.0, at most 10 coverage measurements, stopping early on an exact match.
float best_alpha_scale(const RgbaView& level, float cutoff, float target) {
  float low = 0.0f, high = 32.0f, scale = 1.0f;
  float best_scale = 1.0f, best_error = std::numeric_limits<float>::max();
  for (int step = 0; step < 10; ++step) {
    const float coverage = alpha_test_coverage(level, cutoff, scale);
    const float error = std::fabs(coverage - target);
    if (error < best_error) {
      best_error = error;
      best_scale = scale;
    }
    if (coverage < target)
      low = scale;
    else if (coverage > target)
      high = scale;
    else
      break;
    scale = (low + high) * 0.5f;
  }
  return best_scale;
}

void scale_alpha(std::span<std::uint8_t> pixels, float scale) {
  for (std::size_t i = 3; i < pixels.size(); i += 4) {
    const float a = std::clamp(static_cast<float>(pixels[i]) / 255.0f * scale, 0.0f, 1.0f) * 255.0f;
    pixels[i] = static_cast<std::uint8_t>(std::clamp(base::saturating_cast<int>(a), 0, 255));
  }
}

// Builds the chain into one buffer; `keep_coverage` rescales each level's alpha.
std::vector<std::uint8_t> build_chain(const RgbaView& image, std::uint32_t levels, bool keep_coverage, float cutoff,
                                      float target) {
  base::check(image.pixels.size() == level_bytes(image.width, image.height) && image.width > 0 && image.height > 0,
              "rgba_mipmapping: the pixels do not match the image size");
  std::size_t total = 0;
  for (std::uint32_t l = 0; l < std::max(levels, 1u); ++l)
    total += level_bytes(mip_level_side(image.width, l), mip_level_side(image.height, l));
  std::vector<std::uint8_t> out(total);
  std::memcpy(out.data(), image.pixels.data(), image.pixels.size());

  std::size_t prev_offset = 0;
  std::uint32_t pw = image.width, ph = image.height;
  for (std::uint32_t l = 1; l < levels; ++l) {
    const std::uint32_t w = mip_level_side(image.width, l), h = mip_level_side(image.height, l);
    const std::size_t offset = prev_offset + level_bytes(pw, ph);
    const std::span<std::uint8_t> level(out.data() + offset, level_bytes(w, h));
    box_filter({out.data() + prev_offset, level_bytes(pw, ph)}, pw, ph, level, w, h);
    if (keep_coverage) scale_alpha(level, best_alpha_scale({w, h, level}, cutoff, target));
    prev_offset = offset;
    pw = w;
    ph = h;
  }
  return out;
}

}  // namespace

float alpha_test_coverage(const RgbaView& image, float cutoff, float alpha_scale) {
  const std::uint32_t w = image.width, h = image.height;
  if (w <= 1 || h <= 1) return 0.0f;
  std::vector<float> upper(w), lower(w);
  scaled_alpha_row(image, 0, alpha_scale, lower);
  float sum = 0.0f;
  for (std::uint32_t y = 0; y + 1 < h; ++y) {
    std::swap(upper, lower);
    scaled_alpha_row(image, y + 1, alpha_scale, lower);
    for (std::uint32_t x = 0; x + 1 < w; ++x) {
      const float a00 = upper[x], a10 = upper[x + 1], a01 = lower[x], a11 = lower[x + 1];
      const float lo = std::min({a00, a10, a01, a11}), hi = std::max({a00, a10, a01, a11});
      // Most quads of a cut-out are wholly inside or outside it: no sample there can differ.
      if (hi + kBlendSlack < cutoff) continue;
      if (lo - kBlendSlack > cutoff) {
        sum += 1.0f;
        continue;
      }
      sum += static_cast<float>(passing_samples(a00, a10, a01, a11, cutoff)) * 0.0625f;
    }
  }
  return sum / static_cast<float>(w * h);
}

std::vector<std::uint8_t> generate_mipmaps(const RgbaView& image, float cutoff, std::uint32_t levels) {
  const float original = alpha_test_coverage(image, cutoff, 1.0f);
  base::log::get("main::rgba_mipmapping").debug("Original coverage:{}", original);
  return build_chain(image, levels, true, cutoff, original);
}

std::vector<std::uint8_t> box_filter_mipmaps(const RgbaView& image, std::uint32_t levels) {
  return build_chain(image, levels, false, 0.0f, 0.0f);
}

std::uint32_t mip_level_count(std::uint32_t largest_side) {
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::bit_width(largest_side)), 1u);
}

}  // namespace app::rgba_mipmapping
