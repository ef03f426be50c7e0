/*
 * Builds the four shared samplers on one device from four descriptions: two clamp to the edge and
 * two repeat, and the clamped shadow sampler compares with GreaterEqual. All four are then moved
 * into one Samplers record.
 */
#include "app/render/samplers.hpp"

namespace app::render::samplers {

Samplers create_samplers(const gpu::Device& device) {
  const gpu::SamplerDesc linear{.address_mode = WGPUAddressMode_ClampToEdge};
  const gpu::SamplerDesc linear_repeat{.address_mode = WGPUAddressMode_Repeat};
  const gpu::SamplerDesc shadow{
      .address_mode = WGPUAddressMode_ClampToEdge, .lod_max_clamp = 100.0f, .compare = WGPUCompareFunction_GreaterEqual};
  const gpu::SamplerDesc anisotropic{.address_mode = WGPUAddressMode_Repeat, .max_anisotropy = 4};

  gpu::Sampler made_linear = gpu::create_sampler(device, linear);
  gpu::Sampler made_linear_repeat = gpu::create_sampler(device, linear_repeat);
  gpu::Sampler made_shadow = gpu::create_sampler(device, shadow);
  gpu::Sampler made_anisotropic = gpu::create_sampler(device, anisotropic);
  // The braces follow the field order of Samplers, not the creation order, so each sampler lands
  // in its own field.
  return {std::move(made_linear), std::move(made_shadow), std::move(made_anisotropic), std::move(made_linear_repeat)};
}

}  // namespace app::render::samplers
