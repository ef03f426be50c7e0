// The depth entry points of an opaque mesh material: the same position as vs_main.
// Included after "scene.wgsl".

@vertex
fn vs_depth(v: VertexIn) -> @builtin(position) @invariant vec4<f32> {
  return camera.view_projection * world_of(v);
}

@fragment
fn fs_depth() {}
