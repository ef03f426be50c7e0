// The air's scattering at half resolution: height fog between the eye and the surface, lit by
// the sky, dithered with blue noise against banding.
#include "fog_common.wgsl"

@group(0) @binding(0) var<uniform> pass_vars: PassUniforms;
@group(1) @binding(0) var depth: texture_depth_2d;
@group(1) @binding(1) var texture_sampler: sampler;
@group(1) @binding(2) var noise: texture_2d<f32>;
@group(1) @binding(3) var noise_sampler: sampler;

@vertex
fn vs_main(@builtin(vertex_index) vertex: u32) -> FullscreenOut {
  return fullscreen(vertex);
}

@fragment
fn fs_main(in: FullscreenOut) -> @location(0) vec4<f32> {
  let d = textureLoad(depth, depth_texel(textureDimensions(depth), in.uv), 0);
  let ray = view_ray(pass_vars, in.uv, d);
  let od = fog_optical_depth(pass_vars.eye_position.y, ray.direction.y * ray.distance, ray.distance);
  let dither = textureSample(noise, noise_sampler, in.clip.xy / NOISE_SIDE).r - 0.5;
  let scattering = FOG_COLOUR * (1.0 - exp(-od)) * (1.0 + dither / 32.0);
  return vec4<f32>(max(scattering, vec3<f32>(0.0)), 1.0);
}
