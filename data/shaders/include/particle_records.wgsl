// One slot of a particle pool and one entry of the particle type table (48 bytes each).
// A slot whose life has run out (life <= 0) is empty.
struct Particle {
  position: vec4<f32>,
  velocity: vec4<f32>,
  life: i32,
  initial_life: i32,
  type_index: u32,
  pad: u32,
}

struct ParticleType {
  min_life: i32,
  max_life: i32,
  gravity: f32,
  drag: f32,
  acc_noise: f32,
  acc_noise_scale: f32,
  acc_noise_translate: f32,
  collision_bounce: f32,
  collision_friction: f32,
  palette_index: i32,
  sprite_index: i32,
  pad0: f32,
}

// The type of a particle from the shader's `particle_types` table; a number past the table
// reads its last entry.
fn particle_type_of(p: Particle) -> ParticleType {
  return particle_types[min(p.type_index, arrayLength(&particle_types) - 1u)];
}
