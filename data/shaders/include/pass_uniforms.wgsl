// The per-pass uniform block (group 0, binding 0 of every pass that reads the camera), laid out
// exactly as the renderer writes it: one camera's matrices, the voxel grid's transforms, the
// screen's corners and size, the water level and the frame number.

struct PassUniforms {
  view: mat4x4<f32>,
  projection: mat4x4<f32>,
  view_projection: mat4x4<f32>,
  inverse_view: mat4x4<f32>,
  inverse_view_projection: mat4x4<f32>,
  eye_position: vec3<f32>,
  frame_counter: f32,
  world_to_voxel: mat4x4<f32>,
  voxel_to_world: mat4x4<f32>,
  world_to_volume: mat4x4<f32>,
  voxelize_projection: mat4x4<f32>,
  volume_to_world: mat4x4<f32>,
  voxel_volume_scale: mat4x4<f32>,
  screen_corners: array<vec4<f32>, 4>,
  width: f32,
  height: f32,
  water_level: f32,
  frame: f32,
}
