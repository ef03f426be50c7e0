// Adds "src" onto the target (drawn with additive blending), sampled over the whole target.
#include "fog_common.wgsl"

@group(1) @binding(0) var src: texture_2d<f32>;
@group(1) @binding(1) var texture_sampler: sampler;

@vertex
fn vs_main(@builtin(vertex_index) vertex: u32) -> FullscreenOut {
  return fullscreen(vertex);
}

@fragment
fn fs_main(in: FullscreenOut) -> @location(0) vec4<f32> {
  return vec4<f32>(textureSampleLevel(src, texture_sampler, in.uv, 0.0).rgb, 1.0);
}
