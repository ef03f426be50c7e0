// The tonemap stage on the software driver: the histogram of a uniform frame, the exposure it
// gives, and the picture of a known colour, each against the shaders' formulas on the CPU.
#include "app/render/tonemap.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/render/texture.hpp"
#include "app/test/renderer_fixture.hpp"

namespace {

namespace gpu = app::render::gpu;
using app::render::texture::Texture;
using app::render::texture::TextureFormat3d;
using app::render::tonemap::Tonemap;

// The shaders' constants (data/shaders/include/exposure.wgsl).
constexpr float kMinLog2 = -10.0f;
// Together with kMinLog2, this spreads luminance from 2^-10 up to 2^6 over the bins.
constexpr float kLog2Range = 16.0f;
// The fraction of the distance that the exposure moves toward a frame's value each time it is
// measured.
constexpr float kAdaptation = 0.05f;
// The middle grey that the measured exposure is scaled toward.
constexpr float kKey = 0.18f;

// The Rec. 709 luminance weights.
float luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// Luminance below 2^-10, and NaN (for which the negated comparison is true), goes to bin 0;
// everything else maps linearly in log2 onto bins 1 to 255. For grey 0.5, log2 is -1, t = 9/16 =
// 0.5625, and 0.5625 * 254 = 142.875, which gives bin 143.
std::uint32_t bin_of(float l) {
  if (!(l >= std::exp2(kMinLog2))) return 0;
  const float t = std::clamp((std::log2(l) - kMinLog2) / kLog2Range, 0.0f, 1.0f);
  return 1 + static_cast<std::uint32_t>(t * 254.0f);
}

// Gives the log2 luminance at the middle of a bin, the inverse of bin_of: bin 143 gives -10 +
// 142.5 / 254 * 16, about -1.02.
float bin_middle(std::uint32_t bin) { return kMinLog2 + (static_cast<float>(bin) - 0.5f) / 254.0f * kLog2Range; }

// The rational filmic curve, clamped to [0, 1]; filmic(0) is 0.
float filmic(float x) { return std::clamp((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f); }

// Encodes a linear value with the piecewise sRGB curve and rounds it to the nearest byte.
std::uint8_t srgb_byte(float linear) {
  const float s = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0f, 1.0f) * 255.0f));
}

class TonemapTest : public app::test::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    if (IsSkipped()) return;
    r().resize(kWidth, kHeight);
  }
  // A window size that is not a multiple of the 16 x 16 workgroup.
  static constexpr std::uint32_t kWidth = 100;
  // With 100 x 50, the whole workgroups cover 96 x 48 = 4608 pixels, which is kCounted below.
  static constexpr std::uint32_t kHeight = 50;
  // The pixels the histogram pass reaches: whole workgroups only.
  static constexpr std::uint32_t kCounted = (kWidth / 16 * 16) * (kHeight / 16 * 16);
};

TEST_F(TonemapTest, HistogramOfAUniformFrameFillsOneBinOverTheStartingOnes) {
  const Tonemap tonemap = Tonemap::create(r(), builder());
  // The buffer is read as 1024 words, and a new Tonemap holds 1 in every one of them.
  EXPECT_THAT(read<std::uint32_t>(tonemap.histogram_buffer(), 1024), ::testing::Each(1u));
  clear(r().color_texture.view, {0.5, 0.5, 0.5, 1.0});
  const app::render::compute_pipeline::NamedResource resources[] = {
      {"src", app::render::compute_pipeline::BindResource::texture(r().color_texture)},
      {"dst", app::render::compute_pipeline::BindResource::buffer(tonemap.histogram_buffer())}};
  // The dispatch covers the whole window size, but only the pixels of whole workgroups are
  // counted.
  tonemap.histogram().dispatch(gpu(), nullptr, resources, kWidth, kHeight, 1);

  const std::vector<std::uint32_t> bins = read<std::uint32_t>(tonemap.histogram_buffer(), 1024);
  const std::uint32_t bin = bin_of(luminance(0.5f, 0.5f, 0.5f));
  ASSERT_EQ(bin, 143u);
  // The uniform frame adds kCounted to bin 143 on top of its starting 1, and every other bin keeps
  // its 1.
  for (std::uint32_t i = 0; i < bins.size(); ++i) EXPECT_EQ(bins[i], i == bin ? 1 + kCounted : 1u) << i;
}

TEST_F(TonemapTest, ExposureMovesTowardsTheMeanAndEmptiesTheHistogram) {
  struct Case {
    WGPUColor color;
    bool black;
  };
  for (const Case& c : {Case{{0.5, 0.25, 1.0, 1.0}, false}, Case{{4.0, 4.0, 4.0, 1.0}, false},
                        Case{{0.0, 0.0, 0.0, 1.0}, true}}) {
    const Tonemap tonemap = Tonemap::create(r(), builder());
    clear(r().color_texture.view, c.color);
    tonemap.measure(r());
    const float l = luminance(float(c.color.r), float(c.color.g), float(c.color.b));
    const std::uint32_t bin = bin_of(l);
    // The starting 1 in every bin 1 to 255 takes part in the first mean.
    double weighted = static_cast<double>(kCounted) * bin_middle(bin);
    double count = kCounted;
    // For black, every counted pixel falls in bin 0, which the mean leaves out, so only the 255
    // starting ones count.
    if (c.black) weighted = count = 0.0;
    for (std::uint32_t i = 1; i < 256; ++i) {
      weighted += bin_middle(i);
      count += 1.0;
    }
    // The expected value is a starting exposure of 0 moved by kAdaptation toward the mean log2
    // luminance.
    const float expected = static_cast<float>(weighted / count) * kAdaptation;
    EXPECT_NEAR(read<float>(tonemap.exposure_buffer(), 4)[0], expected, 1e-4f) << l;
    // measure leaves the histogram at zero, so the starting ones count only in the first frame.
    EXPECT_THAT(read<std::uint32_t>(tonemap.histogram_buffer(), 1024), ::testing::Each(0u));

    // A second frame of the same colour moves on from there.
    tonemap.measure(r());
    // In the second frame only the counted pixels fill bins, so the target is the colour's bin
    // middle; for black nothing is counted, and the exposure stays where it was.
    const float target = c.black ? expected : bin_middle(bin);
    EXPECT_NEAR(read<float>(tonemap.exposure_buffer(), 4)[0], expected + (target - expected) * kAdaptation, 1e-4f);
  }
}

TEST_F(TonemapTest, AKnownColourComesOutThroughTheCurveAtTheMeasuredExposure) {
  const Tonemap tonemap = Tonemap::create(r(), builder());
  const float colour[3] = {0.5f, 0.25f, 1.0f};
  clear(r().color_texture.view, {colour[0], colour[1], colour[2], 1.0});
  // Empty 1 x 1 x 1 volumes fill the lighting and occupancy bindings.
  const Texture lighting =
      Texture::create_3d({1, 1, 1}, TextureFormat3d::Rgba16Float, false, gpu().queue, gpu().device);
  const Texture occupancy = Texture::create_3d({1, 1, 1}, TextureFormat3d::R8Unorm, false, gpu().queue, gpu().device);
  const Texture surface = Texture::create_target(gpu().device, kWidth, kHeight, r().config.format);
  tonemap.tonemap(r(), surface.view, lighting.view, occupancy.view);

  const float exposure = read<float>(tonemap.exposure_buffer(), 4)[0];
  // The scale is 0.18 / 2^exposure, so a larger measured exposure gives a darker picture.
  const float scale = kKey / std::exp2(exposure);
  std::uint8_t expected[3];
  for (int i = 0; i < 3; ++i) expected[i] = srgb_byte(filmic(colour[i] * scale));
  // On a BGRA surface, red and blue swap places in memory.
  if (r().config.format == WGPUTextureFormat_BGRA8UnormSrgb) std::swap(expected[0], expected[2]);

  const std::vector<std::uint8_t> texels = app::test::read_texels(gpu(), surface.texture, kWidth, kHeight);
  // Every pixel, the ones beyond the histogram's whole workgroups included, is drawn.
  for (std::size_t p = 0; p < texels.size(); p += 4) {
    // A tolerance of 1 allows for rounding differences between the shader and the CPU formulas.
    for (int i = 0; i < 3; ++i) ASSERT_NEAR(texels[p + i], expected[i], 1) << "pixel " << p / 4 << " channel " << i;
    ASSERT_EQ(texels[p + 3], 255);
  }
}

}  // namespace
