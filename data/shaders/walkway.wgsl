// Walkways: the walkway set ("t_*") on the deck, the pipe set ("tiles_*") where the vertex
// extra's red marks the frame and supports. Seen from both sides.
#include "scene.wgsl"
#include "surface.wgsl"
#include "opaque_depth.wgsl"

@group(1) @binding(0) var t_basecolor: texture_2d<f32>;
@group(1) @binding(1) var t_aux: texture_2d<f32>;
@group(1) @binding(2) var tiles_basecolor: texture_2d<f32>;
@group(1) @binding(3) var s_anisotropic: sampler;

@fragment
fn fs_main(in: VertexOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
  let deck = textureSample(t_basecolor, s_anisotropic, in.uv).rgb;
  let frame = textureSample(tiles_basecolor, s_anisotropic, in.uv).rgb;
  let ao = textureSample(t_aux, s_anisotropic, in.uv).r;
  let n = normalize(in.normal) * select(-1.0, 1.0, front);
  let albedo = mix(deck, frame, step(0.5, in.extra.r));
  let lit = daylight(albedo, n, in.world, texture_occlusion(ao));
  return vec4<f32>(apply_fog(lit, in.world), 1.0);
}
