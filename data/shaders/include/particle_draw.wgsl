// The camera block and the particle group shared by the particle draw shaders, and the
// camera-facing quad of one pool slot. Included after "particle_records.wgsl".

#include "pass_uniforms.wgsl"
@group(0) @binding(0) var<uniform> camera: PassUniforms;

@group(1) @binding(0) var<storage, read> particles: array<Particle>;
@group(1) @binding(1) var<storage, read> particle_types: array<ParticleType>;
@group(1) @binding(2) var t_color: texture_2d<f32>;
@group(1) @binding(3) var t_sprites: texture_2d<f32>;
@group(1) @binding(4) var s_linear: sampler;
@group(1) @binding(5) var t_water_depth: texture_depth_2d;

// The two triangles of a quad, counter-clockwise, as corners in -1..1.
const QUAD = array<vec2<f32>, 6>(
  vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(1.0, 1.0),
  vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, 1.0), vec2<f32>(-1.0, 1.0),
);

struct QuadVertex {
  clip: vec4<f32>,
  corner: vec2<f32>,  // -1..1 across the quad
  age: f32,           // 0 at spawn, towards 1 at the end of life
  alive: bool,
}

// The corner `vertex` of the quad of `slot`, facing the camera, `size` world units across at
// spawn and shrinking to half of that. An empty slot collapses to one point outside the view.
fn quad_vertex(slot: u32, vertex: u32, size: f32) -> QuadVertex {
  let p = particles[slot];
  var out: QuadVertex;
  out.corner = QUAD[vertex];
  out.alive = p.life > 0;
  if (!out.alive) {
    out.clip = vec4<f32>(2.0, 2.0, 2.0, 1.0);
    out.age = 1.0;
    return out;
  }
  out.age = 1.0 - f32(p.life) / f32(max(p.initial_life, 1));
  let half_size = 0.5 * size * (1.0 - 0.5 * out.age);
  let right = camera.inverse_view[0].xyz;
  let up = camera.inverse_view[1].xyz;
  let world = p.position.xyz + (right * out.corner.x + up * out.corner.y) * half_size;
  out.clip = camera.view_projection * vec4<f32>(world, 1.0);
  return out;
}
