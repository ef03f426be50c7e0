// Global illumination's per-frame work on the machine's Vulkan driver (Mesa's software driver
// here): the lighting step of one column (two dispatches over 64 x height x 64 cells) and the
// four bounce rounds of one column, in a 128 x 64 x 128 voxel garden (256 x 128 x 256 cells).
// The counter columns_per_ms is how many columns of bounce rounds the driver gets through per
// millisecond; the settings' gi_update_speed (default 2, menu 1 to 4) asks for that many per
// frame, so at 60 fps the budget is speed / 16.7 columns per millisecond. Needs an X display
// (run under xvfb-run) and the repository root as working directory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <utility>

#include "app/render/global_illumination.hpp"
#include "app/render/renderer.hpp"
#include "app/render/shader_builder.hpp"

namespace {

namespace light = app::render::global_illumination;

struct Setup {
  explicit Setup(app::window::EventLoop event_loop)
      : loop(std::move(event_loop)),
        renderer(app::render::Renderer::create(loop, {.vertex_bytes = 1 << 20, .index_bytes = 1 << 20})),
        gi(light::GlobalIllumination::create(renderer, app::render::shader_builder::ShaderBuilder::create())),
        probe(app::render::gpu::create_buffer(renderer.gpu.device,
                                              {"probe", 4, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst})) {
    light::GiUpdateManager updates;
    light::resize_map(gi, updates, renderer, {0, 0, 0}, {128, 64, 128});
  }
  app::window::EventLoop loop;
  app::render::Renderer renderer;
  light::GlobalIllumination gi;
  app::render::gpu::Buffer probe;
};

Setup* setup() {
  static Setup* made = []() -> Setup* {
    if (!std::getenv("DISPLAY")) return nullptr;
    auto loop = app::window::EventLoop::create();
    if (!loop) return nullptr;
    return new Setup(std::move(*loop));
  }();
  return made;
}

// Waits for all submitted work: a read-back is ordered after it.
void finish(const Setup& s) { benchmark::DoNotOptimize(app::render::gpu::read_buffer(s.renderer.gpu, s.probe, 0, 4)); }

void BM_GiLightingStep(benchmark::State& state) {
  Setup* s = setup();
  if (s == nullptr) return state.SkipWithError("needs an X display");
  for (auto _ : state) {
    s->gi.light_column(s->renderer, {64, 64});
    finish(*s);
  }
}
BENCHMARK(BM_GiLightingStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GiBounceColumn(benchmark::State& state) {
  Setup* s = setup();
  if (s == nullptr) return state.SkipWithError("needs an X display");
  for (auto _ : state) {
    for (int face = 0; face < light::kRoundsPerColumn; ++face) s->gi.bounce_column(s->renderer, {64, 64}, face);
    finish(*s);
  }
  state.counters["columns_per_ms"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                                                        benchmark::Counter::kIsRate);
  state.counters["budget_per_ms_at_speed_2"] = 2.0 / (1000.0 / 60.0);
}
BENCHMARK(BM_GiBounceColumn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
