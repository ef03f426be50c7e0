// Maps the high-dynamic-range colour target into the window with the exposure that
// auto_exposure.wgsl keeps, through a filmic curve. One triangle covers the screen.
#include "exposure.wgsl"

@group(1) @binding(0) var t_color: texture_2d<f32>;
@group(1) @binding(2) var s_linear: sampler;
@group(1) @binding(3) var<storage, read> exposure: array<f32, 1>;

struct VertexOut {
  @builtin(position) clip: vec4<f32>,
}

@vertex
fn vs_main(@builtin(vertex_index) vertex: u32) -> VertexOut {
  let uv = vec2<f32>(f32((vertex << 1u) & 2u), f32(vertex & 2u));
  var out: VertexOut;
  out.clip = vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
  return out;
}

// A fitted filmic curve: black stays black, mid grey lifts a little, highlights roll off to 1.
fn filmic(x: vec3<f32>) -> vec3<f32> {
  return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), vec3<f32>(0.0), vec3<f32>(1.0));
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let size = vec2<i32>(textureDimensions(t_color));
  let texel = clamp(vec2<i32>(in.clip.xy), vec2<i32>(0), size - 1);
  let hdr = max(textureLoad(t_color, texel, 0).rgb, vec3<f32>(0.0));
  return vec4<f32>(filmic(hdr * exposure_scale(exposure[0])), 1.0);
}
