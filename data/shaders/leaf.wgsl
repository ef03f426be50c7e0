// Leaf chunk meshes of a species with its leaf texture set: the upper side's albedo (alpha cuts
// the outline), the lower side's colour where the sun shines through it.
#include "scene.wgsl"
#include "surface.wgsl"
#include "leaf_set.wgsl"

@fragment
fn fs_main(in: VertexOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
  return leaf_color(leaf_sample(in, front), in.world);
}
