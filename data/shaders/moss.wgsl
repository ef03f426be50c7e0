// Moss: a soft green layer drawn into its own target over the opaque depth (without the
// water), its detail from "moss_detail_color.png" and its coverage from the vertex colour.
#include "scene.wgsl"

@group(1) @binding(0) var t_moss_detail: texture_2d<f32>;
@group(1) @binding(1) var s_linear_repeat: sampler;

struct VertexOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) color: vec4<f32>,
}

@vertex
fn vs_main(v: VertexIn) -> VertexOut {
  let world = world_of(v);
  var out: VertexOut;
  out.clip = camera.view_projection * world;
  out.world = world.xyz;
  out.normal = world_normal_of(v);
  out.color = v.color;
  return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let detail = textureSample(t_moss_detail, s_linear_repeat, in.world.xz * 2.0).rgb;
  let n = normalize(in.normal);
  let light = 0.55 + 0.45 * max(dot(n, normalize(scene.light_direction)), 0.0);
  let green = vec3<f32>(0.32, 0.5, 0.2) * (0.6 + 0.8 * detail) * in.color.rgb * light;
  return vec4<f32>(clamp(green, vec3<f32>(0.0), vec3<f32>(1.0)), in.color.a);
}
