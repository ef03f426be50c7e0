// One direction of the separable blur of a scattering target: nine taps along blur_params.xy,
// blur_params.zw texels apart, each weighted by a Gaussian and by how close its depth is to the
// centre's, so fog does not bleed across silhouettes.
#include "fog_common.wgsl"

@group(1) @binding(0) var src: texture_2d<f32>;
@group(1) @binding(1) var depth: texture_depth_2d;
@group(1) @binding(2) var texture_sampler: sampler;
@group(1) @binding(3) var<uniform> blur_params: vec4<f32>;

// How sharply a depth difference cuts a tap's weight.
const DEPTH_SHARPNESS: f32 = 8.0;

@vertex
fn vs_main(@builtin(vertex_index) vertex: u32) -> FullscreenOut {
  return fullscreen(vertex);
}

@fragment
fn fs_main(in: FullscreenOut) -> @location(0) vec4<f32> {
  let size = textureDimensions(depth);
  let centre_depth = textureLoad(depth, depth_texel(size, in.uv), 0);
  let step = blur_params.xy * blur_params.zw;
  var weights = array<f32, 5>(0.227027, 0.1945946, 0.1216216, 0.054054, 0.016216);
  var sum = vec3<f32>(0.0);
  var total = 0.0;
  for (var i = -4; i <= 4; i = i + 1) {
    let uv = in.uv + step * f32(i);
    let d = textureLoad(depth, depth_texel(size, uv), 0);
    let difference = abs(d - centre_depth) / max(centre_depth, 1e-6);
    let w = weights[abs(i)] * exp(-difference * DEPTH_SHARPNESS);
    sum = sum + textureSampleLevel(src, texture_sampler, uv, 0.0).rgb * w;
    total = total + w;
  }
  return vec4<f32>(sum / max(total, 1e-6), 1.0);
}
