// The moss records: each sets its voxel's four channels to the densities of moss species 0 to 3.
// A voxel (x, y, z) is the texel (z, y, x); records outside the volume are ignored.
struct Count {
  records: u32,
  unused0: u32,
  unused1: u32,
}

struct MossRecord {
  x: i32,
  y: i32,
  z: i32,
  densities: u32,
}

@group(0) @binding(0) var<storage, read> updates: array<MossRecord>;
@group(0) @binding(1) var moss_data: texture_storage_3d<rgba8unorm, write>;
@group(0) @binding(2) var<uniform> count: Count;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= count.records) { return; }
  let record = updates[id.x];
  let texel = vec3<i32>(record.z, record.y, record.x);
  if (any(texel < vec3<i32>(0)) || any(texel >= vec3<i32>(textureDimensions(moss_data)))) { return; }
  textureStore(moss_data, texel, unpack4x8unorm(record.densities));
}
