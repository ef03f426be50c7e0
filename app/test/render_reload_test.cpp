// Reloads while the game runs, on lavapipe under Xvfb, in a copy of the shipped data: shader
// files broken or removed and mended before the shader reload, texture files broken and
// rewritten before a texture reload, each followed by drawn frames and a window resize, and a
// texture file that fails read once until it changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/render/fog.hpp"
#include "app/render/gpu_texture.hpp"
#include "app/render/thread.hpp"
#include "app/test/png_writer.hpp"
#include "app/test/temp_folder.hpp"
#include "base/files.hpp"
#include "base/test/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
namespace gpu = app::render::gpu;
namespace fog = app::render::fog;
using app::render::Renderer;
using app::render::thread::RenderThread;
using game::render::RenderCommand;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;

class ReloadTest : public base::test::LogCapture {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    // The files that the tests rewrite are copies; everything else links to the shipped data.
    repo_ = fs::current_path();
    folder_ = new app::test::TempFolder;
    fs::create_directories(folder_->path() / "data");
    for (const fs::directory_entry& entry : fs::directory_iterator(repo_ / "data")) {
      const fs::path to = folder_->path() / "data" / entry.path().filename();
      const std::string name = entry.path().filename().string();
      if (name == "shaders" || name == "textures" || name == "particles")
        fs::copy(entry.path(), to, fs::copy_options::recursive);
      else
        fs::create_symlink(entry.path(), to);
    }
    fs::current_path(folder_->path());

    auto loop = app::window::EventLoop::create();
    ASSERT_TRUE(loop.has_value()) << loop.error();
    loop_ = new app::window::EventLoop(std::move(*loop));
    auto [sender, receiver] = base::channel<RenderCommand>();
    sender_ = new game::render::RenderSender(std::move(sender));
    app::settings::Settings settings;
    settings.gi_update_speed = 0.0f;  // bounce rounds are slow on the software driver
    thread_ = new RenderThread(Renderer::create(*loop_, {64u << 20, 32u << 20}), std::move(receiver), settings);
    thread_->resize(kWidth, kHeight);
  }
  static void TearDownTestSuite() {
    delete thread_;
    delete sender_;
    delete loop_;
    thread_ = nullptr;
    if (folder_ != nullptr) fs::current_path(repo_);
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!thread_) GTEST_SKIP() << "needs an X display: run under xvfb-run";
    LogCapture::SetUp();
  }

  static RenderThread& t() { return *thread_; }
  static Renderer& r() { return thread_->renderer(); }
  static void send(RenderCommand::Value value) { game::render::send(*sender_, RenderCommand{std::move(value)}); }

  // Replaces a file of the data copy (never the shipped one: the copy is a real file).
  static void write(const fs::path& relative, const std::string& text) {
    ASSERT_FALSE(fs::is_symlink(relative)) << relative;
    ASSERT_TRUE(base::write_file_atomically(relative, text).has_value()) << relative;
  }
  static std::string read(const fs::path& relative) { return base::read_text_file(repo_ / relative).value(); }

  // A frame that draws the scene (particles, water particles, fog, the material groups given)
  // and the interface, with the submissions it made.
  static std::vector<std::string> draw_frame(std::vector<game::render::Group> groups = {}) {
    game::render::State state;
    state.groups = std::move(groups);
    state.camera.origin = {0.0f, 1.4f, 3.2f};
    state.camera.fov = 60.0f;
    state.frame = 1.0f;
    RenderCommand::FrameData data;
    data.state = std::move(state);
    send(std::move(data));
    std::vector<std::string> submissions;
    r().submissions = &submissions;
    t().frame(5, {});
    r().submissions = nullptr;
    return submissions;
  }
  // Whether a record written after the first `from` characters of the log holds `a` and, in
  // its text (which may run over several lines), `b`.
  bool logged(std::string_view a, std::string_view b, std::size_t from = 0) {
    const std::string all = text();
    const std::size_t at = all.find(a, from);
    return at != std::string::npos && all.find(b, at) != std::string::npos;
  }

  static inline fs::path repo_;
  static inline app::test::TempFolder* folder_ = nullptr;
  static inline app::window::EventLoop* loop_ = nullptr;
  static inline game::render::RenderSender* sender_ = nullptr;
  static inline RenderThread* thread_ = nullptr;
};

// The pipelines that one shader file feeds, as raw handles.
struct ShaderCase {
  std::string name;  // under data/shaders, without ".wgsl"
  std::string error_prefix;
  std::function<std::vector<const void*>()> pipelines;
};

// How a shader file is broken before the reload.
enum class Breakage { SyntaxError, Missing };

TEST_F(ReloadTest, ABrokenOrMissingShaderIsLoggedWithItsFileAndKeepsDrawingUntilItIsMended) {
  // The tonemap is rebuilt whole, buffers included, so its exposure buffer tells an old record
  // from a new one.
  const auto tonemap = [] { return std::vector<const void*>{t().tonemap().exposure_buffer().get()}; };
  const auto filter = [](const app::render::filter_pipeline::FilterPipeline fog::Fog::*member) {
    return [member] { return std::vector<const void*>{(t().fog().*member).pipeline().get()}; };
  };
  const std::vector<ShaderCase> cases = {
      {"particle", "Error recreating pipeline particle:",
       [] { return std::vector<const void*>{t().particles().render_pipeline().get()}; }},
      {"water_particle", "Error recreating pipeline particle:",
       [] {
         return std::vector<const void*>{t().water_particles().render_pipeline().get(),
                                         t().water_particles().shadow_pipeline().get()};
       }},
      {"menu", "Error creating terminal ui pipeline:",
       [] { return std::vector<const void*>{t().ui().pipeline.get()}; }},
      {"tonemap", "Error recreating tonemap:", tonemap},
      {"histogram", "Error recreating tonemap:", tonemap},
      {"auto_exposure", "Error recreating tonemap:", tonemap},
      {"scattering", "Error loading shader scattering:", filter(&fog::Fog::scattering_filter)},
      {"scattering_refraction", "Error loading shader scattering_refraction:",
       filter(&fog::Fog::refraction_filter)},
      {"depth_aware_blur", "Error loading shader depth_aware_blur:", filter(&fog::Fog::blur_filter)},
      {"copy", "Error loading shader copy:", filter(&fog::Fog::copy_filter)},
  };
  for (const ShaderCase& c : cases) {
    for (const Breakage breakage : {Breakage::SyntaxError, Breakage::Missing}) {
      SCOPED_TRACE(c.name + (breakage == Breakage::Missing ? " missing" : " with a syntax error"));
      const std::string file = "data/shaders/" + c.name + ".wgsl";
      const std::string shipped = read(file);
      const std::vector<const void*> before = c.pipelines();

      if (breakage == Breakage::Missing)
        ASSERT_TRUE(fs::remove(file)) << file;
      else
        write(file, shipped + "\nfn broken( {\n");
      const std::size_t from = text().size();
      t().reload_shaders();
      EXPECT_TRUE(logged(c.error_prefix, file, from)) << text().substr(from);
      EXPECT_EQ(c.pipelines(), before) << "the old pipelines stay";
      EXPECT_THAT(draw_frame(), Contains("tonemap encoder")) << "and the frame is drawn with them";

      // Mended (with a change of its own, as the device keeps the pipelines of a text it has
      // built), the reload builds and draws with new pipelines.
      write(file, shipped + (breakage == Breakage::Missing ? "\n// mended after removal\n" : "\n// mended\n"));
      const std::size_t mended_from = text().size();
      t().reload_shaders();
      EXPECT_THAT(text().substr(mended_from), Not(HasSubstr(c.error_prefix)));
      const std::vector<const void*> after = c.pipelines();
      for (std::size_t i = 0; i < after.size(); ++i) EXPECT_NE(after[i], before[i]) << "pipeline " << i;
      EXPECT_THAT(draw_frame(), Contains("tonemap encoder"));
    }
  }
}

TEST_F(ReloadTest, TheShaderReloadRebuildsTheTextRenderersAndRereadsTheParticleTypes) {
  const auto hud = t().game_text().texture;
  const auto menu = t().menu_text().texture;
  const std::uint64_t textures = r().textures.count();
  const std::size_t types = t().particles().types().size();
  write("data/particles/reload_extra.ron", base::read_text_file("data/particles/foam.ron").value());
  t().reload_shaders();
  EXPECT_NE(t().game_text().texture, hud);
  EXPECT_NE(t().menu_text().texture, menu);
  EXPECT_EQ(r().textures.count(), textures) << "each old atlas freed as its new one is made";
  EXPECT_EQ(t().particles().types().size(), types + 1);
  EXPECT_THAT(draw_frame(), Contains("tonemap encoder"));
}

// A file that a user of the texture store binds, and how to find its texture.
struct TextureCase {
  std::string file;  // under data/textures
  game::material::TextureInfo key;
};

TEST_F(ReloadTest, ATextureRewrittenWhilePlayingKeepsItsOldPictureWhenBrokenAndTakesTheNewOneWhenGood) {
  const std::vector<TextureCase> cases = {
      {"BlueNoise470.png", {"BlueNoise470.png", false, game::material::NoMipmaps{}}},     // fog
      {"particles.png", {"particles.png", true, game::material::AutoGenerate{}}},         // particles
      {"water_particles_normal.png", {"water_particles_normal.png", true, game::material::AutoGenerate{}}},
      {"noise.png", {"noise.png", false, game::material::AutoGenerate{}}},                // materials
  };
  for (const TextureCase& c : cases) {
    SCOPED_TRACE(c.file);
    const auto id = r().textures.find(c.key);
    ASSERT_TRUE(id.has_value());
    const auto first_texel = [&] {
      return gpu::read_texture(r().gpu, r().textures.get(*id)->texture, 0, 4).front();
    };
    const std::byte shipped = first_texel();
    const void* particle_group = t().particles().bind_group().get();
    const void* water_group = t().water_particles().bind_group().get();

    // Broken, as a half-written file is: logged, and every user draws on with the old texture,
    // also after a resize rebuilds the bind groups.
    write("data/textures/" + c.file, "\x89PNG broken");
    const std::size_t from = text().size();
    send(RenderCommand::ReloadTexture{c.file});
    t().handle_commands();
    EXPECT_TRUE(logged("failed to update texture:", c.file, from)) << text().substr(from);
    EXPECT_EQ(r().textures.find(c.key), id) << "the key keeps its texture";
    EXPECT_EQ(first_texel(), shipped);
    EXPECT_THAT(draw_frame(), Contains("tonemap encoder"));
    t().resize(kWidth + 16, kHeight);
    EXPECT_THAT(draw_frame(), Contains("tonemap encoder"));

    // A good file: the same id holds the new picture, and the bind groups that held the old
    // one were made again.
    const std::uint8_t value = std::to_integer<std::uint8_t>(shipped) == 77 ? 78 : 77;
    const std::vector<std::uint8_t> png =
        app::test::encode_png(4, 4, app::test::PngColour::Grey, 8, std::vector<std::uint8_t>(16, value));
    write("data/textures/" + c.file, std::string(png.begin(), png.end()));
    particle_group = t().particles().bind_group().get();
    water_group = t().water_particles().bind_group().get();
    send(RenderCommand::ReloadTexture{c.file});
    t().handle_commands();
    EXPECT_EQ(r().textures.find(c.key), id);
    EXPECT_EQ(std::to_integer<std::uint8_t>(first_texel()), value);
    EXPECT_NE(t().particles().bind_group().get(), particle_group);
    EXPECT_NE(t().water_particles().bind_group().get(), water_group);
    EXPECT_TRUE(r().texture_bind_groups.empty());
    EXPECT_THAT(draw_frame(), Contains("tonemap encoder"));
    t().resize(kWidth, kHeight);
    EXPECT_THAT(draw_frame(), Contains("tonemap encoder"));
  }
}

// A texture file whose header claims a picture far larger than the GPU takes (16 KB that would
// decode to 1 GiB of pixels), named by two materials: refused from its header and read once,
// however often the materials' groups are built again (after a resize, after another file's
// reload), until the file changes; then it is read again and the materials take it.
TEST_F(ReloadTest, ATextureFileThatFailsIsReadOnceUntilItChanges) {
  const std::string name = "claims_too_much.png";
  const std::vector<std::uint8_t> bomb =
      app::test::encode_png(16384, 16384, app::test::PngColour::Grey, 8, std::vector<std::uint8_t>(16384, 1));
  write("data/textures/" + name, std::string(bomb.begin(), bomb.end()));
  const game::material::TextureInfo key{name, true, game::material::AutoGenerate{}};
  const auto groups = [&] {
    std::vector<game::render::Group> out;
    for (const std::uint64_t id : {901u, 902u}) {
      game::material::Material material;
      material.pipeline = "forward";
      material.textures.push_back({"t_basecolor", key});
      material.textures.push_back({"t_normal", {"noise.png", false, game::material::AutoGenerate{}}});
      material.textures.push_back({"t_aux", {"noise.png", false, game::material::AutoGenerate{}}});
      out.push_back({std::move(material), {}, id});
    }
    return out;
  };
  const auto reads = [&] {
    std::size_t n = 0;
    for (const std::string& line : lines()) n += line.find("Loading texture " + name) != std::string::npos;
    return n;
  };
  const auto drawn = [&] {
    EXPECT_THAT(draw_frame(groups()), Contains("tonemap encoder"));
    EXPECT_TRUE(r().texture_bind_groups.contains(game::material::MaterialId{901}));
    EXPECT_TRUE(r().texture_bind_groups.contains(game::material::MaterialId{902}));
  };

  drawn();
  EXPECT_TRUE(logged(name, "16384 x 16384, larger than")) << text();
  EXPECT_EQ(reads(), 1u);
  EXPECT_EQ(r().textures.find(key), std::nullopt);
  t().resize(kWidth + 16, kHeight);
  drawn();
  send(RenderCommand::ReloadTexture{"noise.png"});
  t().handle_commands();
  drawn();
  EXPECT_EQ(reads(), 1u) << "a failed file is not read again before it changes";

  const std::vector<std::uint8_t> good =
      app::test::encode_png(4, 4, app::test::PngColour::Grey, 8, std::vector<std::uint8_t>(16, 77));
  write("data/textures/" + name, std::string(good.begin(), good.end()));
  send(RenderCommand::ReloadTexture{name});
  t().handle_commands();
  drawn();
  EXPECT_EQ(reads(), 2u);
  const auto id = r().textures.find(key);
  ASSERT_TRUE(id.has_value()) << "the materials load the mended file";
  EXPECT_EQ(std::to_integer<std::uint8_t>(gpu::read_texture(r().gpu, r().textures.get(*id)->texture, 0, 4).front()),
            77);
  t().resize(kWidth, kHeight);
}

}  // namespace
