// Counts the colour target's pixels into the brightness histogram, one invocation per pixel.
#include "exposure.wgsl"

@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var<storage, read_write> dst: array<atomic<u32>, 256>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let size = textureDimensions(src);
  if (id.x >= size.x || id.y >= size.y) { return; }
  let c = textureLoad(src, vec2<i32>(id.xy), 0).rgb;
  atomicAdd(&dst[luminance_bin(c)], 1u);
}
