// The water's scattering at quarter resolution: what the water between its surface (the frame's
// depth) and the ground below it (the refraction depth) adds along the view ray.
#include "fog_common.wgsl"

@group(0) @binding(0) var<uniform> pass_vars: PassUniforms;
@group(1) @binding(0) var depth: texture_depth_2d;
@group(1) @binding(1) var refraction_depth: texture_depth_2d;
@group(1) @binding(2) var texture_sampler: sampler;
@group(1) @binding(3) var noise: texture_2d<f32>;
@group(1) @binding(4) var noise_sampler: sampler;

@vertex
fn vs_main(@builtin(vertex_index) vertex: u32) -> FullscreenOut {
  return fullscreen(vertex);
}

@fragment
fn fs_main(in: FullscreenOut) -> @location(0) vec4<f32> {
  let surface = view_ray(pass_vars, in.uv, textureLoad(depth, depth_texel(textureDimensions(depth), in.uv), 0));
  let bottom = view_ray(pass_vars, in.uv,
                        textureLoad(refraction_depth, depth_texel(textureDimensions(refraction_depth), in.uv), 0));
  let water = max(bottom.distance - surface.distance, 0.0);
  let dither = textureSample(noise, noise_sampler, in.clip.xy / NOISE_SIDE).r - 0.5;
  let scattering = WATER_COLOUR * (1.0 - exp(-WATER_EXTINCTION * water)) * (1.0 + dither / 32.0);
  return vec4<f32>(max(scattering, vec3<f32>(0.0)), 1.0);
}
