// The day's drying: every texel's moisture (red) falls to DRYING of its value. The volume cannot
// be read and written in one pass, so the old values come from "moisture_source", a copy made
// just before.
const DRYING: f32 = 0.75;

struct Size {
  width: i32,
  height: i32,
  depth: i32,
}

@group(0) @binding(0) var moisture_data: texture_storage_3d<rgba8unorm, write>;
@group(0) @binding(1) var<uniform> count: Size;
@group(0) @binding(2) var moisture_source: texture_3d<f32>;

@compute @workgroup_size(8, 8, 4)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let texel = vec3<i32>(id);
  if (texel.x >= count.width || texel.y >= count.height || texel.z >= count.depth) { return; }
  var m = textureLoad(moisture_source, texel, 0);
  m.r = m.r * DRYING;
  textureStore(moisture_data, texel, m);
}
