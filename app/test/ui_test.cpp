// The interface renderer on the GPU (lavapipe under Xvfb): a frame of a panel and a line of text
// read back and compared with a reference image, the same frame shown in the window, the
// objects of the interface step, and the atlas rebuild that frees the old atlas.
#include "app/render/ui.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/render/gpu_texture.hpp"
#include "app/render/image.hpp"
#include "app/render/renderer.hpp"
#include "app/render/tui.hpp"
#include "app/render/ui_step.hpp"
#include "app/test/gpu_fixture.hpp"
#include "app/test/png_writer.hpp"
#include "app/test/temp_folder.hpp"
#include "app/test/own_display.hpp"
#include "app/test/x11_screen.hpp"

namespace {

namespace gpu = app::render::gpu;
namespace ui_step = app::render::ui_step;
using app::render::Renderer;
using app::render::TextureId;
using app::render::tui::TuiRenderer;
using app::render::ui::UiRenderer;
using game::tui::RenderableCharacters;

// The reference frame, cropped to the part the objects draw on; the rest must keep the clear colour.
constexpr const char* kReference = "app/test/data/ui_panel_text.png";
constexpr std::uint32_t kCropWidth = 400;
constexpr std::uint32_t kCropHeight = 160;
constexpr WGPUColor kClear = {0.05, 0.2, 0.1, 1.0};

class UiFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    // TheWindowShowsTheSameFrame reads the window's picture back: no other test's window may
    // cover it.
    const auto own = app::test::use_own_display();
    ASSERT_TRUE(own.has_value()) << own.error();
    auto loop = app::window::EventLoop::create();
    ASSERT_TRUE(loop.has_value()) << loop.error();
    loop_ = new app::window::EventLoop(std::move(*loop));
    renderer_ = new Renderer(Renderer::create(*loop_, {64u << 20, 32u << 20}));
  }
  static void TearDownTestSuite() {
    delete renderer_;
    delete loop_;
    renderer_ = nullptr;
    loop_ = nullptr;
  }
  void SetUp() override {
    if (!renderer_) GTEST_SKIP() << "needs an X display: run under xvfb-run";
    r().size = {1920, 1080};
  }
  static Renderer& r() { return *renderer_; }

  // A panel with a line of text in two colours, as the menu's terminal gives it.
  static RenderableCharacters panel_and_text() {
    RenderableCharacters text;
    text.panels = {{1, 1, 6, 3}};
    const std::string line = "Garden #24";
    for (std::size_t i = 0; i < line.size(); ++i)
      text.characters.push_back({static_cast<std::int32_t>(1 + i), 2, i < 6 ? 0xFFFFFFFFu : 0xFF40D0F0u,
                                 static_cast<std::uint8_t>(line[i])});
    return text;
  }

  // Draws `objects` over a cleared 1920 x 1080 texture of the surface's format and returns its
  // texels as RGBA.
  static std::vector<std::uint8_t> draw_offscreen(UiRenderer& ui) {
    gpu::TextureDesc desc;
    desc.size = {r().config.width, r().config.height, 1};
    desc.format = r().config.format;
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    desc.label = "ui test target";
    const gpu::Texture target = gpu::create_texture(r().gpu.device, desc);
    const gpu::TextureView view = gpu::create_view(target);
    gpu::CommandEncoder clear = gpu::create_command_encoder(r().gpu.device, "clear");
    gpu::record_clear_pass(clear, view, kClear);
    gpu::submit(r().gpu.queue, std::move(clear));
    ui.frame(r(), view);
    std::vector<std::uint8_t> texels = app::test::read_texels(r().gpu, target, desc.size.width, desc.size.height);
    if (desc.format == WGPUTextureFormat_BGRA8UnormSrgb)
      for (std::size_t i = 0; i < texels.size(); i += 4) std::swap(texels[i], texels[i + 2]);
    return texels;
  }

  static inline app::window::EventLoop* loop_ = nullptr;
  static inline Renderer* renderer_ = nullptr;
};

std::vector<std::uint8_t> crop(const std::vector<std::uint8_t>& texels, std::uint32_t width) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < kCropHeight; ++y)
    out.insert(out.end(), texels.begin() + (y * width) * 4, texels.begin() + (y * width + kCropWidth) * 4);
  return out;
}

TEST_F(UiFrame, PanelAndTextMatchTheReferenceImage) {
  const app::render::shader_builder::ShaderBuilder builder({});
  UiRenderer ui = UiRenderer::create(r(), builder);
  const TuiRenderer menu = TuiRenderer::create(app::render::tui::kMenuSize, r());
  ui.objects.push_back(menu.to_renderable(panel_and_text(), 1.0f));
  const std::vector<std::uint8_t> texels = draw_offscreen(ui);
  EXPECT_TRUE(ui.objects.empty()) << "the frame empties its objects";
  EXPECT_EQ(ui.bind_groups.size(), 1u);

  // Outside the drawn part the clear colour stays.
  const std::uint32_t width = r().config.width;
  const std::uint8_t* corner = &texels[((1079u * width) + 1919u) * 4];
  for (std::uint32_t y = 0; y < 1080; y += 7)
    for (std::uint32_t x = (y < kCropHeight ? kCropWidth : 0); x < width; x += 5)
      ASSERT_TRUE(std::equal(corner, corner + 4, &texels[(y * width + x) * 4])) << x << ", " << y;

  const std::vector<std::uint8_t> actual = crop(texels, width);
  if (std::getenv("GARDEN_UPDATE_REFERENCES")) {
    const auto png = app::test::encode_png(kCropWidth, kCropHeight, app::test::PngColour::Rgba, 8, actual);
    std::ofstream(kReference, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                      static_cast<std::streamsize>(png.size()));
  }
  std::ifstream file(kReference, std::ios::binary);
  ASSERT_TRUE(file) << kReference << " is missing (GARDEN_UPDATE_REFERENCES=1 writes it)";
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  app::render::image::Image expected;
  std::string error;
  ASSERT_TRUE(app::render::image::decode_png(bytes, 4096, expected, error)) << error;
  ASSERT_EQ(expected.width, kCropWidth);
  ASSERT_EQ(expected.height, kCropHeight);
  // A small tolerance for the rasteriser: a few pixels may differ a little more at glyph edges.
  std::size_t off = 0;
  int worst = 0;
  for (std::size_t i = 0; i < actual.size(); i += 4) {
    int diff = 0;
    for (std::size_t c = 0; c < 4; ++c) diff = std::max(diff, std::abs(int(actual[i + c]) - int(expected.pixels[i + c])));
    worst = std::max(worst, diff);
    off += diff > 8;
  }
  EXPECT_LE(off, actual.size() / 4 / 200) << "pixels off by more than 8 (worst " << worst << ")";

  // The picture holds what it should: the panel darkens the clear colour, the text is bright.
  const std::uint8_t* panel = &texels[(50u * width + 30u) * 4];  // inside the panel, left of the text
  EXPECT_LT(panel[1], corner[1]);
  int bright = 0;
  for (std::size_t i = 0; i < actual.size(); i += 4) bright += actual[i] > 200 && actual[i + 1] > 200;
  EXPECT_GT(bright, 200) << "white text pixels";
}

// Whether the X server shows `rgb` at (x, y), within 3 in every channel.
bool window_shows(const app::window::X11Handles& window, int x, int y, const std::uint8_t* rgb) {
  const std::optional<std::uint32_t> pixel = app::test::window_pixel(window, x, y);
  if (!pixel) return false;
  const int got[] = {int(*pixel >> 16 & 0xFF), int(*pixel >> 8 & 0xFF), int(*pixel & 0xFF)};
  return std::abs(got[0] - rgb[0]) <= 3 && std::abs(got[1] - rgb[1]) <= 3 && std::abs(got[2] - rgb[2]) <= 3;
}

TEST_F(UiFrame, TheWindowShowsTheSameFrame) {
  UiRenderer ui = UiRenderer::create(r(), app::render::shader_builder::ShaderBuilder({}));
  const TuiRenderer menu = TuiRenderer::create(app::render::tui::kMenuSize, r());
  ui.objects.push_back(menu.to_renderable(panel_and_text(), 1.0f));
  const std::vector<std::uint8_t> expected = draw_offscreen(ui);
  const std::uint32_t width = r().config.width;

  // A pixel of the panel, one of the brightest text pixels and one of the untouched ground
  // (inside xvfb-run's default screen of 1280 x 1024, which the X server can read back).
  std::size_t brightest = 0;
  for (std::size_t y = 0; y < kCropHeight; ++y)
    for (std::size_t x = 0; x < kCropWidth; ++x) {
      const std::size_t i = (y * width + x) * 4;
      if (expected[i] + expected[i + 1] > expected[brightest] + expected[brightest + 1]) brightest = i;
    }
  const int bx = static_cast<int>(brightest / 4 % width), by = static_cast<int>(brightest / 4 / width);
  const std::array<std::pair<int, int>, 3> points = {{{30, 50}, {bx, by}, {1000, 600}}};

  // Frames are presented until the window shows them: a frame presented before the window is
  // mapped is lost.
  const app::window::X11Handles native = r().window->x11_handles();
  std::array<bool, 3> shown{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && !(shown[0] && shown[1] && shown[2])) {
    gpu::SurfaceFrame frame = gpu::current_surface_texture(r().surface);
    if (frame.ok()) {
      const gpu::TextureView view = gpu::create_view(frame.texture);
      gpu::CommandEncoder clear = gpu::create_command_encoder(r().gpu.device, "clear");
      gpu::record_clear_pass(clear, view, kClear);
      gpu::submit(r().gpu.queue, std::move(clear));
      ui.objects.push_back(menu.to_renderable(panel_and_text(), 1.0f));
      ui.frame(r(), view);
      gpu::present(r().surface);
    }
    loop_->poll_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (std::size_t k = 0; k < points.size(); ++k) {
      const auto [x, y] = points[k];
      shown[k] = window_shows(native, x, y, &expected[(static_cast<std::size_t>(y) * width + x) * 4]);
    }
  }
  EXPECT_TRUE(shown[0]) << "the panel";
  EXPECT_TRUE(shown[1]) << "text at " << bx << ", " << by;
  EXPECT_TRUE(shown[2]) << "the ground";
}

TEST_F(UiFrame, InterfaceStepDrawsInItsOrder) {
  UiRenderer ui = UiRenderer::create(r(), app::render::shader_builder::ShaderBuilder({}));
  const TuiRenderer hud = TuiRenderer::create(app::render::tui::kHudSize, r());
  const TuiRenderer menu = TuiRenderer::create(app::render::tui::kMenuSize, r());
  const auto image = [&](std::string_view name) {
    return r().load_texture(name, true, game::material::NoMipmaps{}).value();
  };
  const RenderableCharacters menu_text = panel_and_text();
  const RenderableCharacters game_text;

  // No game: the backdrop over the full height, then the menu's text; no crosshair.
  ui_step::compose(ui, r(), hud, menu, {nullptr, 0, menu_text});
  ASSERT_EQ(ui.objects.size(), 2u);
  EXPECT_EQ(ui.objects[0].texture, image(ui_step::kMenuBackground));
  EXPECT_EQ(ui.objects[0].geometry.vertices[2].position, glm::vec2(5000.0f, 2160.0f));
  EXPECT_EQ(ui.objects[1].texture, menu.texture);
  const std::uint64_t textures = r().textures.count();
  (void)draw_offscreen(ui);
  EXPECT_TRUE(ui.objects.empty());

  // A game with the menu closed: the game's text and the crosshair, no gradient.
  struct Case {
    app::window::Size size;
    float crosshair_left_px, crosshair_top_px;
  };
  for (const Case& c : {Case{{1920, 1080}, 944.0f, 524.0f}, Case{{3840, 2160}, 1904.0f, 1048.0f}}) {
    r().size = c.size;
    const float units_per_pixel = 2160.0f / static_cast<float>(c.size.height);
    ui_step::compose(ui, r(), hud, menu, {&game_text, ui_step::kMenuClosed, menu_text});
    ASSERT_EQ(ui.objects.size(), 3u);
    EXPECT_EQ(ui.objects[0].texture, hud.texture);
    EXPECT_EQ(ui.objects[1].texture, image(ui_step::kCrosshair));
    const auto& corner = ui.objects[1].geometry.vertices;
    EXPECT_FLOAT_EQ(corner[0].position.x / units_per_pixel, c.crosshair_left_px);
    EXPECT_FLOAT_EQ(corner[0].position.y / units_per_pixel, c.crosshair_top_px);
    EXPECT_FLOAT_EQ((corner[2].position.x - corner[0].position.x) / units_per_pixel,
                    32.0f * static_cast<float>(c.size.height) / 1080.0f);
    EXPECT_EQ(ui.objects[2].texture, menu.texture);
    ui.objects.clear();
  }
  r().size = {1920, 1080};
  // The menu open over a game: the gradient over the game's text and the crosshair.
  ui_step::compose(ui, r(), hud, menu, {&game_text, 2, menu_text});
  ASSERT_EQ(ui.objects.size(), 4u);
  EXPECT_EQ(ui.objects[2].texture, image(ui_step::kMenuGradient));
  EXPECT_EQ(ui.objects[3].texture, menu.texture);
  // The empty heads-up text gets its bind group and draws nothing.
  (void)draw_offscreen(ui);
  EXPECT_TRUE(ui.bind_groups.contains(hud.texture));
  // The images were loaded when the interface renderer was made: no frame adds a texture.
  EXPECT_EQ(r().textures.count(), textures);
}

// The working folder set to another for the life of the value.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder) : home_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  ~WorkingFolder() { std::filesystem::current_path(home_); }

 private:
  std::filesystem::path home_;
};

// A rebuild (after every resize and shader reload) takes the font read at start: the font file
// gone by then changes nothing. The font is read from a working folder of the test's own.
TEST_F(UiFrame, RebuildingTheAtlasFreesTheOldOne) {
  UiRenderer ui = UiRenderer::create(r(), app::render::shader_builder::ShaderBuilder({}));
  const app::test::TempFolder folder;
  std::filesystem::create_directories((folder.path() / app::render::glyph_atlas::kFontPath).parent_path());
  std::filesystem::copy_file(app::render::glyph_atlas::kFontPath, folder.path() / app::render::glyph_atlas::kFontPath);
  const WorkingFolder working(folder.path());
  TuiRenderer menu = TuiRenderer::create(app::render::tui::kMenuSize, r());
  std::filesystem::remove(app::render::glyph_atlas::kFontPath);
  const std::vector<std::uint8_t> before = [&] {
    ui.objects.push_back(menu.to_renderable(panel_and_text(), 1.0f));
    return draw_offscreen(ui);
  }();
  const std::uint64_t textures = r().textures.count();
  for (int i = 0; i < 3; ++i) {
    const TextureId old = menu.texture;
    app::render::tui::rebuild(menu, r(), ui);
    EXPECT_NE(menu.texture, old);
    EXPECT_EQ(r().textures.count(), textures) << "the old atlas is freed";
    EXPECT_FALSE(ui.bind_groups.contains(old)) << "and its bind group with it";
    ui.objects.push_back(menu.to_renderable(panel_and_text(), 1.0f));
    EXPECT_EQ(draw_offscreen(ui), before) << "rebuild " << i << " draws the same picture";
    EXPECT_EQ(ui.bind_groups.size(), 1u);
  }
}

TEST_F(UiFrame, AnImageThatBreaksLaterKeepsItsPictureAndTakesTheNextGoodOne) {
  UiRenderer ui = UiRenderer::create(r(), app::render::shader_builder::ShaderBuilder({}));
  // The renderer's store reads from a folder of this test's own for a while.
  const app::test::TempFolder folder;
  app::render::texture_store::TextureStore kept =
      std::exchange(r().textures, app::render::texture_store::TextureStore(folder.path()));
  const auto picture = [&](std::uint8_t value) {
    const auto png = app::test::encode_png(2, 2, app::test::PngColour::Rgba, 8, std::vector<std::uint8_t>(16, value));
    folder.write("picture.png", std::string(png.begin(), png.end()));
  };
  picture(200);
  ui.add_image(r(), 1, 2, 3, 4, "picture.png");
  ASSERT_EQ(ui.objects.size(), 1u);
  EXPECT_EQ(ui.objects[0].geometry.vertices[2].position, glm::vec2(8.0f, 12.0f));
  const app::render::TextureId id = ui.objects[0].texture;
  const auto red = [&] {
    return std::to_integer<std::uint8_t>(app::render::gpu::read_texture(r().gpu, r().textures.get(id)->texture, 0, 4).front());
  };

  // A reload finds a broken file: the image keeps its texture and is drawn on.
  folder.write("picture.png", "not a picture");
  const game::material::TextureInfo key{"picture.png", true, game::material::NoMipmaps{}};
  const app::render::texture_store::Gpu gpu{r().gpu.device, r().gpu.queue, r().mipmap_generator};
  EXPECT_FALSE(r().textures.reload_texture(gpu, key).has_value());
  ui.objects.clear();
  ui.add_image(r(), 1, 2, 3, 4, "picture.png");
  ASSERT_EQ(ui.objects.size(), 1u);
  EXPECT_EQ(ui.objects[0].texture, id);
  EXPECT_EQ(red(), 200);
  ui.objects.clear();
  // A good one: the same id holds the new picture.
  picture(90);
  EXPECT_EQ(r().textures.reload_texture(gpu, key), id);
  EXPECT_EQ(red(), 90);
  r().textures = std::move(kept);
}

TEST_F(UiFrame, AnImageMissingAtFirstIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UiRenderer ui = UiRenderer::create(r(), app::render::shader_builder::ShaderBuilder({}));
  EXPECT_DEATH(ui.add_image(r(), 0, 0, 1, 1, "no_such_image.png"), "Failed to find background image");
}

// Each interface image missing or unreadable: making the interface renderer (at start) stops
// with the file's name, before any frame could need the image in play; a shader reload's
// renderer reports it instead and the running one draws on.
TEST_F(UiFrame, EveryInterfaceImageIsReadWhenTheRendererIsMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::string_view lacking : app::render::ui::kImages) {
    for (const bool unreadable : {false, true}) {
      SCOPED_TRACE(std::string(lacking) + (unreadable ? " unreadable" : " missing"));
      const app::test::TempFolder folder;
      for (const std::string_view name : app::render::ui::kImages) {
        if (name != lacking)
          std::filesystem::copy_file(std::filesystem::path("data/textures") / name, folder.path() / name);
        else if (unreadable)
          folder.write(name, "not a picture");
      }
      app::render::texture_store::TextureStore kept =
          std::exchange(r().textures, app::render::texture_store::TextureStore(folder.path()));
      EXPECT_DEATH((void)UiRenderer::create(r(), app::render::shader_builder::ShaderBuilder({})),
                   "Failed to find background image: file .*" + std::string(lacking));
      const auto reload = UiRenderer::try_create(r(), app::render::shader_builder::ShaderBuilder({}));
      ASSERT_FALSE(reload.has_value());
      EXPECT_THAT(reload.error(), ::testing::HasSubstr(std::string(lacking)));
      r().textures = std::move(kept);
    }
  }
}

}  // namespace
