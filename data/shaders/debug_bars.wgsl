// Debug bars: flat bars in their vertex colour, half transparent, seen from both sides.
#include "scene.wgsl"

struct VertexOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) color: vec4<f32>,
}

@vertex
fn vs_main(v: VertexIn) -> VertexOut {
  var out: VertexOut;
  out.clip = camera.view_projection * world_of(v);
  out.color = v.color;
  return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  return vec4<f32>(in.color.rgb, 0.6 * in.color.a);
}
