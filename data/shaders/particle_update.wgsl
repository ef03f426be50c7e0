// One step of every particle of a pool (one invocation per slot, one step per frame step):
// gravity, drag and a drifting noise acceleration change the velocity, the particle moves by
// one 60th of a second, and where it would enter a filled cell of the voxel volume the velocity
// is reflected on the axes crossed (scaled by the bounce) and damped on the others (by the
// friction) and the particle stays where it was. Life counts down by one, so a particle lives
// exactly its spawn value of steps; empty slots and slots past the pool stay untouched.
#include "particle_records.wgsl"

struct Globals {
  world_to_cell: mat4x4<f32>,
  frame_counter: f32,
  pad0: f32,
  pad1: f32,
  pad2: f32,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var<storage, read> particle_types: array<ParticleType>;
@group(0) @binding(2) var<uniform> globals: Globals;
@group(0) @binding(3) var voxels: texture_3d<f32>;
@group(0) @binding(4) var noise: texture_3d<f32>;
@group(0) @binding(5) var noise_sampler: sampler;

const DT: f32 = 1.0 / 60.0;

fn cell_of(position: vec3<f32>) -> vec3<i32> {
  return vec3<i32>(floor((globals.world_to_cell * vec4<f32>(position, 1.0)).xyz));
}

// Whether the cell holds a voxel; cells outside the volume are empty.
fn filled(cell: vec3<i32>) -> bool {
  let size = vec3<i32>(textureDimensions(voxels));
  if (any(cell < vec3<i32>(0)) || any(cell >= size)) {
    return false;
  }
  return textureLoad(voxels, cell, 0).a > 0.0;
}

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let slot = id.x;
  if (slot >= arrayLength(&particles)) {
    return;
  }
  var p = particles[slot];
  if (p.life <= 0) {
    return;
  }
  let t = particle_type_of(p);

  var v = p.velocity.xyz;
  if (t.acc_noise != 0.0) {
    let at = p.position.xyz * t.acc_noise_scale + vec3<f32>(globals.frame_counter * t.acc_noise_translate);
    let n = textureSampleLevel(noise, noise_sampler, at, 0.0).xyz * 2.0 - 1.0;
    v = v + n * (t.acc_noise * DT);
  }
  v.y = v.y - t.gravity * DT;
  v = v * max(1.0 - t.drag * DT, 0.0);

  let from_cell = cell_of(p.position.xyz);
  let next = p.position.xyz + v * DT;
  let to_cell = cell_of(next);
  if (filled(to_cell) && !filled(from_cell)) {
    let crossed = to_cell != from_cell;
    let bounce = select(vec3<f32>(1.0 - t.collision_friction), vec3<f32>(-t.collision_bounce), crossed);
    v = v * bounce;
  } else {
    p.position = vec4<f32>(next, 1.0);
  }

  p.velocity = vec4<f32>(v, 0.0);
  p.life = p.life - 1;
  particles[slot] = p;
}
