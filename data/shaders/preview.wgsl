// Translucent previews and highlights (also the debug lines): the mesh lit softly and tinted by
// the object's aux values (red, green, blue scale, alpha), blended by the vertex colour's alpha
// times the aux alpha: the highlight of an aimed block is more opaque on the face aimed at than
// on its others, and the cursor model is see-through by its own colours.
#include "scene.wgsl"

struct VertexOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) normal: vec3<f32>,
  @location(1) color: vec4<f32>,
  @location(2) aux: vec4<f32>,
}

@vertex
fn vs_main(v: VertexIn) -> VertexOut {
  var out: VertexOut;
  out.clip = camera.view_projection * world_of(v);
  out.normal = world_normal_of(v);
  out.color = v.color;
  out.aux = v.aux;
  return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let light = 0.65 + 0.35 * max(dot(normalize(in.normal), normalize(scene.light_direction)), 0.0);
  return vec4<f32>(in.color.rgb * in.aux.rgb * 0.25 * light, clamp(in.color.a * in.aux.a, 0.0, 1.0));
}
