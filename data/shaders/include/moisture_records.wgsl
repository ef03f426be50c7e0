// The record passes of the moisture volume: packed records (x, y, z low 8 bits each, then the
// amount 0-255) and the count block whose first word is the number of records. A voxel
// (x, y, z) is the texel (z, y, x); records outside the volume are ignored. A record sets its
// texel to (amount / 255, 0, 0, 1): the moisture is the red channel.
struct Count {
  records: u32,
  unused0: u32,
  unused1: u32,
}

@group(0) @binding(0) var<storage, read> updates: array<u32>;
@group(0) @binding(1) var moisture_data: texture_storage_3d<rgba8unorm, write>;
@group(0) @binding(2) var<uniform> count: Count;

struct MoistureRecord {
  texel: vec3<u32>,
  amount: f32,
  inside: bool,
}

fn moisture_record(index: u32) -> MoistureRecord {
  let r = updates[index];
  let texel = vec3<u32>((r >> 16u) & 0xffu, (r >> 8u) & 0xffu, r & 0xffu);
  let inside = all(texel < textureDimensions(moisture_data));
  return MoistureRecord(texel, f32(r >> 24u) / 255.0, inside);
}

// Sets the record's texel, when it lies inside the volume.
fn apply_moisture_record(index: u32) {
  if (index >= count.records) { return; }
  let record = moisture_record(index);
  if (!record.inside) { return; }
  textureStore(moisture_data, record.texel, vec4<f32>(record.amount, 0.0, 0.0, 1.0));
}
