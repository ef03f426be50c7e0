// The plant records as the plant worker writes them, read as 32-bit words: positions coded
// q(v) = (v + 100) / 200 * 65535 in 16 bits, unit vectors a(v) = (v + 1) * 0.5 * 255 in bytes.
// Stem indices: bits 8 to 31 the stem record, bits 0 to 7 the angle around its ring (0 to 255).
// Leaf indices: bits 8 to 31 the leaf record, bits 0 to 7 the vertex of its leaf model.

struct GpuStem {
  w: array<u32, 4>,  // tip x | y << 16; tip z | radius_distance << 16; x axis bytes; y axis bytes
}

struct GpuLeaf {
  w: array<u32, 6>,  // position x | y; z | debug bytes; stem tip x | y; z | 0; x axis + random; normal + light
}

struct GpuLeafVertex {
  position: vec3<f32>,
  red: f32,
  normal: vec3<f32>,
  zero: f32,
  tangent: vec4<f32>,
  uv: vec2<f32>,
  padding: vec2<u32>,
}

fn decode_position(lo: u32, hi: u32, z: u32) -> vec3<f32> {
  let q = vec3<f32>(f32(lo & 0xffffu), f32(hi >> 16u), f32(z & 0xffffu));
  return q / 65535.0 * 200.0 - 100.0;
}

fn decode_axis(word: u32) -> vec3<f32> {
  let a = vec3<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu));
  return a / 255.0 * 2.0 - 1.0;
}

fn stem_tip(s: GpuStem) -> vec3<f32> {
  return decode_position(s.w[0], s.w[0], s.w[1]);
}

// The radius: the high byte holds sqrt(radius) * 255 + 1.
fn stem_radius(s: GpuStem) -> f32 {
  let code = f32(s.w[1] >> 24u);
  let root = max(code - 1.0, 0.0) / 255.0;
  return root * root;
}

// The distance code along the plant, for texture coordinates.
fn stem_distance(s: GpuStem) -> f32 {
  return f32((s.w[1] >> 16u) & 0xffu) / 25.5;
}
