// app/test/render_thread_start_test.cpp
// What the render thread's set-up makes before the first frame: the noise textures and the
// window's saved fullscreen state. Needs no scene; the fullscreen case needs an X display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/render/setup.hpp"
#include "app/render/thread.hpp"
#include "app/settings.hpp"
#include "app/window.hpp"
#include "base/channel.hpp"

namespace {

TEST(SetUpNoise, TheParticleNoiseIsTheFixedHashAndTheOtherIsRandom) {
  const auto fixed = app::render::setup::particle_noise();
  using Voxel = app::render::texture::RgbaVoxel;
  EXPECT_EQ(fixed(0, 0, 0), (Voxel{0, 128, 225, 196}));
  EXPECT_EQ(fixed(0, 0, 1), (Voxel{31, 168, 218, 2}));
  EXPECT_EQ(app::render::setup::particle_noise().data(), fixed.data()) << "the same on every call";
  EXPECT_NE(app::render::setup::random_noise().data(), app::render::setup::random_noise().data());
}

// A fullscreen flag saved in the settings switches the window when the record is built, not
// only when the flag changes later; turning it off gives the window back.
TEST(RenderThreadStart, TheSavedFullscreenFlagTakesEffectAtStart) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display: run under xvfb-run";
  auto loop = app::window::EventLoop::create();
  ASSERT_TRUE(loop.has_value()) << loop.error();
  for (const bool fullscreen : {false, true}) {
    app::settings::Settings settings;
    settings.gi_update_speed = 0.0f;
    settings.fullscreen = fullscreen;
    auto [sender, receiver] = base::channel<game::render::RenderCommand>();
    app::render::thread::RenderThread thread(app::render::Renderer::create(*loop, {16u << 20, 8u << 20}), std::move(receiver), settings);
    const auto& window = *thread.renderer().window;
    EXPECT_EQ(window.fullscreen(), fullscreen) << "as saved";
    settings.fullscreen = !fullscreen;
    thread.update_settings(settings);
    EXPECT_EQ(window.fullscreen(), !fullscreen) << "switched by a change";
  }
}

}  // namespace
