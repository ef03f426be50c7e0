/*
 * Checks the renderer's set-up choices first as pure functions, then on real drivers. Without a
 * GPU, it tests surface format choice, surface configuration, the device feature request and the
 * fallbacks from granted features. A headless software device must then grant every feature the
 * request names, and a validation error must end the process through the fatal hook; this runs in
 * a gtest death-test child. The window test takes its own X display and builds a full renderer. It
 * checks buffers, samplers, allocator ranges, scene settings and texture lookup, then presents two
 * cleared frames and polls the window's centre pixel until each colour appears.
 */
#include "app/render/renderer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/test/gpu_fixture.hpp"
#include "app/test/own_display.hpp"
#include "app/test/x11_screen.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"

namespace {

namespace gpu = app::render::gpu;
using app::render::choose_surface_format;
using app::render::device_request;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

// The first sRGB entry in list order wins, so the two sRGB formats swap places between cases one
// and two. A list without sRGB formats, or an empty list, chooses nothing.
TEST(SurfaceFormat, FirstSrgbFormatInListOrder) {
  struct Case {
    std::vector<WGPUTextureFormat> formats;
    std::optional<WGPUTextureFormat> chosen;
  };
  const Case cases[] = {
      {{WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_RGBA8UnormSrgb},
       WGPUTextureFormat_BGRA8UnormSrgb},
      {{WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_BGRA8UnormSrgb}, WGPUTextureFormat_RGBA8UnormSrgb},
      {{WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA16Float}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_surface_format(c.formats), c.chosen);
}

// Built from the window's default size constants, which these checks pin at 1920 x 1080.
TEST(SurfaceConfig, FifoAtTheGivenSizeWithTheFormatAsOnlyViewFormat) {
  const gpu::SurfaceConfig config =
      app::render::surface_config(WGPUTextureFormat_BGRA8UnormSrgb, {app::window::kWidth, app::window::kHeight});
  EXPECT_EQ(config.usage, WGPUTextureUsage_RenderAttachment);
  EXPECT_EQ(config.present_mode, WGPUPresentMode_Fifo);
  EXPECT_EQ(config.alpha_mode, WGPUCompositeAlphaMode_Auto);
  EXPECT_EQ(config.width, 1920u);
  EXPECT_EQ(config.height, 1080u);
  EXPECT_THAT(config.view_formats, ElementsAre(WGPUTextureFormat_BGRA8UnormSrgb));
}

// The three required features come first, in the order listed in `required`, even when nothing is
// offered.
TEST(DeviceRequest, AsksForTheRequiredFeaturesAndTheOptionalOnesOffered) {
  const WGPUFeatureName required[] = {WGPUFeatureName_TimestampQuery, WGPUFeatureName_IndirectFirstInstance,
                                      WGPUFeatureName_RG11B10UfloatRenderable};
  // Nothing offered: the required features are still asked for, so the request fails loudly.
  EXPECT_THAT(device_request({}).features, ElementsAreArray(required));

  const WGPUFeatureName everything[] = {
      WGPUFeatureName_TimestampQuery, WGPUFeatureName_IndirectFirstInstance,
      WGPUFeatureName_RG11B10UfloatRenderable, WGPUFeatureName_ShaderF16,
      WGPUFeatureName_Float32Filterable, WGPUFeatureName_R8UnormStorage,
      WGPUFeatureName_MultiDrawIndirect, WGPUFeatureName_ChromiumExperimentalTimestampQueryInsidePasses};
  // ShaderF16 is offered but must not be requested. The other optional features are requested once
  // offered, in any order. The buffer limit asked for is 1 << 30 bytes, 1 GiB.
  const gpu::DeviceRequest request = device_request(everything);
  EXPECT_THAT(request.features, ::testing::UnorderedElementsAre(
                                    WGPUFeatureName_TimestampQuery, WGPUFeatureName_IndirectFirstInstance,
                                    WGPUFeatureName_RG11B10UfloatRenderable, WGPUFeatureName_Float32Filterable,
                                    WGPUFeatureName_R8UnormStorage, WGPUFeatureName_MultiDrawIndirect,
                                    WGPUFeatureName_ChromiumExperimentalTimestampQueryInsidePasses));
  EXPECT_EQ(request.max_buffer_size, 1ull << 30);
}

// The grant has multi-draw indirect but lacks R8UnormStorage and the timestamp features, so the
// matching flags stay false and three fallbacks are reported.
TEST(DeviceFeatures, FallbacksFollowWhatWasGranted) {
  const WGPUFeatureName granted[] = {WGPUFeatureName_MultiDrawIndirect, WGPUFeatureName_Float32Filterable};
  const app::render::DeviceFeatures features = app::render::device_features(granted, granted);
  EXPECT_TRUE(features.multi_draw_indirect);
  EXPECT_FALSE(features.timestamps_inside_passes);
  EXPECT_FALSE(features.format_features) << "r8-unorm-storage is missing";
  EXPECT_EQ(features.fallbacks().size(), 3u);
}

// Every requested feature must appear among the granted ones. The offered list and fallback lines
// are printed to help diagnose a driver.
TEST(SoftwareDevice, GrantsWhatTheRendererAsks) {
  const app::render::DeviceSetup setup = app::test::headless_device();
  const std::vector<WGPUFeatureName> granted = gpu::device_features(setup.gpu.device);
  for (WGPUFeatureName f : device_request(setup.features.offered).features) EXPECT_THAT(granted, Contains(f));
  std::string offered;
  for (WGPUFeatureName f : setup.features.offered) offered += gpu::feature_name(f) + " ";
  std::printf("offered: %s\n", offered.c_str());
  for (const std::string& line : setup.features.fallbacks()) std::printf("fallback: %s\n", line.c_str());
}

TEST(SoftwareDeviceDeathTest, UncaughtValidationErrorIsLoggedAndFatal) {
  // In the threadsafe style the child re-runs the test binary up to this test before running the
  // statement, so the child does not rely on state from the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body exits with 0 if it gets through. The expected exit code 1, with the log line matching
  // the pattern, can therefore come only from the installed fatal hook reacting to the invalid
  // buffer.
  EXPECT_EXIT(
      {
        base::log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        base::install_fatal_hook();
        const app::render::DeviceSetup setup = app::test::headless_device();
        // A buffer that is both mappable for reading and a uniform buffer is invalid.
        const gpu::Buffer bad =
            gpu::create_buffer(setup.gpu.device, {"bad", 16, WGPUBufferUsage_MapRead | WGPUBufferUsage_Uniform});
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "Dawn error: .*panicked");
}

// Polls what the X server shows at the window's centre until it is `rgb`.
bool shows_colour(app::window::EventLoop& loop, const app::window::X11Handles& window, std::uint32_t rgb) {
  // Up to 30 seconds at 10 ms intervals. Events are polled each round so the window keeps being
  // serviced while the X server catches up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    loop.poll_events();
    // (960, 540) is the centre of the 1920 x 1080 window.
    if (app::test::window_pixel(window, 960, 540) == rgb) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(RendererWindow, ConfiguresTheSurfaceAndPresentsClearedFrames) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  // The window's picture is read back: no other test's window may cover it.
  const auto own = app::test::use_own_display();
  ASSERT_TRUE(own.has_value()) << own.error();
  auto loop = app::window::EventLoop::create();
  ASSERT_TRUE(loop.has_value()) << loop.error();
  // Built with default options, unlike the suite renderer in the targets test.
  app::render::Renderer r = app::render::Renderer::create(*loop);

  const app::window::X11Handles native = r.window->x11_handles();
  EXPECT_EQ(app::test::window_title(native), "Zaf");
  EXPECT_EQ(r.size, (app::window::Size{1920, 1080}));
  EXPECT_EQ(r.config.width, 1920u);
  EXPECT_EQ(r.config.height, 1080u);
  EXPECT_EQ(r.config.present_mode, WGPUPresentMode_Fifo);
  EXPECT_TRUE(r.config.format == WGPUTextureFormat_BGRA8UnormSrgb ||
              r.config.format == WGPUTextureFormat_RGBA8UnormSrgb);
  EXPECT_TRUE(r.camera_buffer && r.shadow_buffer && r.scene_buffer);
  EXPECT_TRUE(r.camera_bind_group_layout && r.depth_camera_bind_group_layout);
  EXPECT_TRUE(r.samplers.linear && r.samplers.shadow && r.samplers.anisotropic && r.samplers.linear_repeat);
  // Buffers above the default 256 MiB limit: a device without the raised limit would have
  // stopped the program through its error handler.
  // The terrain's and program's room (1,000,000,000 and 400,000,000 bytes) and the garden's
  // room on top fill the largest buffer the device allows.
  EXPECT_EQ(r.mesh_manager.vertex_allocator().initial_range().end, 1ull << 30);
  EXPECT_EQ(r.mesh_manager.index_allocator().initial_range().end, 1ull << 30);

  // The scene file is read at set-up; textures load through the renderer and are found by name.
  const auto scene = app::render::uniforms::read_scene_settings(app::render::uniforms::kSceneFile);
  ASSERT_TRUE(scene.has_value()) << scene.error();
  EXPECT_EQ(r.scene_settings, *scene);
  r.upload_scene_settings();
  const auto stem = r.load_texture("stem_green_basecolor.png", true, game::material::AutoGenerate{});
  ASSERT_TRUE(stem.has_value()) << stem.error();
  // A lookup by name must return the same object the texture store holds for the returned handle,
  // not a copy.
  EXPECT_EQ(&r.get_texture_by_name("stem_green_basecolor.png"), r.textures.get(*stem));

  // Two frames of different colours, so a stale window content cannot pass.
  const std::pair<WGPUColor, std::uint32_t> frames[] = {{{0.0, 1.0, 0.0, 1.0}, 0x00FF00u},
                                                         {{1.0, 0.0, 1.0, 1.0}, 0xFF00FFu}};
  // Green and then magenta (0x00FF00, then 0xFF00FF). Each frame differs from the last, so the
  // check only passes once the new frame is shown.
  for (const auto& [colour, rgb] : frames) {
    // A busy machine may time out the acquisition; the frame loop skips such a frame too.
    gpu::SurfaceFrame frame = gpu::current_surface_texture(r.surface);
    for (int retry = 0; retry < 10 && frame.status == WGPUSurfaceGetCurrentTextureStatus_Timeout; ++retry)
      frame = gpu::current_surface_texture(r.surface);
    ASSERT_TRUE(frame.ok()) << "status " << frame.status;
    gpu::CommandEncoder encoder = gpu::create_command_encoder(r.gpu.device, "clear");
    gpu::record_clear_pass(encoder, gpu::create_view(frame.texture), colour);
    gpu::submit(r.gpu.queue, std::move(encoder));
    gpu::present(r.surface);
    // When the pixel cannot be read, the message shows 0.
    EXPECT_TRUE(shows_colour(*loop, native, rgb)) << std::hex << "expected 0x" << rgb << ", the window shows 0x"
                                                  << app::test::window_pixel(native, 960, 540).value_or(0);
  }
}

}  // namespace
