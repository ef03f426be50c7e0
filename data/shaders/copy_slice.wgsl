// The frame's albedo slice: copies the meshes voxelized into the slice target into layer
// `offset_layer.w` of the albedo volume; where no mesh covered a cell, the terrain's colour of
// the voxel holding it is taken, tinted green by the moss on it. The frame writes
// (offset.z, offset.y, offset.x, layer) into offset_layer first.
@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var dst: texture_storage_3d<rgba8unorm, write>;
@group(0) @binding(2) var moss: texture_3d<f32>;
@group(0) @binding(3) var terrain: texture_3d<f32>;
@group(0) @binding(4) var<uniform> offset_layer: vec4<i32>;

const MOSS_COLOUR: vec3<f32> = vec3<f32>(0.22, 0.42, 0.12);

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let dims = textureDimensions(dst);
  let layer = offset_layer.w;
  if (id.x >= dims.x || id.y >= dims.y || layer < 0 || u32(layer) >= dims.z) { return; }
  var colour = textureLoad(src, vec2<i32>(id.xy), 0);
  if (colour.a <= 0.0) {
    // The cell's voxel: (offset + cell) / 2, as a texel (z, y, x).
    let voxel = (vec3<i32>(offset_layer.x + i32(id.x), offset_layer.y + i32(id.y), offset_layer.z + layer)) / 2;
    let terrain_dims = vec3<i32>(textureDimensions(terrain));
    if (all(voxel >= vec3<i32>(0)) && all(voxel < terrain_dims)) {
      colour = textureLoad(terrain, voxel, 0);
      let moss_dims = vec3<i32>(textureDimensions(moss));
      if (colour.a > 0.0 && all(voxel < moss_dims)) {
        let d = textureLoad(moss, voxel, 0);
        let density = clamp(d.r + d.g + d.b + d.a, 0.0, 1.0);
        colour = vec4<f32>(mix(colour.rgb, MOSS_COLOUR, density), colour.a);
      }
    }
  }
  textureStore(dst, vec3<i32>(vec2<i32>(id.xy), layer), colour);
}
