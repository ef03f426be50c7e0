// Growing leaves straight from the plant records: each index names a leaf and a vertex of the
// species' leaf model, placed at the leaf in the frame of its axis and wilt normal. Also the
// leaves' voxelisation for global illumination.
#include "scene.wgsl"
#include "plant_records.wgsl"

@group(1) @binding(0) var<storage, read> b_leaf_data: array<GpuLeaf>;
@group(1) @binding(1) var<storage, read> b_local_mesh: array<GpuLeafVertex>;
@group(1) @binding(2) var t_top_albedo_damage: texture_2d<f32>;
@group(1) @binding(3) var t_bottom_albedo_translucency: texture_2d<f32>;
@group(1) @binding(4) var s_anisotropic: sampler;

struct LeafPoint {
  world: vec3<f32>,
  normal: vec3<f32>,
  uv: vec2<f32>,
  light: f32,
}

fn leaf_point(index: u32) -> LeafPoint {
  let leaf = b_leaf_data[min(index >> 8u, arrayLength(&b_leaf_data) - 1u)];
  let v = b_local_mesh[min(index & 0xffu, arrayLength(&b_local_mesh) - 1u)];
  let x = normalize(decode_axis(leaf.w[4]) + vec3<f32>(1e-5, 0.0, 0.0));
  let y = normalize(decode_axis(leaf.w[5]) + vec3<f32>(0.0, 1e-5, 0.0));
  let z = normalize(cross(x, y));
  let basis = mat3x3<f32>(x, normalize(cross(z, x)), z);
  var p: LeafPoint;
  p.world = decode_position(leaf.w[0], leaf.w[0], leaf.w[1]) + basis * v.position;
  p.normal = normalize(basis * v.normal + vec3<f32>(0.0, 1e-5, 0.0));
  p.uv = v.uv;
  p.light = f32(leaf.w[5] >> 24u) / 255.0;
  return p;
}

struct VertexOut {
  @builtin(position) @invariant clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
}

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOut {
  let p = leaf_point(index);
  var out: VertexOut;
  out.clip = camera.view_projection * vec4<f32>(p.world, 1.0);
  out.world = p.world;
  out.normal = p.normal;
  out.uv = p.uv;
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
  let albedo = select(bottom.rgb, top.rgb, front);
  // Sunlight through the blade from behind, as the leaf chunk material shows it.
  let through = max(dot(-n, normalize(scene.light_direction)), 0.0) * bottom.a;
  let lit = daylight(albedo, n, in.world, 1.0) + albedo * scene.light_color * through * 0.35;
  return vec4<f32>(apply_fog(lit, in.world), 1.0);
}

struct DepthOut {
  @builtin(position) @invariant clip: vec4<f32>,
  @location(0) uv: vec2<f32>,
}

@vertex
fn vs_depth(@builtin(vertex_index) index: u32) -> DepthOut {
  let p = leaf_point(index);
  var out: DepthOut;
  out.clip = camera.view_projection * vec4<f32>(p.world, 1.0);
  out.uv = p.uv;
  return out;
}

@fragment
fn fs_depth(in: DepthOut) {
  if (textureSampleLevel(t_top_albedo_damage, s_anisotropic, in.uv, 0.0).a < 0.5) {
    discard;
  }
}

@vertex
fn vs_voxelize(@builtin(vertex_index) index: u32) -> DepthOut {
  let p = leaf_point(index);
  var out: DepthOut;
  out.clip = camera.voxelize_projection * vec4<f32>(p.world.z, p.world.y, p.world.x, 1.0);
  out.uv = p.uv;
  return out;
}

@fragment
fn fs_voxelize(in: DepthOut) -> @location(0) vec4<f32> {
  let top = textureSampleLevel(t_top_albedo_damage, s_anisotropic, in.uv, 0.0);
  return vec4<f32>(top.rgb, select(0.0, 1.0, top.a >= 0.5));
}
