// The species' leaf texture set and its alpha-cut depth pass, shared by the leaf, flower and
// fallen-leaf materials. Included after "scene.wgsl" and "surface.wgsl".

@group(1) @binding(0) var t_top_albedo_damage: texture_2d<f32>;
@group(1) @binding(1) var t_bottom_albedo_translucency: texture_2d<f32>;
@group(1) @binding(2) var s_anisotropic: sampler;

struct LeafSample {
  albedo: vec3<f32>,
  translucency: f32,
  n: vec3<f32>,
}

// The side of the blade facing the eye, cut out by the upper side's alpha.
fn leaf_sample(in: VertexOut, front: bool) -> LeafSample {
  let top = textureSample(t_top_albedo_damage, s_anisotropic, in.uv);
  let bottom = textureSample(t_bottom_albedo_translucency, s_anisotropic, in.uv);
  if (top.a < 0.5) {
    discard;
  }
  var s: LeafSample;
  s.albedo = select(bottom.rgb, top.rgb, front) * in.color.rgb;
  s.translucency = bottom.a;
  s.n = normalize(in.normal) * select(-1.0, 1.0, front);
  return s;
}

fn leaf_color(s: LeafSample, world: vec3<f32>) -> vec4<f32> {
  let lit = daylight(s.albedo, s.n, world, 1.0) + translucent_glow(s.albedo, s.n, s.translucency);
  return vec4<f32>(apply_fog(lit, world), 1.0);
}

struct DepthOut {
  @builtin(position) @invariant clip: vec4<f32>,
  @location(0) uv: vec2<f32>,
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
