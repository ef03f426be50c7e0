// The vertex stage of the mesh materials: world position, normal, texture coordinates, colours
// and tangent handed to the fragment stage, and the depth entry points of opaque meshes.
// Included after "scene.wgsl".

struct VertexOut {
  @builtin(position) @invariant clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) color: vec4<f32>,
  @location(4) extra: vec4<f32>,
  @location(5) tangent: vec4<f32>,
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
  out.tangent = vec4<f32>((model_of(v) * vec4<f32>(v.tangent.xyz, 0.0)).xyz, v.tangent.w);
  return out;
}

// Sunlight through a thin blade (leaves, petals) lit from behind: the share of the lower
// side's colour that shines through.
fn translucent_glow(albedo: vec3<f32>, n: vec3<f32>, translucency: f32) -> vec3<f32> {
  let through = max(dot(-n, normalize(scene.light_direction)), 0.0) * translucency;
  return albedo * scene.light_color * through * 0.35;
}
