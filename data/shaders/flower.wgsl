// Flowers: the species' leaf texture set on the flower models, cut out by the albedo's alpha,
// a little brighter than leaves so the blossoms read against the foliage.
#include "scene.wgsl"

@group(1) @binding(0) var t_top_albedo_damage: texture_2d<f32>;
@group(1) @binding(1) var t_bottom_albedo_translucency: texture_2d<f32>;
@group(1) @binding(2) var s_anisotropic: sampler;

struct VertexOut {
  @builtin(position) @invariant clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) color: vec4<f32>,
  @location(4) extra: vec4<f32>,
}

struct DepthOut {
  @builtin(position) @invariant clip: vec4<f32>,
  @location(0) uv: vec2<f32>,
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
  out.extra = v.extra;
  return out;
}

@fragment
fn fs_main(in: VertexOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
  let top = textureSample(t_top_albedo_damage, s_anisotropic, in.uv);
  let bottom = textureSample(t_bottom_albedo_translucency, s_anisotropic, in.uv);
  if (top.a < 0.5) {
    discard;
  }
  let n = normalize(in.normal) * select(-1.0, 1.0, front);
  var albedo = select(bottom.rgb, top.rgb, front) * in.color.rgb;
  albedo = min(albedo * 1.15, vec3<f32>(1.0));
  let lit = daylight(albedo, n, in.world, 1.0);
  // Light through the blade from behind.
  let through = max(dot(-n, normalize(scene.light_direction)), 0.0) * bottom.a;
  let glow = albedo * scene.light_color * through * 0.35;
  return vec4<f32>(apply_fog(lit + glow, in.world), 1.0);
}

@vertex
fn vs_depth(v: VertexIn) -> DepthOut {
  var out: DepthOut;
  out.clip = camera.view_projection * world_of(v);
  out.uv = v.uv;
  return out;
}

@fragment
fn fs_depth(in: DepthOut) {
  if (textureSampleLevel(t_top_albedo_damage, s_anisotropic, in.uv, 0.0).a < 0.5) {
    discard;
  }
}
