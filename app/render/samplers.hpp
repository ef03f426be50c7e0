// app/render/samplers.hpp
// The four samplers that every material and pass shares, made once at renderer set-up and
// owned by the renderer. Main thread only.
#pragma once

#include "app/render/gpu.hpp"

namespace app::render::samplers {

struct Samplers {
  gpu::Sampler linear;         // clamped trilinear; shaders see it as "s_linear"
  gpu::Sampler shadow;         // clamped comparison sampler (GreaterEqual) of the shadow map: "s_shadow"
  gpu::Sampler anisotropic;    // repeating, anisotropy 4: "s_anisotropic"
  gpu::Sampler linear_repeat;  // repeating trilinear: "s_linear_repeat"
};

// Creates them in the order linear, linear_repeat, shadow, anisotropic.
Samplers create_samplers(const gpu::Device& device);

}  // namespace app::render::samplers
