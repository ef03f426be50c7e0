// Falling water: alpha-blended drops drawn from a colour sprite (alpha = coverage) lit through
// its normal map from above, fading out at the end of their life; the same drops cut into the
// shadow maps where their sprite is mostly covered.
#include "particle_records.wgsl"
#include "particle_draw.wgsl"

const SIZE: f32 = 0.06;

struct VertexOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) uv: vec2<f32>,
  @location(1) age: f32,
}

fn vertex_out(slot: u32, vertex: u32) -> VertexOut {
  let q = quad_vertex(slot, vertex, SIZE);
  var out: VertexOut;
  out.clip = q.clip;
  out.uv = q.corner * vec2<f32>(0.5, -0.5) + 0.5;
  out.age = q.age;
  return out;
}

@vertex
fn vs_main(@builtin(vertex_index) vertex: u32, @builtin(instance_index) slot: u32) -> VertexOut {
  return vertex_out(slot, vertex);
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let color = textureSample(t_color, s_linear, in.uv);
  // The sprite's normal (x right, y up, z towards the viewer) turned into the world.
  let n_tex = textureSample(t_sprites, s_linear, in.uv).xyz * 2.0 - 1.0;
  let n = normalize(camera.inverse_view[0].xyz * n_tex.x + camera.inverse_view[1].xyz * n_tex.y
                    + camera.inverse_view[2].xyz * n_tex.z);
  let light = 0.55 + 0.45 * max(n.y, 0.0);
  let fade = 1.0 - smoothstep(0.7, 1.0, in.age);
  return vec4<f32>(color.rgb * light, color.a * fade);
}

@vertex
fn vs_depth(@builtin(vertex_index) vertex: u32, @builtin(instance_index) slot: u32) -> VertexOut {
  return vertex_out(slot, vertex);
}

@fragment
fn fs_depth(in: VertexOut) {
  if (textureSample(t_color, s_linear, in.uv).a < 0.5) {
    discard;
  }
}
