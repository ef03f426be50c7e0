/*
 * Fills the renderer with the volumes, textures and pipelines its materials read. The two 32-sided
 * noise volumes are computed on the CPU, one from a fixed integer hash and one from the thread's
 * random generator, then uploaded as 3D textures. One static material table is the list that
 * material_pipelines reports and create_materials builds, so both see the same order.
 * create_fixed_textures writes Renderer fields directly; create_materials builds every pipeline
 * before it loads the two default textures by name.
 */
#include "app/render/setup.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/render/gpu_texture.hpp"
#include "app/render/renderer.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/random.hpp"

namespace app::render::setup {
namespace {

// The hash of the particle noise: signed 32-bit arithmetic with wraparound and arithmetic
// right shifts (the multiplications wrap through unsigned values).
std::int32_t hash(std::int32_t n) {
  // Multiplying as unsigned makes overflow wrap modulo 2^32 rather than being undefined for signed
  // values.
  auto mul = [](std::int32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * b);
  };
  // Traced for n = 1: 1025, then 1041 after the shift-xor, 9369, 9373, and finally 307143837;
  // hash(0) is 0.
  std::int32_t x = mul(n, 1025);
  x ^= x >> 6;
  x = mul(x, 9);
  x ^= x >> 11;
  return mul(x, 32769);
}

std::uint8_t noise_byte(std::int32_t v) {
  // std::abs of the smallest int32 has no representable result, so that one value stays negative;
  // fmod then gives a negative number, which the clamp turns into 0.
  const std::int32_t m = v == std::numeric_limits<std::int32_t>::min() ? v : std::abs(v);
  // The magnitude wraps into [0, 64000) and is mapped onto 0..255: 32000 gives 127.5 before the
  // byte conversion, and 64000 gives 0 again.
  const float scaled = std::fmod(static_cast<float>(m), 64000.0f) / 64000.0f * 255.0f;
  return base::saturating_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

using pipeline::PipelineSettings;
// Every entry but moss draws into this half-float colour format.
constexpr WGPUTextureFormat kHdr = WGPUTextureFormat_RGBA16Float;

// Fifteen entries, built in this order. create_pipeline receives the name, not the shader, so
// several entries can share one shader, as the three on the preview shader do.
const MaterialPipeline kMaterials[] = {
    {"forward", {.shader = "forward", .color_format = kHdr, .casts_shadow = true}},
    {"soil", {.shader = "soil", .color_format = kHdr, .casts_shadow = true}},
    {"walkway", {.shader = "walkway", .color_format = kHdr, .two_sided = true, .casts_shadow = true}},
    {"stem_new", {.shader = "stem_new", .color_format = kHdr, .casts_shadow = true, .no_vertex_buffers = true}},
    {"leaf_new",
     {.shader = "leaf_new",
      .color_format = kHdr,
      .two_sided = true,
      .casts_shadow = true,
      .no_vertex_buffers = true,
      .voxelize = true}},
    {"sky", {.shader = "sky", .color_format = kHdr, .two_sided = true}},
    {"leaf", {.shader = "leaf", .color_format = kHdr, .two_sided = true, .casts_shadow = true}},
    {"flower", {.shader = "flower", .color_format = kHdr, .two_sided = true, .casts_shadow = true}},
    {"dead_leaf", {.shader = "dead_leaf", .color_format = kHdr}},
    {"preview", {.shader = "preview", .color_format = kHdr, .transparent = true}},
    {"moss",
     {.shader = "moss", .color_format = WGPUTextureFormat_RGBA8Unorm, .transparent = true, .separate_pass = true}},
    {"preview_two_sided", {.shader = "preview", .color_format = kHdr, .two_sided = true, .transparent = true}},
    {"debug", {.shader = "preview", .color_format = kHdr, .transparent = true, .lines = true}},
    {"debug_bars", {.shader = "debug_bars", .color_format = kHdr, .two_sided = true, .transparent = true}},
    {"water", {.shader = "water", .color_format = kHdr, .two_sided = true, .alpha_blend = true}},
};

texture::Texture noise_volume(const Renderer& r, const base::Array3<texture::RgbaVoxel>& voxels) {
  // The extent is kNoiseSide on every axis, so both callers pass volumes of exactly that size.
  const auto side = static_cast<std::uint32_t>(kNoiseSide);
  return texture::Texture::create_3d({side, side, side}, texture::TextureFormat3d::Rgba8Unorm, true, r.gpu.queue,
                                     r.gpu.device, texture::TextureData3d(voxels));
}

}  // namespace

base::Array3<texture::RgbaVoxel> particle_noise() {
  // The per-channel offset shifts only the b term, so the four channels of one voxel read
  // different hash values.
  constexpr std::int32_t kOffsets[4] = {0, 43, 129, 258};
  std::vector<texture::RgbaVoxel> data;
  // 32 x 32 x 32 = 32768 voxels, pushed with c varying fastest, then b, then a.
  data.reserve(kNoiseSide * kNoiseSide * kNoiseSide);
  for (std::int32_t a = 0; a < static_cast<std::int32_t>(kNoiseSide); ++a)
    for (std::int32_t b = 0; b < static_cast<std::int32_t>(kNoiseSide); ++b)
      for (std::int32_t c = 0; c < static_cast<std::int32_t>(kNoiseSide); ++c) {
        texture::RgbaVoxel voxel{};
        for (std::size_t ch = 0; ch < 4; ++ch) voxel[ch] = noise_byte(hash(b + kOffsets[ch]) ^ hash(a) ^ hash(c));
        data.push_back(voxel);
      }
  return base::Array3<texture::RgbaVoxel>({kNoiseSide, kNoiseSide, kNoiseSide}, std::move(data));
}

base::Array3<texture::RgbaVoxel> random_noise() {
  base::random::Rng& rng = base::random::thread_rng();
  std::vector<texture::RgbaVoxel> data(kNoiseSide * kNoiseSide * kNoiseSide);
  for (texture::RgbaVoxel& voxel : data)
    for (std::uint8_t& channel : voxel)
      channel = base::saturating_cast<std::uint8_t>(std::clamp(rng.next_f32() * 255.0f, 0.0f, 255.0f));
  return base::Array3<texture::RgbaVoxel>({kNoiseSide, kNoiseSide, kNoiseSide}, std::move(data));
}

std::span<const MaterialPipeline> material_pipelines() { return kMaterials; }

void create_fixed_textures(Renderer& r) {
  const gpu::Device& device = r.gpu.device;
  r.moss_volume = texture::Texture::create_3d({1, 1, 1}, texture::TextureFormat3d::Rgba8Unorm, false, r.gpu.queue,
                                              device);
  r.particle_noise_volume = noise_volume(r, particle_noise());
  r.noise_volume = noise_volume(r, random_noise());
  r.sea_height_texture = texture::Texture::create_target(device, 10, 10, WGPUTextureFormat_RGBA8Unorm);

  // 1024 x 1024 with six layers, viewed below as a cube; 11 mip levels is the full chain, since
  // 1024 halves ten times down to 1.
  r.skybox_texture.texture = gpu::create_texture(
      device, {.size = {1024, 1024, 6},
               .mip_level_count = 11,
               .format = WGPUTextureFormat_RGBA16Float,
               .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment,
               .label = "skybox_texture"});
  r.skybox_texture.view =
      gpu::create_view(r.skybox_texture.texture, {.dimension = WGPUTextureViewDimension_Cube, .array_layer_count = 6});

  // A neutral grey, opaque: a missing base colour or data texture shows as plain grey rather than
  // stopping the frame (the shaders fall back to the vertex normal for a normal map this flat).
  const image::Image grey{.width = 1, .height = 1, .layout = image::Layout::Rgba8, .pixels = {150, 150, 150, 255}};
  r.fallback_texture = texture::Texture::create(grey, device, r.gpu.queue, r.mipmap_generator, false,
                                                game::material::NoMipmaps{});
}

void create_materials(Renderer& r, const shader_builder::ShaderBuilder& builder) {
  // Pipelines are built in table order before the default textures load.
  for (const MaterialPipeline& material : kMaterials) create_pipeline(r, material.name, builder, material.settings);
  auto& log = base::log::get("main::render");
  for (std::string_view name : {kMossDetailTexture, kNoiseTexture}) {
    // A failed load only logs, and set-up carries on with the next name.
    auto loaded = r.load_texture(name, false, game::material::AutoGenerate{});
    if (!loaded) log.error("Default texture {} not loaded, a stand-by texture takes its place: {}", name, loaded.error());
  }
}

}  // namespace app::render::setup
