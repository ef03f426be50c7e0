// The lighting step's first half: marks the cells of one column whose albedo is opaque as solid
// (red = 1) and every other cell as open (red = 0).
#include "gi_common.wgsl"

@group(0) @binding(0) var t_occupancy: texture_storage_3d<rgba8unorm, write>;
@group(0) @binding(1) var t_color: texture_3d<f32>;
@group(0) @binding(2) var<uniform> u_direction: DirectionBlock;

@compute @workgroup_size(64, 4, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let corner = vec3<i32>(u_direction.origin.x - u_direction.origin.y, 0, u_direction.origin.z - u_direction.origin.w);
  let cell = corner + vec3<i32>(id);
  let size = cells_of(textureDimensions(t_occupancy));
  if (!inside(cell, size)) { return; }
  let albedo = textureLoad(t_color, texel_of(cell), 0);
  let solid = select(0.0, 1.0, albedo.a > 0.5);
  textureStore(t_occupancy, texel_of(cell), vec4<f32>(solid, 0.0, 0.0, 1.0));
}
