// Opaque lit meshes with one texture set ("t_basecolor", "t_normal", "t_aux"): blocks, beams,
// items, pipes and the other placed objects.
#include "scene.wgsl"

@group(1) @binding(0) var t_basecolor: texture_2d<f32>;
@group(1) @binding(1) var t_normal: texture_2d<f32>;
@group(1) @binding(2) var t_aux: texture_2d<f32>;
@group(1) @binding(3) var s_anisotropic: sampler;

struct VertexOut {
  @builtin(position) @invariant clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) color: vec4<f32>,
  @location(4) tangent: vec4<f32>,
}

@vertex
fn vs_main(v: VertexIn) -> VertexOut {
  let world = world_of(v);
  var out: VertexOut;
  out.clip = camera.view_projection * world;
  out.world = world.xyz;
  out.normal = world_normal_of(v);
  out.uv = v.uv;
  out.color = v.color;
  out.tangent = vec4<f32>((model_of(v) * vec4<f32>(v.tangent.xyz, 0.0)).xyz, v.tangent.w);
  return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let base = textureSample(t_basecolor, s_anisotropic, in.uv);
  let aux = textureSample(t_aux, s_anisotropic, in.uv);
  let n = mapped_normal(normalize(in.normal), in.tangent, textureSample(t_normal, s_anisotropic, in.uv).xyz);
  let lit = daylight(base.rgb * in.color.rgb, n, in.world, texture_occlusion(aux.r));
  return vec4<f32>(apply_fog(lit, in.world), 1.0);
}

@vertex
fn vs_depth(v: VertexIn) -> @builtin(position) @invariant vec4<f32> {
  return camera.view_projection * world_of(v);
}

@fragment
fn fs_depth() {}
