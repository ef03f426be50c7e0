// Shared by the global-illumination compute shaders: the direction block that every dispatch
// reads, and the rules of the volumes. A volume of size (x, y, z) cells is a texture of width z,
// height y and depth x, so a cell (x, y, z) is the texel (z, y, x).
struct DirectionBlock {
  directions: array<vec4<f32>, 32>,
  // Lighting step: (offset.x + column x, offset.x, offset.z + column z, offset.z) in cells.
  // Bounce step: (column x / 2, 0, column z / 2, 0) in bounce cells.
  origin: vec4<i32>,
}

// The light of an open sky, seen from a cell with nothing in the way.
const SKY: vec3<f32> = vec3<f32>(0.55, 0.65, 0.8);
// How many cells a ray walks before it counts as open.
const RAY_STEPS: i32 = 16;
// The share of the light on a surface that it throws back.
const BOUNCE_ALBEDO: f32 = 0.5;

fn texel_of(cell: vec3<i32>) -> vec3<i32> {
  return vec3<i32>(cell.z, cell.y, cell.x);
}

fn inside(cell: vec3<i32>, size: vec3<i32>) -> bool {
  return all(cell >= vec3<i32>(0)) && all(cell < size);
}

// The size (x, y, z) of a volume texture.
fn cells_of(dimensions: vec3<u32>) -> vec3<i32> {
  return vec3<i32>(i32(dimensions.z), i32(dimensions.y), i32(dimensions.x));
}
