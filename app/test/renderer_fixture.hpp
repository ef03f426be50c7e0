// app/test/renderer_fixture.hpp
// A test fixture with one real renderer for the suite (a window under Xvfb and the software
// Vulkan driver), run from the repository root so the shipped shaders and textures load, and
// helpers to fill and read back its targets. Tests skip without an X display.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "app/render/gpu_texture.hpp"
#include "app/render/renderer.hpp"
#include "app/render/shader_builder.hpp"
#include "app/test/gpu_fixture.hpp"
#include "base/test/log_capture.hpp"

namespace app::test {

class RendererTest : public base::test::LogCapture {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    auto loop = window::EventLoop::create();
    if (!loop) return;
    loop_ = new window::EventLoop(std::move(*loop));
    renderer_ =
        new render::Renderer(render::Renderer::create(*loop_, {.vertex_bytes = 1 << 20, .index_bytes = 1 << 20}));
  }
  static void TearDownTestSuite() {
    delete renderer_;
    delete loop_;
    renderer_ = nullptr;
    loop_ = nullptr;
  }
  void SetUp() override {
    if (renderer_ == nullptr) GTEST_SKIP() << "needs an X display: run under xvfb-run";
    LogCapture::SetUp();
  }
  void TearDown() override {
    if (renderer_ != nullptr) LogCapture::TearDown();
  }
  static render::Renderer& r() { return *renderer_; }
  static const render::gpu::Context& gpu() { return renderer_->gpu; }
  static render::shader_builder::ShaderBuilder builder() { return render::shader_builder::ShaderBuilder::create(); }

  // Fills a render target with one colour.
  static void clear(const render::gpu::TextureView& target, const WGPUColor& color) {
    render::gpu::CommandEncoder encoder = render::gpu::create_command_encoder(gpu().device, "clear");
    render::gpu::record_clear_pass(encoder, target, color);
    render::gpu::submit(gpu().queue, std::move(encoder));
  }

  // A buffer's contents as values of T.
  template <typename T>
  static std::vector<T> read(const render::gpu::Buffer& buffer, std::uint64_t bytes) {
    const std::vector<std::byte> raw = render::gpu::read_buffer(gpu(), buffer, 0, bytes);
    std::vector<T> out(raw.size() / sizeof(T));
    std::memcpy(out.data(), raw.data(), out.size() * sizeof(T));
    return out;
  }

  // The texels of a whole 3-D or 2-D texture of four bytes per texel, layer after layer.
  static std::vector<std::uint32_t> read_texels32(const render::gpu::Texture& texture) {
    const std::vector<std::byte> raw = render::gpu::read_texture(gpu(), texture, 0, 4);
    std::vector<std::uint32_t> out(raw.size() / 4);
    std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
  }

  // A half-precision float's value.
  static float half(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1f;
    const float mantissa = static_cast<float>(h & 0x3ff);
    const float sign = (h & 0x8000) ? -1.0f : 1.0f;
    if (exponent == 0) return sign * std::ldexp(mantissa, -24);
    if (exponent == 31) return mantissa == 0 ? sign * INFINITY : NAN;
    return sign * std::ldexp(1024.0f + mantissa, exponent - 25);
  }

 private:
  static inline window::EventLoop* loop_ = nullptr;
  static inline render::Renderer* renderer_ = nullptr;
};

}  // namespace app::test
