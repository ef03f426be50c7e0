// The plant worker's soil records (each day, before the water model's): each sets the moisture
// of its voxel to the amount.
#include "moisture_records.wgsl"

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  apply_moisture_record(id.x);
}
