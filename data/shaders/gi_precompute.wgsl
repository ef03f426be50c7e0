// One bounce pass of one face for one column: each bounce cell (every second cell) gathers the
// light along the block's 32 directions around the face's axis. A ray that meets a solid cell
// brings back BOUNCE_ALBEDO of the light of the open cell before it; one that leaves the volume
// or walks RAY_STEPS cells brings the sky. Each pass of a face replaces what the last one left.
#include "gi_common.wgsl"

@group(0) @binding(0) var t_bounce: texture_storage_3d<rgba16float, write>;
@group(0) @binding(1) var t_lighting: texture_3d<f32>;
@group(0) @binding(2) var t_occupancy: texture_3d<f32>;
@group(0) @binding(3) var<uniform> u_direction: DirectionBlock;
@group(0) @binding(4) var<uniform> scene: array<vec4<f32>, 11>;

@compute @workgroup_size(32, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let bounce_cell = vec3<i32>(u_direction.origin.x, 0, u_direction.origin.z) + vec3<i32>(id);
  let bounce_size = cells_of(textureDimensions(t_bounce));
  if (!inside(bounce_cell, bounce_size)) { return; }
  let size = cells_of(textureDimensions(t_lighting));
  let start = vec3<f32>(bounce_cell * 2) + 0.5;
  var gathered = vec3<f32>(0.0);
  for (var i = 0; i < 32; i = i + 1) {
    let d = u_direction.directions[i].xyz;
    var light = SKY;
    var previous = vec3<i32>(floor(start));
    for (var step = 1; step <= RAY_STEPS; step = step + 1) {
      let p = vec3<i32>(floor(start + d * f32(step)));
      if (!inside(p, size)) { break; }
      if (textureLoad(t_occupancy, texel_of(p), 0).r > 0.5) {
        light = vec3<f32>(0.0);
        if (inside(previous, size)) { light = textureLoad(t_lighting, texel_of(previous), 0).rgb * BOUNCE_ALBEDO; }
        break;
      }
      previous = p;
    }
    gathered = gathered + light;
  }
  textureStore(t_bounce, texel_of(bounce_cell), vec4<f32>(gathered / 32.0, 1.0));
}
