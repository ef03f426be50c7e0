// Fallen leaves on the ground: the species' leaf set, faded to a dry brown as the leaf's days
// run out (the vertex extra's red), cut out by the albedo's alpha.
#include "scene.wgsl"
#include "surface.wgsl"
#include "leaf_set.wgsl"

@fragment
fn fs_main(in: VertexOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
  var s = leaf_sample(in, front);
  s.albedo = mix(vec3<f32>(0.42, 0.3, 0.17), s.albedo, clamp(in.extra.r, 0.0, 1.0));
  return leaf_color(s, in.world);
}
