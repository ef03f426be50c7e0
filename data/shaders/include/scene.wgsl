// The blocks every material shader shares: the pass uniforms, the shadow cascades and the scene
// settings laid out exactly as the renderer writes them, the camera group (group 0), the mesh
// vertex and instance inputs, and the lighting of a warm, soft daylight garden.
// Depth entry points (vs_depth, fs_depth) may read `camera` alone: their group 0 holds only the
// camera block and the scene block.

#include "pass_uniforms.wgsl"
#include "fog_common.wgsl"

struct ShadowUniforms {
  cascade_matrices: array<mat4x4<f32>, 4>,
  params: vec4<f32>,
  cascade_ends: vec4<f32>,
}

struct Sky {
  color_high: vec3<f32>,
  padding: f32,
  color_low: vec3<f32>,
  brightness: f32,
}

struct Fog {
  color: vec3<f32>,
  brightness: f32,
  halo_color: vec3<f32>,
  density: f32,
  halo_sharpness: f32,
  padding1: f32,
  padding2: f32,
  padding3: f32,
}

struct SceneSettings {
  light_color: vec3<f32>,
  light_intensity: f32,
  light_direction: vec3<f32>,
  texture_ao_amount: f32,
  water_reflection_tint: vec3<f32>,
  indirect_lighting_brightness: f32,
  sky: Sky,
  fog: Fog,
  water_fog: Fog,
}

@group(0) @binding(0) var<uniform> camera: PassUniforms;
@group(0) @binding(1) var<uniform> shadow: ShadowUniforms;
@group(0) @binding(2) var<uniform> scene: SceneSettings;
@group(0) @binding(3) var t_shadow: texture_depth_2d_array;
@group(0) @binding(4) var s_shadow: sampler_comparison;
// Linear filtering, clamped at the edges: the light volumes and the fog results.
@group(0) @binding(6) var s_volume: sampler;
// Light bounced off the voxel world towards each face direction: +x, -x, +y, -y, +z, -z.
@group(0) @binding(7) var t_bounce_px: texture_3d<f32>;
@group(0) @binding(8) var t_bounce_nx: texture_3d<f32>;
@group(0) @binding(9) var t_bounce_py: texture_3d<f32>;
@group(0) @binding(10) var t_bounce_ny: texture_3d<f32>;
@group(0) @binding(11) var t_bounce_pz: texture_3d<f32>;
@group(0) @binding(12) var t_bounce_nz: texture_3d<f32>;
// The light the air scatters towards the eye, and the same below the water surface.
@group(0) @binding(13) var t_scattering: texture_2d<f32>;
@group(0) @binding(14) var t_water_scattering: texture_2d<f32>;

// One vertex of a mesh in the shared vertex buffer, with its instance.
struct VertexIn {
  @location(0) position: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
  @location(3) color: vec4<f32>,
  @location(4) extra: vec4<f32>,
  @location(5) tangent: vec4<f32>,
  @location(6) m0: vec4<f32>,
  @location(7) m1: vec4<f32>,
  @location(8) m2: vec4<f32>,
  @location(9) m3: vec4<f32>,
  @location(10) aux: vec4<f32>,
}

fn model_of(v: VertexIn) -> mat4x4<f32> {
  return mat4x4<f32>(v.m0, v.m1, v.m2, v.m3);
}

// The world position of a mesh vertex. vs_main and vs_depth both go through here, so the
// depth pre-pass and the colour pass place a vertex identically.
fn world_of(v: VertexIn) -> vec4<f32> {
  return model_of(v) * vec4<f32>(v.position, 1.0);
}

fn world_normal_of(v: VertexIn) -> vec3<f32> {
  let m = model_of(v);
  let n = (m * vec4<f32>(v.normal, 0.0)).xyz;
  let l = length(n);
  return select(vec3<f32>(0.0, 1.0, 0.0), n / l, l > 1e-6);
}

// A tangent-space normal map sample turned into a world normal; a flat or missing map leaves
// the surface normal.
fn mapped_normal(n: vec3<f32>, tangent: vec4<f32>, sample: vec3<f32>) -> vec3<f32> {
  let t_len = length(tangent.xyz);
  let local = sample * 2.0 - 1.0;
  if (t_len < 1e-6 || local.z <= 0.05) {
    return n;
  }
  let t = normalize(tangent.xyz - n * dot(n, tangent.xyz));
  let b = cross(n, t) * select(1.0, -1.0, tangent.w < 0.0);
  return normalize(t * local.x + b * local.y + n * local.z);
}

// How much sunlight reaches `world` through the cascades: 1 lit, 0 in shadow.
fn sun_visibility(world: vec3<f32>, n: vec3<f32>) -> f32 {
  let depth = -(camera.view * vec4<f32>(world, 1.0)).z;
  var cascade = 4u;
  for (var i = 0u; i < 4u; i = i + 1u) {
    if (depth < shadow.cascade_ends[i]) {
      cascade = i;
      break;
    }
  }
  if (cascade == 4u) {
    return 1.0;
  }
  let lifted = world + n * (0.02 + 0.02 * f32(cascade));
  let p = shadow.cascade_matrices[cascade] * vec4<f32>(lifted, 1.0);
  let ndc = p.xyz / p.w;
  let uv = vec2<f32>(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
  if (any(uv < vec2<f32>(0.0)) || any(uv > vec2<f32>(1.0)) || ndc.z < 0.0 || ndc.z > 1.0) {
    return 1.0;
  }
  let bias = shadow.params.x * 0.05;
  let texel = 1.0 / 2048.0;
  var lit = 0.0;
  for (var y = -1; y <= 1; y = y + 1) {
    for (var x = -1; x <= 1; x = x + 1) {
      let offset = vec2<f32>(f32(x), f32(y)) * texel;
      lit = lit + textureSampleCompareLevel(t_shadow, s_shadow, uv + offset, cascade, ndc.z + bias);
    }
  }
  return lit / 9.0;
}

// The sky seen along a unit direction: a soft gradient, a warm glow around the sun.
fn sky_color(dir: vec3<f32>) -> vec3<f32> {
  let sky = scene.sky;
  let up = clamp(dir.y, -1.0, 1.0);
  var c = mix(sky.color_low, sky.color_high, smoothstep(-0.02, 0.55, up));
  c = mix(c, sky.color_low * 0.55, smoothstep(0.0, -0.3, up));
  let sun = max(dot(dir, normalize(scene.light_direction)), 0.0);
  c = c + scene.fog.halo_color * pow(sun, scene.fog.halo_sharpness) * 0.35;
  c = c + scene.light_color * smoothstep(0.9985, 0.9995, sun) * 4.0;
  return c * sky.brightness;
}

// The light bounced off the voxel world onto a surface at `world` facing `n`: the bounce
// volumes of the three faces the normal looks towards, weighted by how squarely it faces them.
// Nothing outside the garden's box. The volumes lay a cell (x, y, z) out as the texel (z, y, x).
fn bounce_light(world: vec3<f32>, n: vec3<f32>) -> vec3<f32> {
  let v = (camera.world_to_volume * vec4<f32>(world, 1.0)).xyz;
  if (any(v < vec3<f32>(0.0)) || any(v > vec3<f32>(1.0))) { return vec3<f32>(0.0); }
  let uvw = v.zyx;
  let p = max(n, vec3<f32>(0.0));
  let m = max(-n, vec3<f32>(0.0));
  var light = textureSampleLevel(t_bounce_px, s_volume, uvw, 0.0).rgb * p.x;
  light = light + textureSampleLevel(t_bounce_nx, s_volume, uvw, 0.0).rgb * m.x;
  light = light + textureSampleLevel(t_bounce_py, s_volume, uvw, 0.0).rgb * p.y;
  light = light + textureSampleLevel(t_bounce_ny, s_volume, uvw, 0.0).rgb * m.y;
  light = light + textureSampleLevel(t_bounce_pz, s_volume, uvw, 0.0).rgb * p.z;
  light = light + textureSampleLevel(t_bounce_nz, s_volume, uvw, 0.0).rgb * m.z;
  return light;
}

// Sunlight, sky light from above, a warm bounce from below and the light the voxel world
// bounces, on a diffuse surface.
fn daylight(albedo: vec3<f32>, n: vec3<f32>, world: vec3<f32>, occlusion: f32) -> vec3<f32> {
  let l = normalize(scene.light_direction);
  let sun = max(dot(n, l), 0.0) * sun_visibility(world, n);
  let direct = scene.light_color * scene.light_intensity * 0.3 * sun;
  let hemisphere = mix(vec3<f32>(0.36, 0.3, 0.22), scene.sky.color_high * 0.9 + 0.1, n.y * 0.5 + 0.5);
  let indirect = hemisphere * 0.55 + bounce_light(world, n);
  let ambient = indirect * scene.indirect_lighting_brightness * occlusion;
  return albedo * (direct + ambient);
}

// Where `world` lies on the screen, 0 to 1 from the top left.
fn screen_uv(world: vec3<f32>) -> vec2<f32> {
  let clip = camera.view_projection * vec4<f32>(world, 1.0);
  let ndc = clip.xy / max(abs(clip.w), 1e-6) * sign(clip.w);
  return clamp(vec2<f32>(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5), vec2<f32>(0.0), vec2<f32>(1.0));
}

// Distance haze towards the fog colour, brighter towards the sun, and the height fog.
fn apply_fog(color: vec3<f32>, world: vec3<f32>) -> vec3<f32> {
  let to_point = world - camera.eye_position;
  let d = length(to_point);
  let fog = scene.fog;
  let amount = 1.0 - exp(-d * fog.density);
  let dir = to_point / max(d, 1e-4);
  let sun = pow(max(dot(dir, normalize(scene.light_direction)), 0.0), fog.halo_sharpness);
  let haze = mix(fog.color, fog.halo_color, sun * 0.6) * fog.brightness;
  let hazed = mix(color, haze, clamp(amount, 0.0, 1.0));
  // The height fog between the eye and the surface, from the fog passes of this frame.
  return add_scattering(hazed, textureSampleLevel(t_scattering, s_volume, screen_uv(world), 0.0).rgb);
}

// The occlusion an aux texture's red channel gives, scaled by the scene's amount.
fn texture_occlusion(aux: f32) -> f32 {
  return mix(1.0, aux, scene.texture_ao_amount);
}
