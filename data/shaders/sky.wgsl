// The sky: a box around the eye, pushed to infinite distance (depth 0 under the reversed
// depth), so it shows wherever the scene left the depth cleared.
#include "scene.wgsl"

struct VertexOut {
  @builtin(position) @invariant clip: vec4<f32>,
  @location(0) dir: vec3<f32>,
}

// A direction seen at infinity: w = 0 takes the eye's translation out, and the reversed
// infinite projection then gives depth 0.
fn sky_clip(v: VertexIn) -> vec4<f32> {
  let dir = (model_of(v) * vec4<f32>(v.position, 0.0)).xyz;
  let clip = camera.view_projection * vec4<f32>(dir, 0.0);
  return vec4<f32>(clip.x, clip.y, 0.0, clip.w);
}

@vertex
fn vs_main(v: VertexIn) -> VertexOut {
  var out: VertexOut;
  out.clip = sky_clip(v);
  out.dir = (model_of(v) * vec4<f32>(v.position, 0.0)).xyz;
  return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  return vec4<f32>(sky_color(normalize(in.dir)), 1.0);
}

@vertex
fn vs_depth(v: VertexIn) -> @builtin(position) @invariant vec4<f32> {
  return sky_clip(v);
}

@fragment
fn fs_depth() {}
