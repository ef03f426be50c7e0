// Flowers: the species' leaf texture set on the flower models, cut out by the albedo's alpha,
// a little brighter than leaves so the blossoms read against the foliage.
#include "scene.wgsl"
#include "surface.wgsl"
#include "leaf_set.wgsl"

@fragment
fn fs_main(in: VertexOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
  var s = leaf_sample(in, front);
  s.albedo = min(s.albedo * 1.15, vec3<f32>(1.0));
  return leaf_color(s, in.world);
}
