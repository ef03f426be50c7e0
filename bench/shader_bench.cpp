// Reflection of a 2,000-line compute shader (bind groups read from the source by the project's
// WGSL reader) beside the WebGPU library creating a shader module from the same source, which
// parses and checks it with its own compiler. Runs on the machine's Vulkan driver (Mesa's
// software driver without a GPU). The goal: reflection under a tenth of module creation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/render/gpu_shader.hpp"
#include "app/render/renderer.hpp"
#include "app/render/wgsl_reflection.hpp"

namespace {

// A valid compute shader of about 2,000 lines: structures, resources of every kind, helper
// functions with loops and branches, and an entry point that uses them.
std::string large_shader() {
  std::string s = "struct Particle { position: vec3<f32>, life: f32, velocity: vec3<f32>, kind: u32 }\n";
  s += "struct Params { count: u32, time: f32, pad0: f32, pad1: f32 }\n";
  s += "@group(0) @binding(0) var<uniform> params: Params;\n";
  s += "@group(0) @binding(1) var<storage, read_write> particles: array<Particle>;\n";
  s += "@group(0) @binding(2) var noise: texture_2d<f32>;\n";
  s += "@group(0) @binding(3) var noise_sampler: sampler;\n";
  s += "@group(0) @binding(4) var output: texture_storage_2d<rgba16float, write>;\n";
  s += "@group(1) @binding(0) var<storage, read> palette: array<vec4<f32>>;\n";
  for (int i = 0; i < 160; ++i) {
    const std::string n = std::to_string(i);
    s += "// Step " + n + " of the particle update.\n";
    s += "fn step_" + n + "(p: Particle, t: f32) -> Particle {\n";
    s += "  var q = p;\n";
    s += "  let wobble = sin(t * " + n + ".0 + p.position.x) * 0.5;\n";
    s += "  for (var k = 0u; k < 4u; k = k + 1u) {\n";
    s += "    q.velocity = q.velocity * 0.99 + vec3<f32>(0.0, -0.01 * f32(k), wobble);\n";
    s += "  }\n";
    s += "  if (q.life > 0.0) { q.position = q.position + q.velocity; } else { q.kind = " + n + "u; }\n";
    s += "  q.life = max(q.life - params.time, 0.0);\n";
    s += "  return q;\n";
    s += "}\n";
    s += "\n";
  }
  s += "@compute @workgroup_size(64)\n";
  s += "fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n";
  s += "  if (id.x >= params.count) { return; }\n";
  s += "  var p = particles[id.x];\n";
  for (int i = 0; i < 160; ++i) s += "  p = step_" + std::to_string(i) + "(p, params.time);\n";
  s += "  let n = textureSampleLevel(noise, noise_sampler, p.position.xy, 0.0);\n";
  s += "  textureStore(output, vec2<i32>(id.xy), n * palette[p.kind % arrayLength(&palette)]);\n";
  s += "  particles[id.x] = p;\n";
  s += "}\n";
  return s;
}

const std::string& shader() {
  static const std::string source = large_shader();
  return source;
}

void BM_Reflection(benchmark::State& state) {
  for (auto _ : state) {
    auto reflected = app::render::wgsl_reflection::bind_group_layout_from_source(shader(), true, 0);
    if (!reflected || reflected->entries.size() != 5) {
      state.SkipWithError("reflection failed");
      break;
    }
    benchmark::DoNotOptimize(reflected);
  }
  state.counters["lines"] = static_cast<double>(std::count(shader().begin(), shader().end(), '\n'));
}
BENCHMARK(BM_Reflection)->Unit(benchmark::kMicrosecond);

void BM_LibraryShaderModule(benchmark::State& state) {
  namespace gpu = app::render::gpu;
  static std::optional<app::render::DeviceSetup> device;
  if (!device) {
    gpu::Instance instance = gpu::create_instance();
    std::optional<gpu::Adapter> adapter = gpu::request_adapter(instance, nullptr);
    if (!adapter) {
      state.SkipWithError("no Vulkan adapter");
      return;
    }
    device.emplace(app::render::create_device(std::move(instance), *adapter));
  }
  for (auto _ : state) {
    gpu::push_validation_scope(device->gpu.device);
    gpu::ShaderModule module = gpu::create_shader_module(device->gpu.device, "bench", shader());
    if (auto error = gpu::pop_validation_scope(device->gpu)) {
      state.SkipWithError(error->c_str());
      break;
    }
    benchmark::DoNotOptimize(module);
  }
}
BENCHMARK(BM_LibraryShaderModule)->Unit(benchmark::kMicrosecond);

}  // namespace
