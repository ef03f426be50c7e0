// Additive particles: one camera-facing quad per pool slot, its shape from a cell of the 4 x 4
// sprite sheet, its colour from a palette row that runs from spawn (left) to death (right).
#include "particle_records.wgsl"
#include "particle_draw.wgsl"

const SIZE: f32 = 0.08;
const SPRITE_CELLS: f32 = 4.0;

struct VertexOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) uv: vec2<f32>,
  @location(1) @interpolate(flat) sprite: i32,
  @location(2) @interpolate(flat) palette: i32,
  @location(3) age: f32,
}

@vertex
fn vs_main(@builtin(vertex_index) vertex: u32, @builtin(instance_index) slot: u32) -> VertexOut {
  let q = quad_vertex(slot, vertex, SIZE);
  let t = particle_type_of(particles[slot]);
  var out: VertexOut;
  out.clip = q.clip;
  out.uv = q.corner * vec2<f32>(0.5, -0.5) + 0.5;
  out.sprite = t.sprite_index;
  out.palette = t.palette_index;
  out.age = q.age;
  return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let cell = u32(clamp(in.sprite, 0, 15));
  let origin = vec2<f32>(f32(cell % 4u), f32(cell / 4u));
  let shape = textureSample(t_sprites, s_linear, (origin + in.uv) / SPRITE_CELLS);
  let rows = f32(textureDimensions(t_color).y);
  let row = (f32(clamp(in.palette, 0, i32(rows) - 1)) + 0.5) / rows;
  let tint = textureSample(t_color, s_linear, vec2<f32>(clamp(in.age, 0.0, 1.0), row));
  return vec4<f32>(tint.rgb, tint.a * shape.a);
}
