/*
 * Renders fog scattering at two resolutions. `create` builds four filters and two target levels,
 * half resolution for the air and quarter resolution below the water. `draw` records, for each
 * level, a scattering pass into `scattering_texture`, then a horizontal blur into `blur_texture`,
 * then a vertical blur back into `scattering_texture`. The blurred result therefore ends where the
 * camera group reads it. `resize` must run after the renderer resizes, and it reuses the same
 * divisors as `create`.
 */
#include "app/render/fog.hpp"

#include <algorithm>
#include <array>

#include "app/render/global_illumination.hpp"
#include "base/fatal.hpp"

namespace app::render::fog {
namespace {

using compute_pipeline::BindResource;
using compute_pipeline::NamedResource;
using filter_pipeline::FilterBlend;
using filter_pipeline::FilterPipeline;

// The format must equal the filters' `target_format` (`kScatteringFormat`); otherwise the render
// pass fails validation. TextureBinding lets the blur and the scene sample the target.
texture::Texture scattering_target(const Renderer& renderer, std::uint32_t width, std::uint32_t height) {
  texture::Texture out;
  out.texture = gpu::create_texture(renderer.gpu.device,
                                    {.size = {width, height, 1},
                                     .format = kScatteringFormat,
                                     .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment |
                                              WGPUTextureUsage_CopySrc});
  out.view = gpu::create_view(out.texture);
  return out;
}

// The block is (x, y, 1/width, 1/height) and is written once. Example: a 1920 × 1080 surface at
// divisor 2 gives (1, 0, 1/960, 1/540) for the horizontal pass. CopyDst is what allows
// `write_buffer`.
gpu::Buffer params(const Renderer& renderer, float x, float y, std::uint32_t width, std::uint32_t height) {
  const std::array<float, 4> block = {x, y, 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height)};
  gpu::Buffer buffer = gpu::create_buffer(
      renderer.gpu.device,
      {{}, sizeof(block), WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc});
  gpu::write_buffer(renderer.gpu.queue, buffer, 0, std::as_bytes(std::span(block)));
  return buffer;
}

}  // namespace

std::uint32_t target_side(std::uint32_t surface_side, std::uint32_t divisor) {
  // Integer division floors the side. Example: 1921 / 2 = 960, while 3 / 4 = 0 is raised to 1.
  return std::max(surface_side / divisor, 1u);
}

ScatteringData ScatteringData::create(const Renderer& renderer, std::uint32_t divisor) {
  const std::uint32_t w = target_side(renderer.size.width, divisor);
  const std::uint32_t h = target_side(renderer.size.height, divisor);
  ScatteringData out;
  // Both targets share one size, so each blur pass reads and writes textures of equal dimensions.
  out.blur_texture = scattering_target(renderer, w, h);
  out.scattering_texture = scattering_target(renderer, w, h);
  out.horizontal_params = params(renderer, 1.0f, 0.0f, w, h);
  out.vertical_params = params(renderer, 0.0f, 1.0f, w, h);
  out.width = w;
  out.height = h;
  return out;
}

Fog Fog::create(Renderer& renderer, const shader_builder::ShaderBuilder& builder) {
  FilterPipeline scattering =
      FilterPipeline::create(renderer, "scattering", builder, FilterBlend::Replace, kScatteringFormat);
  FilterPipeline refraction =
      FilterPipeline::create(renderer, "scattering_refraction", builder, FilterBlend::Replace, kScatteringFormat);
  FilterPipeline blur = FilterPipeline::create(renderer, "depth_aware_blur", builder, FilterBlend::Replace,
                                               kScatteringFormat);
  FilterPipeline copy =
      FilterPipeline::create(renderer, "copy", builder, FilterBlend::Additive, WGPUTextureFormat_RGBA16Float);
  // Failure is fatal, with the message "BlueNoise470.png: ERROR".
  auto noise = renderer.load_texture(kBlueNoise, false, game::material::NoMipmaps{});
  if (!noise) base::fatal(std::string(kBlueNoise) + ": " + noise.error());
  ScatteringData half = ScatteringData::create(renderer, 2);
  ScatteringData quarter = ScatteringData::create(renderer, 4);
  // Aggregate order follows the fields of `Fog`, so divisor 2 becomes `scattering_data` and
  // divisor 4 becomes `refraction_scattering_data`. Reordering the fields would silently swap
  // them.
  return Fog{std::move(scattering), std::move(refraction), std::move(blur), std::move(copy),
             std::move(half),       std::move(quarter),    *noise};
}

void Fog::resize(const Renderer& renderer) {
  // The divisors must stay equal to those in `create`, which are 4 for refraction and 2 for air.
  refraction_scattering_data = ScatteringData::create(renderer, 4);
  scattering_data = ScatteringData::create(renderer, 2);
  blur_filter.rebuild_common_bind_group(renderer);
  scattering_filter.rebuild_common_bind_group(renderer);
  refraction_filter.rebuild_common_bind_group(renderer);
}

void Fog::reload(const Renderer& renderer, const shader_builder::ShaderBuilder& builder) {
  // A failing filter logs its error and keeps its old pipeline, and the others still reload.
  copy_filter.recreate_pipeline(renderer, builder);
  scattering_filter.recreate_pipeline(renderer, builder);
  refraction_filter.recreate_pipeline(renderer, builder);
  blur_filter.recreate_pipeline(renderer, builder);
}

void Fog::draw(const Renderer& renderer, const gpu::CommandEncoder& encoder, const texture::Texture& depth,
               const texture::Texture& refraction_depth) const {
  const gpu::Device& device = renderer.gpu.device;
  const texture::Texture* noise = renderer.textures.get(blue_noise);
  // `textures.get` returns null for an unknown id, so this checks that the noise texture is loaded
  // before the draws dereference it.
  base::check(noise != nullptr, "the fog's blue-noise texture is loaded");
  const BindResource sampler = BindResource::sampler(renderer.samplers.linear);
  const BindResource noise_sampler = BindResource::sampler(renderer.samplers.linear_repeat);

  // Each pass is its own render pass in one encoder, so the vertical pass sees what the horizontal
  // pass wrote.
  const auto blur = [&](const ScatteringData& level, const texture::Texture& level_depth) {
    const NamedResource horizontal[] = {{"src", BindResource::texture(level.scattering_texture)},
                                        {"depth", BindResource::texture(level_depth)},
                                        {"texture_sampler", sampler},
                                        {"blur_params", BindResource::uniform_buffer(level.horizontal_params)}};
    blur_filter.draw(device, encoder, horizontal, level.blur_texture);
    const NamedResource vertical[] = {{"src", BindResource::texture(level.blur_texture)},
                                      {"depth", BindResource::texture(level_depth)},
                                      {"texture_sampler", sampler},
                                      {"blur_params", BindResource::uniform_buffer(level.vertical_params)}};
    blur_filter.draw(device, encoder, vertical, level.scattering_texture);
  };

  // Each name must be declared in the shader's group 1, or `bind_entries` stops the program.
  const NamedResource air[] = {{"depth", BindResource::texture(depth)},
                               {"texture_sampler", sampler},
                               {"noise", BindResource::texture(*noise)},
                               {"noise_sampler", noise_sampler}};
  scattering_filter.draw(device, encoder, air, scattering_data.scattering_texture);
  blur(scattering_data, depth);

  const NamedResource water[] = {{"depth", BindResource::texture(depth)},
                                 {"refraction_depth", BindResource::texture(refraction_depth)},
                                 {"texture_sampler", sampler},
                                 {"noise", BindResource::texture(*noise)},
                                 {"noise_sampler", noise_sampler}};
  refraction_filter.draw(device, encoder, water, refraction_scattering_data.scattering_texture);
  // The underwater level is blurred against `refraction_depth`, not the scene depth.
  blur(refraction_scattering_data, refraction_depth);
}

CameraGroupSources Fog::camera_group_sources(const global_illumination::GlobalIllumination& gi) const {
  // The pointers address this Fog's members, so the Fog must stay in place while they are used.
  return {.illumination = gi.gi_views(),
          .scattering = &scattering_data.scattering_texture.view,
          .refraction = &refraction_scattering_data.scattering_texture.view};
}

}  // namespace app::render::fog
