// The lighting step's second half: the direct light of every open cell of one column, the sky
// light arriving along the block's 32 directions (turned upwards) that leave within RAY_STEPS
// cells without meeting a solid cell. Solid cells hold no light; alpha is the open share.
#include "gi_common.wgsl"

@group(1) @binding(0) var t_lighting: texture_storage_3d<rgba16float, write>;
@group(1) @binding(1) var t_albedo: texture_3d<f32>;
@group(1) @binding(2) var s_albedo: sampler;
@group(1) @binding(3) var t_occupancy: texture_3d<f32>;
@group(1) @binding(4) var<uniform> u_direction: DirectionBlock;

fn solid(cell: vec3<i32>, size: vec3<i32>) -> bool {
  return inside(cell, size) && textureLoad(t_occupancy, texel_of(cell), 0).r > 0.5;
}

@compute @workgroup_size(64, 4, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let corner = vec3<i32>(u_direction.origin.x - u_direction.origin.y, 0, u_direction.origin.z - u_direction.origin.w);
  let cell = corner + vec3<i32>(id);
  let size = cells_of(textureDimensions(t_lighting));
  if (!inside(cell, size)) { return; }
  if (solid(cell, size)) {
    textureStore(t_lighting, texel_of(cell), vec4<f32>(0.0));
    return;
  }
  var open = 0.0;
  let start = vec3<f32>(cell) + 0.5;
  for (var i = 0; i < 32; i = i + 1) {
    var d = u_direction.directions[i].xyz;
    d.y = abs(d.y);
    var blocked = false;
    for (var step = 1; step <= RAY_STEPS; step = step + 1) {
      let p = vec3<i32>(floor(start + d * f32(step)));
      if (!inside(p, size)) { break; }
      if (solid(p, size)) { blocked = true; break; }
    }
    open = open + select(1.0, 0.0, blocked);
  }
  let share = open / 32.0;
  textureStore(t_lighting, texel_of(cell), vec4<f32>(SKY * share, share));
}
