// app/render/fog.hpp
// Volumetric fog and underwater scattering: full-screen filters compute the light scattered
// towards the eye at half resolution (air) and at quarter resolution (below the water surface)
// and blur it with a depth-aware separable blur; the scene's shaders read the two blurred
// results through the camera bind group (bindings 13 and 14). The set is built once at
// start-up and owned by the render-thread record; the targets follow window resizes. Main
// thread only.
#pragma once

#include <cstdint>

#include "app/render/filter_pipeline.hpp"
#include "app/render/gpu.hpp"
#include "app/render/renderer.hpp"
#include "app/render/shader_builder.hpp"
#include "app/render/texture.hpp"
#include "app/render/texture_store.hpp"

namespace app::render::global_illumination {
class GlobalIllumination;
}

namespace app::render::fog {

inline constexpr WGPUTextureFormat kScatteringFormat = WGPUTextureFormat_RG11B10Ufloat;
inline constexpr std::string_view kBlueNoise = "BlueNoise470.png";

// The side of a target at 1 / divisor of a surface side: never below one texel, so that a
// window only a few pixels wide still has targets.
std::uint32_t target_side(std::uint32_t surface_side, std::uint32_t divisor);

// The targets of one resolution level.
struct ScatteringData {
  // Targets of the surface size / divisor (at least 1 x 1) and the blur blocks (1, 0, 1/w, 1/h)
  // and (0, 1, 1/w, 1/h).
  static ScatteringData create(const Renderer& renderer, std::uint32_t divisor);

  texture::Texture blur_texture;        // the blur's intermediate target
  texture::Texture scattering_texture;  // the scattering filter's target and the blurred result
  gpu::Buffer horizontal_params;        // four f32
  gpu::Buffer vertical_params;          // four f32
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Fog {
  // The four filters, the blue-noise texture (fatal when it cannot be loaded) and both levels.
  static Fog create(Renderer& renderer, const shader_builder::ShaderBuilder& builder);

  // After Renderer::resize: new targets for both levels and new common groups for the blur,
  // scattering and refraction filters. The caller rebuilds the camera group afterwards.
  void resize(const Renderer& renderer);
  // Shader reload: each filter's pipeline rebuilt from its file, or kept when that fails.
  void reload(const Renderer& renderer, const shader_builder::ShaderBuilder& builder);

  // Records the six filter draws of a frame into `encoder`: scattering and its two blur passes
  // over `depth`, then refraction scattering and its two blur passes over `refraction_depth`.
  void draw(const Renderer& renderer, const gpu::CommandEncoder& encoder, const texture::Texture& depth,
            const texture::Texture& refraction_depth) const;

  // The camera group's sources: the six bounce volumes of `gi` and the two blurred results.
  CameraGroupSources camera_group_sources(const global_illumination::GlobalIllumination& gi) const;

  filter_pipeline::FilterPipeline scattering_filter;  // "scattering", Replace, Rg11b10
  filter_pipeline::FilterPipeline refraction_filter;  // "scattering_refraction", Replace, Rg11b10
  filter_pipeline::FilterPipeline blur_filter;        // "depth_aware_blur", Replace, Rg11b10
  filter_pipeline::FilterPipeline copy_filter;        // "copy", Additive, Rgba16Float; not drawn by the frame
  ScatteringData scattering_data;                     // half resolution
  ScatteringData refraction_scattering_data;          // quarter resolution
  TextureId blue_noise;
};

}  // namespace app::render::fog
