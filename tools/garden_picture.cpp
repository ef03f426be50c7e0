// tools/garden_picture.cpp
// Takes the picture of a grown garden with the program's own game and renderer: builds the world
// of tests/garden.lua, grows it DAYS days (30 unless given) as the game grows it with the
// simulation key held, the renderer taking every frame's commands as the program's render
// thread does; then turns the player on the lookout towards the bed, lets the view and the
// exposure settle, and writes the scene without the interface, WIDTH x HEIGHT (1280 x 720 unless
// given), to OUT.png. Run it from the repository's root on an X display (xvfb-run): the renderer
// opens its window, the picture itself is drawn off screen, so nothing on the screen can get in
// its way and the frames are the same however slowly the machine draws them.
//
//   garden_picture OUT.png [DAYS [WIDTH HEIGHT]]
//
// The README's picture and the grown garden's golden image: scripts/garden_picture.sh. Exit
// status: 0 written, 1 failure (with the reason on stderr).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>

#include "app/render/gpu_texture.hpp"
#include "app/render/thread.hpp"
#include "app/settings.hpp"
#include "app/window.hpp"
#include "base/types.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/lua_tests.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include "base/stb_warnings.hpp"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

using app::render::thread::RenderThread;
namespace gpu = app::render::gpu;

// Frames run after each simulated day's step, without the simulation key: the water flows on
// between the days.
constexpr int kFramesPerDay = 30;
// After growing: game frames for the camera, which follows the body with a little lag, to come
// to rest; scene frames drawn (the fog's filters carry over from frame to frame); and tonemap
// passes over the last, each of which moves the exposure a twentieth of the way to its aim.
constexpr int kViewFrames = 30;
constexpr int kSceneFrames = 4;
constexpr int kExposureSteps = 150;

// Grows the garden `days` days, the same way on every run: each day one frame with the
// simulation key held sends the plant worker its step, the worker's answer is awaited and taken
// in between frames, and kFramesPerDay frames follow. (Held down in the game, the key starts a
// step whenever the worker is free, after however many frames the machine drew meanwhile.)
// `after_frame` takes each frame's render commands. Empty when grown, else why not.
template <typename AfterFrame>
std::string grow(game::Game& g, std::uint64_t days, const AfterFrame& after_frame) {
  game::player_input::PlayerInput step;
  step.run_simulation = true;
  const game::player_input::PlayerInput idle;
  const auto until = std::chrono::steady_clock::now() + std::chrono::hours(1);
  for (std::uint64_t day = 0; day < days; ++day) {
    g.frame(step);
    after_frame();
    while (!g.worker_ready) {
      if (std::chrono::steady_clock::now() > until) return "the plant worker did not answer within an hour";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      g.handle_data_rx();
      after_frame();
    }
    for (int i = 0; i < kFramesPerDay; ++i) {
      g.frame(idle);
      after_frame();
    }
  }
  return {};
}

// Turns the player (standing on the lookout) towards the middle of the bed, its soil's surface
// at height 21, a little above it so the horizon shows.
void look_over_the_bed(game::Game& g) {
  auto& camera = g.world.get<game::components::Player>(g.cache.player)->camera;
  const glm::vec3 bed = glm::vec3(28.0f, 21.0f, 29.0f) * base::types::kVoxelSize;
  const glm::vec3 d = glm::normalize(bed - camera.origin);
  camera.yaw = std::atan2(d.x, -d.z);
  camera.pitch = 0.6f * std::asin(-d.y);
}

// Empty when the picture was written, else why not.
std::string take(const std::string& out, std::uint64_t days, std::uint32_t width, std::uint32_t height) {
  auto loop = app::window::EventLoop::create();
  if (!loop) return "no window: " + loop.error();
  auto [tx, rx] = base::channel<game::render::RenderCommand>();
  app::settings::Settings settings;
  // Global illumination follows changes over many seconds of frames on a software driver; the
  // picture is lit without its updates, the same on every machine.
  settings.gi_update_speed = 0.0f;
  // A narrower view than the game's own, so the young plants across the bed show.
  settings.fov = 45.0f;
  RenderThread thread(app::render::Renderer::create(*loop), std::move(rx), settings);
  auto built = game::lua_tests::run_test("garden", std::move(tx), settings.fov, false);
  if (!built) return built.error();
  game::Game& g = **built;
  app::render::Renderer& r = thread.renderer();
  const auto take_commands = [&] {
    r.mesh_manager.free_unused();
    thread.handle_commands();
  };
  if (auto failed = grow(g, days, take_commands); !failed.empty()) return failed;

  look_over_the_bed(g);
  thread.resize(width, height);
  const gpu::Texture target = gpu::create_texture(
      r.gpu.device, {.size = {width, height, 1},
                     .format = r.config.format,
                     .usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc});
  const gpu::TextureView view = gpu::create_view(target);
  const game::player_input::PlayerInput idle;
  for (int i = 0; i < kViewFrames; ++i) {
    g.frame(idle);
    take_commands();
  }
  for (int i = 0; i < kSceneFrames; ++i) {
    r.frame_counter += 1.0f;
    thread.update_bind_groups();
    thread.render_scene();
    thread.tonemap_into(view);
    // Each frame waits for the last one to be drawn, as presenting it would.
    (void)gpu::read_texture(r.gpu, target, 0, 4);
  }
  for (int i = 0; i < kExposureSteps; ++i) thread.tonemap_into(view);

  const std::vector<std::byte> texels = gpu::read_texture(r.gpu, target, 0, 4);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  const bool bgra = r.config.format == WGPUTextureFormat_BGRA8UnormSrgb;
  for (std::size_t i = 0; i < rgb.size() / 3; ++i)
    for (std::size_t c = 0; c < 3; ++c)
      rgb[i * 3 + c] = static_cast<std::uint8_t>(texels[i * 4 + (bgra ? 2 - c : c)]);
  if (stbi_write_png(out.c_str(), int(width), int(height), 3, rgb.data(), int(width) * 3) == 0)
    return "cannot write " + out;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s OUT.png [DAYS [WIDTH HEIGHT]]\n", argv[0]);
    return 1;
  }
  const long days = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : 30;
  const long width = argc == 5 ? std::strtol(argv[3], nullptr, 10) : 1280;
  const long height = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 720;
  if (days < 1 || days > 1000 || width < 16 || width > 4096 || height < 16 || height > 4096) {
    std::fprintf(stderr, "DAYS must be 1 to 1000, WIDTH and HEIGHT 16 to 4096\n");
    return 1;
  }
  const std::string failed =
      take(argv[1], static_cast<std::uint64_t>(days), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  if (failed.empty()) return 0;
  std::fprintf(stderr, "%s\n", failed.c_str());
  return 1;
}
