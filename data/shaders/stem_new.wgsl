// Growing stems straight from the plant records: each index names a stem ring and an angle,
// and the vertex is placed on that ring around the stem's tip in the stem's frame. Young
// green stems ("t_stem_*") turn to bark ("t_bark_*") as they thicken.
#include "scene.wgsl"
#include "plant_records.wgsl"

@group(1) @binding(0) var<storage, read> b_stem_data: array<GpuStem>;
@group(1) @binding(1) var t_stem_basecolor: texture_2d<f32>;
@group(1) @binding(2) var t_bark_basecolor: texture_2d<f32>;
@group(1) @binding(3) var s_anisotropic: sampler;

struct VertexOut {
  @builtin(position) @invariant clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) radius: f32,
}

struct RingPoint {
  world: vec3<f32>,
  normal: vec3<f32>,
  uv: vec2<f32>,
  radius: f32,
}

fn ring_point(index: u32) -> RingPoint {
  let count = arrayLength(&b_stem_data);
  let s = b_stem_data[min(index >> 8u, count - 1u)];
  let angle = f32(index & 0xffu) / 255.0 * 6.2831853;
  let x = decode_axis(s.w[2]);
  let y = decode_axis(s.w[3]);
  let out_dir = x * cos(angle) + y * sin(angle);
  var p: RingPoint;
  p.radius = stem_radius(s);
  p.world = stem_tip(s) + out_dir * p.radius;
  p.normal = normalize(out_dir + vec3<f32>(0.0, 1e-5, 0.0));
  p.uv = vec2<f32>(f32(index & 0xffu) / 255.0, stem_distance(s));
  return p;
}

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOut {
  let p = ring_point(index);
  var out: VertexOut;
  out.clip = camera.view_projection * vec4<f32>(p.world, 1.0);
  out.world = p.world;
  out.normal = p.normal;
  out.uv = p.uv;
  out.radius = p.radius;
  return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let green = textureSample(t_stem_basecolor, s_anisotropic, in.uv).rgb;
  let bark = textureSample(t_bark_basecolor, s_anisotropic, in.uv).rgb;
  let albedo = mix(green, bark, smoothstep(0.01, 0.05, in.radius));
  let lit = daylight(albedo, normalize(in.normal), in.world, 1.0);
  return vec4<f32>(apply_fog(lit, in.world), 1.0);
}

@vertex
fn vs_depth(@builtin(vertex_index) index: u32) -> @builtin(position) @invariant vec4<f32> {
  return camera.view_projection * vec4<f32>(ring_point(index).world, 1.0);
}

@fragment
fn fs_depth() {}
