// Texture mip chains: the CPU chain that keeps alpha-test coverage on a 2048 x 2048 RGBA foliage
// image, beside a plain box-filter chain of the same image (the bisection's cost is the ratio;
// target at most 20 times the plain chain), and the upload of a 2048 x 2048 texture with its
// levels generated on the GPU (reported, on whatever Vulkan driver the machine has), and every
// texture key one file can have, loaded one key at a time or decoded once as a batch.
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <vector>

#include "app/render/gpu_texture.hpp"
#include "app/render/mipmap.hpp"
#include "app/render/texture.hpp"
#include "app/render/texture_store.hpp"
#include "app/rgba_mipmapping.hpp"
#include "app/test/gpu_fixture.hpp"

namespace {

constexpr std::uint32_t kSide = 2048;

// A foliage atlas: 8 x 8 leaf cut-outs with soft rims on a clear ground.
const std::vector<std::uint8_t>& foliage() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> out(std::size_t{kSide} * kSide * 4);
    constexpr std::uint32_t cell = kSide / 8;
    for (std::uint32_t y = 0; y < kSide; ++y)
      for (std::uint32_t x = 0; x < kSide; ++x) {
        const float u = ((x % cell) + 0.5f) / cell * 2 - 1, v = ((y % cell) + 0.5f) / cell * 2 - 1;
        const float r = std::sqrt(u * u / 0.3f + v * v);
        std::uint8_t* p = &out[(std::size_t{y} * kSide + x) * 4];
        p[0] = 60;
        p[1] = static_cast<std::uint8_t>(100 + (x * 7 + y * 3) % 60);
        p[2] = 40;
        p[3] = static_cast<std::uint8_t>(std::clamp((1.0f - r) * 8.0f, 0.0f, 1.0f) * 255.0f);
      }
    return out;
  }();
  return pixels;
}

void BM_CoveragePreservingChain(benchmark::State& state) {
  const app::rgba_mipmapping::RgbaView image{kSide, kSide, foliage()};
  const std::uint32_t levels = app::rgba_mipmapping::mip_level_count(kSide);
  for (auto _ : state) benchmark::DoNotOptimize(app::rgba_mipmapping::generate_mipmaps(image, 0.5f, levels));
}
BENCHMARK(BM_CoveragePreservingChain)->Unit(benchmark::kMillisecond);

void BM_BoxFilterChain(benchmark::State& state) {
  const app::rgba_mipmapping::RgbaView image{kSide, kSide, foliage()};
  const std::uint32_t levels = app::rgba_mipmapping::mip_level_count(kSide);
  for (auto _ : state) benchmark::DoNotOptimize(app::rgba_mipmapping::box_filter_mipmaps(image, levels));
}
BENCHMARK(BM_BoxFilterChain)->Unit(benchmark::kMillisecond);

// Upload and GPU generation of all levels, up to the moment the last level can be read.
void BM_UploadWithGpuMipmaps(benchmark::State& state) {
  const app::test::TextureDevice gpu;
  const app::render::DeviceSetup& setup = gpu.setup;
  const app::render::mipmap::MipmapGenerator& mipmaps = gpu.mipmaps;
  const app::render::image::Image image{kSide, kSide, app::render::image::Layout::Rgba8, foliage()};
  const std::uint32_t last = app::rgba_mipmapping::mip_level_count(kSide) - 1;
  for (auto _ : state) {
    const auto texture = app::render::texture::Texture::create(image, setup.gpu.device, setup.gpu.queue, mipmaps, true,
                                                               game::material::AutoGenerate{});
    benchmark::DoNotOptimize(app::render::gpu::read_texture(setup.gpu, texture.texture, last, 4));
  }
}
BENCHMARK(BM_UploadWithGpuMipmaps)->Unit(benchmark::kMillisecond);

// Every key one file can have in a save (each alpha reference 0 to 100 % in both colour spaces,
// and the other two mipmap choices in both) on the shipped 256 x 256 leaf texture, loaded one
// key at a time (arg 0) or as one batch that decodes the file once (arg 1). Reports the file
// reads per run.
void BM_EveryKeyOfOneFile(benchmark::State& state) {
  const app::test::TextureDevice gpu;
  const app::render::texture_store::Gpu store_gpu{gpu.setup.gpu.device, gpu.setup.gpu.queue, gpu.mipmaps};
  std::vector<game::material::TextureInfo> keys;
  const std::string leaf = "leaf_oek/leaf_oek_top_albedo_damage.png";
  for (const bool srgb : {false, true}) {
    for (std::uint32_t percent = 0; percent <= game::material::kMaxCoveragePercent; ++percent)
      keys.push_back({leaf, srgb, game::material::PreserveCoverage{percent}});
    keys.push_back({leaf, srgb, game::material::AutoGenerate{}});
    keys.push_back({leaf, srgb, game::material::NoMipmaps{}});
  }
  std::uint64_t reads = 0;
  for (auto _ : state) {
    app::render::texture_store::TextureStore store("data/textures");
    if (state.range(0) == 0) {
      for (const auto& key : keys)
        benchmark::DoNotOptimize(store.load_texture(store_gpu, key.path, key.srgb, key.mipmap));
    } else {
      store.load_textures(store_gpu, keys);
    }
    benchmark::DoNotOptimize(
        app::render::gpu::read_texture(gpu.setup.gpu, store.get(*store.find(keys.back()))->texture, 0, 4));
    reads = store.files_read();
  }
  state.counters["keys"] = static_cast<double>(keys.size());
  state.counters["file_reads"] = static_cast<double>(reads);
}
BENCHMARK(BM_EveryKeyOfOneFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
