#include "app/rgba_mipmapping.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/random.hpp"
#include "base/test/log_capture.hpp"

namespace {

using app::rgba_mipmapping::alpha_test_coverage;
using app::rgba_mipmapping::box_filter_mipmaps;
using app::rgba_mipmapping::generate_mipmaps;
using app::rgba_mipmapping::RgbaView;

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  RgbaView view() const { return {width, height, pixels}; }
};

Image filled(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  Image image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 100)};
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = alpha;
  return image;
}

// A leaf-like cut-out: an opaque ellipse with a soft rim on a transparent ground, the way a
// painted leaf texture looks.
Image leaf(std::uint32_t side) {
  Image image = filled(side, side, 0);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const float u = (x + 0.5f) / side * 2 - 1, v = (y + 0.5f) / side * 2 - 1;
      const float r = std::sqrt(u * u / 0.36f + v * v);
      const float alpha = std::clamp((1.0f - r) * 6.0f, 0.0f, 1.0f);
      image.pixels[(std::size_t{y} * side + x) * 4 + 3] = static_cast<std::uint8_t>(alpha * 255.0f);
      image.pixels[(std::size_t{y} * side + x) * 4 + 1] = 160;
    }
  }
  return image;
}

// The coverage measured the long way: every sample of every quad, as the definition reads.
float coverage_by_definition(const Image& image, float cutoff, float scale) {
  if (image.width == 1 || image.height == 1) return 0.0f;
  auto alpha = [&](std::uint32_t x, std::uint32_t y) {
    return std::clamp(image.pixels[(std::size_t{y} * image.width + x) * 4 + 3] / 255.0f * scale, 0.0f, 1.0f);
  };
  const float points[] = {0.125f, 0.375f, 0.625f, 0.875f};
  float sum = 0.0f;
  for (std::uint32_t y = 0; y + 1 < image.height; ++y) {
    for (std::uint32_t x = 0; x + 1 < image.width; ++x) {
      int count = 0;
      for (float fy : points)
        for (float fx : points) {
          const float v = alpha(x, y) * (1 - fx) * (1 - fy) + alpha(x + 1, y) * fx * (1 - fy) +
                          alpha(x, y + 1) * (1 - fx) * fy + alpha(x + 1, y + 1) * fx * fy;
          count += v > cutoff;
        }
      sum += count * 0.0625f;
    }
  }
  return sum / static_cast<float>(image.width * image.height);
}

std::span<const std::uint8_t> level(const std::vector<std::uint8_t>& chain, std::size_t offset, std::uint32_t w,
                                    std::uint32_t h) {
  return {chain.data() + offset, std::size_t{w} * h * 4};
}

TEST(AlphaTestCoverage, SmallImages) {
  struct Case {
    Image image;
    float cutoff, scale, coverage;
  };
  const Case cases[] = {
      {filled(2, 2, 255), 0.5f, 1.0f, 0.25f},  // one quad, all 16 samples pass, over 4 texels
      {filled(4, 4, 255), 0.5f, 1.0f, 9.0f / 16.0f},
      {filled(2, 2, 128), 0.5f, 1.0f, 0.25f},  // 128 / 255 is just above one half
      {filled(2, 2, 128), 0.5f, 0.5f, 0.0f},
      {filled(2, 2, 10), 0.5f, 32.0f, 0.25f},  // scaled up past the cutoff
      {filled(2, 2, 0), 0.0f, 1.0f, 0.0f},     // the test is strictly greater
      {filled(1, 5, 255), 0.5f, 1.0f, 0.0f},
      {filled(5, 1, 255), 0.5f, 1.0f, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(alpha_test_coverage(c.image.view(), c.cutoff, c.scale), c.coverage)
        << c.image.width << "x" << c.image.height << " alpha " << int{c.image.pixels[3]} << " scale " << c.scale;
}

TEST(AlphaTestCoverage, MatchesTheDefinitionSampleForSample) {
  // Random alphas (half of them 0 or 255, as in a cut-out) at scales that put many quads near
  // the cutoff, so both the whole-quad shortcut and the per-sample path are exercised.
  base::random::Rng rng(7);
  Image image = filled(37, 29, 0);
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    const std::uint32_t r = rng.next_u32();
    image.pixels[i] = static_cast<std::uint8_t>(r % 4 == 0 ? 0 : r % 4 == 1 ? 255 : (r >> 8) & 0xFF);
  }
  for (float cutoff : {0.2f, 0.5f, 0.9f})
    for (float scale : {0.5f, 1.0f, 1.37f, 16.5f})
      EXPECT_EQ(alpha_test_coverage(image.view(), cutoff, scale), coverage_by_definition(image, cutoff, scale))
          << "cutoff " << cutoff << " scale " << scale;
  const Image leafy = leaf(40);
  for (float scale : {0.3f, 1.0f, 2.7f})
    EXPECT_EQ(alpha_test_coverage(leafy.view(), 0.5f, scale), coverage_by_definition(leafy, 0.5f, scale));
}

using GenerateMipmaps = base::test::LogCapture;

TEST_F(GenerateMipmaps, LogsTheOriginalCoverageEvenForOneLevel) {
  const Image image = filled(2, 2, 255);
  const std::vector<std::uint8_t> chain = generate_mipmaps(image.view(), 0.5f, 1);
  EXPECT_EQ(chain, image.pixels);
  EXPECT_THAT(lines(), ::testing::ElementsAre(::testing::HasSubstr("Original coverage:0.25")));
}

TEST_F(GenerateMipmaps, LevelsFollowOneAnotherAndBoxFilterWithTheRemainderDropped) {
  Image image = filled(4, 2, 255);
  // Two 2 x 2 blocks: the first averages to 1.5 (dropped to 1), the second to 10.
  const std::uint8_t reds[8] = {1, 2, 10, 10, 1, 2, 10, 10};
  for (std::size_t i = 0; i < 8; ++i) image.pixels[i * 4] = reds[i];
  const std::vector<std::uint8_t> chain = box_filter_mipmaps(image.view(), 3);
  ASSERT_EQ(chain.size(), (8u + 2u + 1u) * 4u);  // 4 x 2, 2 x 1, 1 x 1
  EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), chain.begin()));
  EXPECT_EQ(chain[32], 1);
  EXPECT_EQ(chain[36], 10);
  // The 2 x 1 level has one row: the 1 x 1 level repeats it rather than read past the end.
  EXPECT_EQ(chain[40], (1 + 10 + 1 + 10) / 4);
}

TEST_F(GenerateMipmaps, OpaqueImageKeepsFullAlphaAtEveryLevel) {
  const Image image = filled(16, 16, 255);
  const std::vector<std::uint8_t> chain = generate_mipmaps(image.view(), 0.5f, 5);
  ASSERT_EQ(chain.size(), (256u + 64u + 16u + 4u + 1u) * 4u);
  for (std::size_t i = 3; i < chain.size(); i += 4) ASSERT_EQ(chain[i], 255) << "byte " << i;
}

TEST_F(GenerateMipmaps, LeafKeepsItsCoverageWhereThePlainChainLosesIt) {
  const Image image = leaf(128);
  const std::uint32_t levels = app::rgba_mipmapping::mip_level_count(128);
  const std::vector<std::uint8_t> kept = generate_mipmaps(image.view(), 0.5f, levels);
  const std::vector<std::uint8_t> plain = box_filter_mipmaps(image.view(), levels);
  const float original = alpha_test_coverage(image.view(), 0.5f, 1.0f);
  ASSERT_GT(original, 0.2f);

  std::size_t offset = 0;
  for (std::uint32_t l = 0, side = 128; side >= 8; ++l, side /= 2) {
    const RgbaView kept_level{side, side, level(kept, offset, side, side)};
    const RgbaView plain_level{side, side, level(plain, offset, side, side)};
    const float kept_error = std::fabs(alpha_test_coverage(kept_level, 0.5f, 1.0f) - original);
    const float plain_error = std::fabs(alpha_test_coverage(plain_level, 0.5f, 1.0f) - original);
    // Ten bisection steps over [0, 32] find the scale to 1/32: the coverage lands within a
    // few texel quads' worth of the original at every level down to 8 x 8.
    EXPECT_LT(kept_error, 2.0f / (side * side) + 0.01f) << "level " << l;
    if (l > 0) {
      EXPECT_LE(kept_error, plain_error) << "level " << l;
    }
    offset += std::size_t{side} * side * 4;
  }
}

TEST(MipLevelCount, SignificantBitsOfTheLargestSide) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 1}, {2, 2}, {3, 2}, {256, 9}, {1000, 10}, {16384, 15}};
  for (auto [side, count] : cases) EXPECT_EQ(app::rgba_mipmapping::mip_level_count(side), count) << side;
}

}  // namespace
