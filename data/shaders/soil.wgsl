// Soil cells: sand ("t_*") on the upward faces and the tile set ("tiles_*") on the sides, the
// two blended over the bevel; damp soil (vertex colour below white) reads darker.
#include "scene.wgsl"
#include "surface.wgsl"
#include "opaque_depth.wgsl"

@group(1) @binding(0) var t_basecolor: texture_2d<f32>;
@group(1) @binding(1) var t_normal: texture_2d<f32>;
@group(1) @binding(2) var t_aux: texture_2d<f32>;
@group(1) @binding(3) var tiles_basecolor: texture_2d<f32>;
@group(1) @binding(4) var tiles_aux: texture_2d<f32>;
@group(1) @binding(5) var s_anisotropic: sampler;

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let n0 = normalize(in.normal);
  let top = smoothstep(0.55, 0.85, n0.y);
  let sand = textureSample(t_basecolor, s_anisotropic, in.uv).rgb;
  let tiles = textureSample(tiles_basecolor, s_anisotropic, in.uv).rgb;
  let ao = mix(textureSample(tiles_aux, s_anisotropic, in.uv).r, textureSample(t_aux, s_anisotropic, in.uv).r, top);
  let n = mapped_normal(n0, in.tangent, textureSample(t_normal, s_anisotropic, in.uv).xyz);
  let albedo = mix(tiles, sand, top) * mix(vec3<f32>(0.62, 0.55, 0.5), vec3<f32>(1.0), in.color.rgb);
  let lit = daylight(albedo, n, in.world, texture_occlusion(ao));
  return vec4<f32>(apply_fog(lit, in.world), 1.0);
}
