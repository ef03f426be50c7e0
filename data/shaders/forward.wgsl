// Opaque lit meshes with one texture set ("t_basecolor", "t_normal", "t_aux"): blocks, beams,
// items, pipes and the other placed objects.
#include "scene.wgsl"
#include "surface.wgsl"
#include "opaque_depth.wgsl"

@group(1) @binding(0) var t_basecolor: texture_2d<f32>;
@group(1) @binding(1) var t_normal: texture_2d<f32>;
@group(1) @binding(2) var t_aux: texture_2d<f32>;
@group(1) @binding(3) var s_anisotropic: sampler;

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let base = textureSample(t_basecolor, s_anisotropic, in.uv);
  let aux = textureSample(t_aux, s_anisotropic, in.uv);
  let n = mapped_normal(normalize(in.normal), in.tangent, textureSample(t_normal, s_anisotropic, in.uv).xyz);
  // The vertex colour tints models. A block face carries its voxel's coordinates in both its
  // colour and its extra instead, which is no tint: taken for one, it would shade a block by
  // where it stands (black near the world's corner). Colour and extra agree nowhere else but on
  // white, where the tint changes nothing.
  let coordinates = all(abs(in.color - in.extra) < vec4<f32>(0.5 / 255.0));
  let tint = select(in.color.rgb, vec3<f32>(1.0), coordinates);
  let lit = daylight(base.rgb * tint, n, in.world, texture_occlusion(aux.r));
  return vec4<f32>(apply_fog(lit, in.world), 1.0);
}
