// Shared by the fog filters: the full-screen triangle, the per-pass uniforms ("pass_vars", the
// renderer's camera buffer), positions rebuilt from depth, and the fog's constants.
//
// The scattering results hold the light scattered towards the eye between it and the surface,
// in linear colour; a shader that reads them through the camera group puts fog on a colour with
// add_scattering below.

#include "pass_uniforms.wgsl"

// Air: the density at height 0 per world unit, how fast it thins with height, its colour.
const FOG_DENSITY: f32 = 0.012;
const FOG_FALLOFF: f32 = 0.08;
const FOG_COLOUR: vec3<f32> = vec3<f32>(0.62, 0.7, 0.8);
// How far a ray that meets nothing counts, in world units.
const FOG_FAR: f32 = 400.0;
// Water: extinction per world unit and the colour it scatters.
const WATER_EXTINCTION: f32 = 0.35;
const WATER_COLOUR: vec3<f32> = vec3<f32>(0.05, 0.22, 0.26);
// The blue-noise texture's side in pixels.
const NOISE_SIDE: f32 = 470.0;

struct FullscreenOut {
  @builtin(position) clip: vec4<f32>,
  @location(0) uv: vec2<f32>,
}

// One triangle over the whole target; uv runs from (0, 0) at the top left to (1, 1).
fn fullscreen(vertex: u32) -> FullscreenOut {
  let corner = vec2<f32>(f32((vertex << 1u) & 2u), f32(vertex & 2u));
  var out: FullscreenOut;
  out.clip = vec4<f32>(corner * 2.0 - 1.0, 0.0, 1.0);
  out.uv = vec2<f32>(corner.x, 1.0 - corner.y);
  return out;
}

// The depth texel under uv.
fn depth_texel(size: vec2<u32>, uv: vec2<f32>) -> vec2<i32> {
  return clamp(vec2<i32>(uv * vec2<f32>(size)), vec2<i32>(0), vec2<i32>(size) - 1);
}

// The distance from the eye to the surface at uv with depth `d` (reversed depth: 0 is the far
// plane), or FOG_FAR where nothing was drawn; and the ray's unit direction.
struct ViewRay {
  direction: vec3<f32>,
  distance: f32,
}

fn view_ray(vars: PassUniforms, uv: vec2<f32>, d: f32) -> ViewRay {
  let ndc = vec2<f32>(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
  let probe = vars.inverse_view_projection * vec4<f32>(ndc, 0.5, 1.0);
  let direction = normalize(probe.xyz / probe.w - vars.eye_position);
  if (d <= 0.0) { return ViewRay(direction, FOG_FAR); }
  let p = vars.inverse_view_projection * vec4<f32>(ndc, d, 1.0);
  let distance = min(length(p.xyz / p.w - vars.eye_position), FOG_FAR);
  return ViewRay(direction, distance);
}

// The optical depth of height fog along a ray from height `y0` going `dy` up over `length`.
fn fog_optical_depth(y0: f32, dy: f32, length: f32) -> f32 {
  let start = FOG_DENSITY * exp(-FOG_FALLOFF * y0);
  let k = FOG_FALLOFF * dy;
  var factor = 1.0;
  if (abs(k) > 1e-4) { factor = (1.0 - exp(-k)) / k; }
  return start * length * factor;
}

// The colour `colour` seen through the scattering `scattering` (the light the fog adds) with
// the light the fog takes away estimated from how much it adds.
fn add_scattering(colour: vec3<f32>, scattering: vec3<f32>) -> vec3<f32> {
  let share = clamp(dot(scattering, vec3<f32>(1.0)) / dot(FOG_COLOUR, vec3<f32>(1.0)), 0.0, 1.0);
  return colour * (1.0 - share) + scattering;
}
