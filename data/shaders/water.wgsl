// The water surface: a gently moving normal from the wave textures ("t_height", "t_normal"),
// the scene below seen through it ("t_refraction", thinned by depth from "t_depth"), and the
// sky reflected on top, tinted by the scene's water tint; the water's own scattering from the
// fog passes comes on top of what is seen below.
#include "scene.wgsl"

@group(1) @binding(0) var t_normal: texture_2d<f32>;
@group(1) @binding(1) var t_refraction: texture_2d<f32>;
@group(1) @binding(2) var t_depth: texture_depth_2d;
@group(1) @binding(3) var s_linear_repeat: sampler;

struct VertexOut {
  @builtin(position) @invariant clip: vec4<f32>,
  @location(0) world: vec3<f32>,
}

@vertex
fn vs_main(v: VertexIn) -> VertexOut {
  let world = world_of(v);
  var out: VertexOut;
  out.clip = camera.view_projection * world;
  out.world = world.xyz;
  return out;
}

fn view_distance(depth: f32) -> f32 {
  // The reversed infinite projection: depth = 0.05 / distance.
  return 0.05 / max(depth, 1e-6);
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let t = camera.frame_counter * 0.0015;
  let a = textureSample(t_normal, s_linear_repeat, in.world.xz * 0.35 + vec2<f32>(t, t * 0.6)).xzy * 2.0 - 1.0;
  let b = textureSample(t_normal, s_linear_repeat, in.world.xz * 0.21 - vec2<f32>(t * 0.7, t)).xzy * 2.0 - 1.0;
  let n = normalize(vec3<f32>(0.0, 1.0, 0.0) + vec3<f32>(a.x + b.x, 0.0, a.z + b.z) * 0.12);
  let to_eye = normalize(camera.eye_position - in.world);
  let pixel = vec2<i32>(in.clip.xy);
  let below = view_distance(textureLoad(t_depth, pixel, 0));
  let surface = view_distance(in.clip.z);
  let thickness = max(below - surface, 0.0);
  let size = vec2<f32>(camera.width, camera.height);
  let bent = clamp(in.clip.xy / size + n.xz * 0.02, vec2<f32>(0.0), vec2<f32>(1.0));
  let under = textureSample(t_refraction, s_linear_repeat, bent).rgb;
  let deep = scene.water_fog.color * scene.water_fog.brightness;
  // The light the water between the surface and the ground scatters towards the eye.
  let scattered = textureSampleLevel(t_water_scattering, s_volume, in.clip.xy / size, 0.0).rgb;
  let seen = mix(under, deep, 1.0 - exp(-thickness * scene.water_fog.density * 6.0)) + scattered;
  let fresnel = 0.04 + 0.96 * pow(1.0 - max(dot(n, to_eye), 0.0), 5.0);
  let reflected = sky_color(reflect(-to_eye, n)) * scene.water_reflection_tint;
  let color = mix(seen, reflected, fresnel);
  return vec4<f32>(apply_fog(color, in.world), 0.9);
}

@vertex
fn vs_depth(v: VertexIn) -> @builtin(position) @invariant vec4<f32> {
  return camera.view_projection * world_of(v);
}

@fragment
fn fs_depth() {}
