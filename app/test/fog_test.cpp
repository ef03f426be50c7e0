// The fog set on the software driver: target sizes and blur blocks, the blend modes of the
// filters, and the scattering of a known depth against the shaders' formulas.
#include "app/render/fog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/render/global_illumination.hpp"
#include "app/render/gpu_pass.hpp"
#include "app/render/uniforms.hpp"
#include "app/test/renderer_fixture.hpp"

namespace {

namespace gpu = app::render::gpu;
using app::render::compute_pipeline::BindResource;
using app::render::compute_pipeline::NamedResource;
using app::render::fog::Fog;
using app::render::fog::ScatteringData;
using app::render::texture::Texture;

// The shaders' constants (data/shaders/include/fog_common.wgsl).
constexpr float kFogDensity = 0.012f;
constexpr float kFogFalloff = 0.08f;
constexpr std::array<float, 3> kFogColour = {0.62f, 0.7f, 0.8f};
constexpr float kFogFar = 400.0f;

// target_side divides with truncation and then raises a zero result to one: 1921 / 2 = 960.5 gives
// 960, and 3 / 4 = 0 gives 1.
TEST(FogTargets, SidesDivideTheSurfaceButNeverReachZero) {
  struct Case {
    std::uint32_t side, divisor, expected;
  };
  for (const Case& c : {Case{1921, 2, 960}, Case{1081, 2, 540}, Case{1921, 4, 480}, Case{1081, 4, 270},
                        Case{3, 4, 1}, Case{1, 2, 1}, Case{4, 4, 1}})
    EXPECT_EQ(app::render::fog::target_side(c.side, c.divisor), c.expected) << c.side << "/" << c.divisor;
}

// An 11-11-10 float texel's three channels.
std::array<float, 3> unpack_rg11b10(std::uint32_t v) {
  // Decodes one unsigned small float that has a 5-bit exponent with bias 15. Exponent 0 is
  // denormal, mantissa · 2^(−14 − mantissa_bits). Otherwise it is (1 + mantissa / 2^mantissa_bits)
  // · 2^(exponent − 15). For example, 11-bit 0x3c0 has exponent 15 and mantissa 0, giving 1.0.
  const auto decode = [](std::uint32_t bits, int mantissa_bits) {
    const std::uint32_t mantissa = bits & ((1u << mantissa_bits) - 1);
    const int exponent = static_cast<int>(bits >> mantissa_bits);
    if (exponent == 0) return std::ldexp(static_cast<float>(mantissa), -14 - mantissa_bits);
    return std::ldexp(1.0f + static_cast<float>(mantissa) / static_cast<float>(1 << mantissa_bits), exponent - 15);
  };
  // Red sits in the low 11 bits and green in the next 11, each with a 6-bit mantissa. Blue takes
  // the top 10 bits with a 5-bit mantissa.
  return {decode(v & 0x7ff, 6), decode((v >> 11) & 0x7ff, 6), decode(v >> 22, 5)};
}

class FogTest : public app::test::RendererTest {
 protected:
  // The base fixture may skip, and then no renderer exists to build the fog from. The 64 x 32
  // window is set before creating Fog so that its two levels start at 32 x 16 and 16 x 8.
  void SetUp() override {
    RendererTest::SetUp();
    if (IsSkipped()) return;
    r().resize(64, 32);
    fog_.emplace(Fog::create(r(), builder()));
  }

  // Uses a render pass with only a depth attachment: the Clear load op writes value to every texel
  // and Store keeps it. The pass is submitted on its own, so later submissions on the same queue
  // see the cleared depth.
  static void clear_depth(const Texture& depth, float value) {
    gpu::CommandEncoder encoder = gpu::create_command_encoder(gpu().device, "clear depth");
    WGPURenderPassDepthStencilAttachment attachment{};
    attachment.view = depth.view.get();
    attachment.depthLoadOp = WGPULoadOp_Clear;
    attachment.depthStoreOp = WGPUStoreOp_Store;
    attachment.depthClearValue = value;
    WGPURenderPassDescriptor desc{};
    desc.depthStencilAttachment = &attachment;
    gpu::end_pass(gpu::RenderPassEncoder(wgpuCommandEncoderBeginRenderPass(encoder.get(), &desc)));
    gpu::submit(gpu().queue, std::move(encoder));
  }

  // Pass uniforms that map clip space straight to the world, the eye at the origin.
  static void identity_camera() {
    app::render::uniforms::PassUniforms u{};
    // With an identity inverse view-projection, a clip-space point is its own world position, so
    // expected_air can compute distances straight from NDC.
    u.inverse_view_projection = glm::mat4(1.0f);
    u.eye_position = glm::vec3(0.0f);
    gpu::write_buffer(gpu().queue, r().camera_buffer, 0, std::as_bytes(std::span(&u, 1)));
  }

  // What the air's scattering is at uv for depth d under identity_camera().
  static std::array<float, 3> expected_air(float u, float v, float d) {
    const glm::vec3 ndc(u * 2.0f - 1.0f, 1.0f - v * 2.0f, 0.5f);
    const glm::vec3 direction = glm::normalize(ndc);
    // Depth 0 is the sky and counts as kFogFar. Any other depth is the length of (ndc.x, ndc.y,
    // d), capped at kFogFar.
    const float distance = d <= 0.0f ? kFogFar : std::min(glm::length(glm::vec3(ndc.x, ndc.y, d)), kFogFar);
    const float k = kFogFalloff * direction.y * distance;
    // (1 − e^−k) / k tends to 1 as k → 0, and the branch avoids dividing by a near-zero k. At u =
    // v = 0.5, direction.y is 0, so the factor is 1. With d = 1, od = 0.012 and red = 0.62 · (1 −
    // e^−0.012) ≈ 0.0074.
    const float factor = std::abs(k) > 1e-4f ? (1.0f - std::exp(-k)) / k : 1.0f;
    const float od = kFogDensity * distance * factor;
    return {kFogColour[0] * (1 - std::exp(-od)), kFogColour[1] * (1 - std::exp(-od)),
            kFogColour[2] * (1 - std::exp(-od))};
  }

  // Stays empty when the fixture is skipped, because Fog can only be created after the renderer
  // exists.
  std::optional<Fog> fog_;
};

TEST_F(FogTest, TargetsFollowTheWindowWithTheirBlurBlocks) {
  // Both textures of a level share one size and format. Each params buffer holds four floats: the
  // blur direction, then the texel size. For example, a 32-wide level gives fw = 0.03125.
  const auto check = [&](const ScatteringData& level, std::uint32_t w, std::uint32_t h) {
    for (const Texture* t : {&level.blur_texture, &level.scattering_texture}) {
      const gpu::TextureDesc desc = gpu::texture_desc(t->texture);
      EXPECT_EQ(desc.size.width, w);
      EXPECT_EQ(desc.size.height, h);
      EXPECT_EQ(desc.format, WGPUTextureFormat_RG11B10Ufloat);
    }
    const float fw = 1.0f / static_cast<float>(w), fh = 1.0f / static_cast<float>(h);
    EXPECT_THAT(read<float>(level.horizontal_params, 16), ::testing::ElementsAre(1.0f, 0.0f, fw, fh));
    EXPECT_THAT(read<float>(level.vertical_params, 16), ::testing::ElementsAre(0.0f, 1.0f, fw, fh));
  };
  check(fog_->scattering_data, 32, 16);
  check(fog_->refraction_scattering_data, 16, 8);
  // 1921 x 1081 exercises the truncating division: 960 x 540 at the first level and 480 x 270 at
  // the second, as in the target_side cases.
  r().resize(1921, 1081);
  fog_->resize(r());
  check(fog_->scattering_data, 960, 540);
  check(fog_->refraction_scattering_data, 480, 270);
  // A window a few pixels small keeps targets of one texel.
  r().resize(3, 3);
  fog_->resize(r());
  check(fog_->scattering_data, 1, 1);
  check(fog_->refraction_scattering_data, 1, 1);
  // Restores the renderer's size only; fog_ is not resized here, so its targets stay 1 x 1 for the
  // rest of this test.
  r().resize(64, 32);

  // The camera group takes the two results and the six bounce volumes.
  const auto gi = app::render::global_illumination::GlobalIllumination::create(r(), builder());
  const app::render::CameraGroupSources sources = fog_->camera_group_sources(gi);
  // Compares pointers, so the sources must refer to the fog's own views rather than to other
  // objects.
  EXPECT_EQ(sources.scattering, &fog_->scattering_data.scattering_texture.view);
  EXPECT_EQ(sources.refraction, &fog_->refraction_scattering_data.scattering_texture.view);
  EXPECT_EQ(sources.illumination[5], &gi.gi_data[5].view);
  r().update_camera_bind_group(sources);
}

TEST_F(FogTest, TheCopyFilterAddsItsSourceOntoTheTarget) {
  const Texture src = Texture::create_target(gpu().device, 8, 8, WGPUTextureFormat_RGBA16Float);
  const Texture target = Texture::create_target(gpu().device, 8, 8, WGPUTextureFormat_RGBA16Float);
  // The expected result is the per-channel sum, 0.5 + 0.25 = 0.75 for red and green and 1.0 + 0.0
  // for blue. Alpha, however, is 1.0 and not 1.5.
  clear(src.view, {0.5, 0.25, 1.0, 1.0});
  clear(target.view, {0.25, 0.5, 0.0, 0.5});
  gpu::CommandEncoder encoder = gpu::create_command_encoder(gpu().device, "copy");
  const NamedResource resources[] = {{"src", BindResource::texture(src)},
                                     {"texture_sampler", BindResource::sampler(r().samplers.linear)}};
  fog_->copy_filter.draw(gpu().device, encoder, resources, target);
  gpu::submit(gpu().queue, std::move(encoder));
  const std::vector<std::byte> raw = gpu::read_texture(gpu(), target.texture, 0, 8);
  // RGBA16Float is 8 bytes per texel, so the halves come in groups of four. They are copied rather
  // than cast to avoid reading bytes through another type.
  std::vector<std::uint16_t> halves(raw.size() / 2);
  std::memcpy(halves.data(), raw.data(), raw.size());
  for (std::size_t i = 0; i < halves.size(); i += 4) {
    ASSERT_FLOAT_EQ(half(halves[i]), 0.75f);
    ASSERT_FLOAT_EQ(half(halves[i + 1]), 0.75f);
    ASSERT_FLOAT_EQ(half(halves[i + 2]), 1.0f);
    ASSERT_FLOAT_EQ(half(halves[i + 3]), 1.0f);  // alpha: the source's
  }
}

TEST_F(FogTest, ScatteringMatchesTheHeightFogFormula) {
  identity_camera();
  const ScatteringData& air = fog_->scattering_data;
  const Texture* noise = r().textures.get(fog_->blue_noise);
  ASSERT_NE(noise, nullptr);
  // Near surfaces (depth 1) and the open sky (depth 0, counted as the far distance).
  for (const float d : {1.0f, 0.0f}) {
    // Every texel gets the same depth, so the only thing varying across the image is the view
    // direction from the texel's uv.
    clear_depth(r().depth_texture, d);
    gpu::CommandEncoder encoder = gpu::create_command_encoder(gpu().device, "scattering");
    const NamedResource resources[] = {{"depth", BindResource::texture(r().depth_texture)},
                                       {"texture_sampler", BindResource::sampler(r().samplers.linear)},
                                       {"noise", BindResource::texture(*noise)},
                                       {"noise_sampler", BindResource::sampler(r().samplers.linear_repeat)}};
    fog_->scattering_filter.draw(gpu().device, encoder, resources, air.scattering_texture);
    gpu::submit(gpu().queue, std::move(encoder));

    // At the 64 x 32 window, the scattering level is 32 x 16, which is 512 texels stored
    // row-major.
    const std::vector<std::uint32_t> texels = read_texels32(air.scattering_texture.texture);
    ASSERT_EQ(texels.size(), 32u * 16);
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 32; ++x) {
        const float u = (static_cast<float>(x) + 0.5f) / 32.0f, v = (static_cast<float>(y) + 0.5f) / 16.0f;
        const std::array<float, 3> expected = expected_air(u, v, d);
        const std::array<float, 3> got = unpack_rg11b10(texels[y * 32 + x]);
        // The blue-noise dither moves a value by up to 1/64 of it, the 11-bit float's rounding by
        // up to 1/32.
        for (int c = 0; c < 3; ++c)
          ASSERT_NEAR(got[c], expected[c], expected[c] * 0.05f + 1e-5f) << x << "," << y << " depth " << d;
      }
  }
}

TEST_F(FogTest, AFrameBlursAUniformFogAndClearWaterAddsNothing) {
  identity_camera();
  // Looking straight along the fog's height, at a wall one unit away: nearly the same everywhere.
  clear_depth(r().depth_texture, 1.0f);
  clear_depth(r().water_depth_texture, 1.0f);
  gpu::CommandEncoder encoder = gpu::create_command_encoder(gpu().device, "fog");
  // draw runs the whole frame, including the blur passes. The three sampled points therefore use a
  // 10% tolerance: a blur of a nearly uniform field moves each value only a little.
  fog_->draw(r(), encoder, r().depth_texture, r().water_depth_texture);
  gpu::submit(gpu().queue, std::move(encoder));

  const std::vector<std::uint32_t> texels = read_texels32(fog_->scattering_data.scattering_texture.texture);
  for (const auto& [x, y] : {std::pair{16u, 8u}, std::pair{8u, 4u}, std::pair{24u, 12u}}) {
    const float u = (static_cast<float>(x) + 0.5f) / 32.0f, v = (static_cast<float>(y) + 0.5f) / 16.0f;
    const std::array<float, 3> expected = expected_air(u, v, 1.0f);
    const std::array<float, 3> got = unpack_rg11b10(texels[y * 32 + x]);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expected[c], expected[c] * 0.1f) << x << "," << y;
  }
  // The same depth above and below the water surface: no water in between.
  EXPECT_THAT(read_texels32(fog_->refraction_scattering_data.scattering_texture.texture), ::testing::Each(0u));
}

}  // namespace
