/*
 * Moves one prepared list to the GPU and draws it. The prepare functions fill the records through
 * the CPU-side templates. They then write the draws into the indirect buffer and the instances
 * into the instance buffer, growing each buffer as needed. The draw functions bind the mesh
 * manager's shared buffers once, then for each pipeline bucket set the pipeline and camera group
 * and issue one indexed indirect draw per record, with each group's material bind group. Preparing
 * and drawing a list must use the same groups, since draws look up their ranges by material id.
 */
#include "app/render/indirect_draw.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "base/fatal.hpp"

namespace app::render {
namespace {

// The smallest size a buffer is created with, so that even an empty list gets a buffer to bind.
constexpr std::uint64_t kMinimumBufferBytes = 256;

// Writes `bytes` into `buffer`, first replacing it by a larger one when it is too small.
void upload(const gpu::Context& gpu, std::string_view label, WGPUBufferUsage usage, std::span<const std::byte> bytes,
            gpu::Buffer& buffer, std::uint64_t& capacity) {
  if (!buffer || capacity < bytes.size()) {
    // Sizes grow to powers of two: 300 bytes give a 512-byte buffer, and 100 bytes give 256. The
    // old contents are not carried over, because every upload rewrites the buffer from offset 0.
    capacity = std::max(kMinimumBufferBytes, std::bit_ceil(static_cast<std::uint64_t>(bytes.size())));
    buffer = gpu::create_buffer(gpu.device, {label, capacity, usage | WGPUBufferUsage_CopyDst});
  }
  // An empty list writes nothing but still leaves a buffer in place.
  if (!bytes.empty()) gpu::write_buffer(gpu.queue, buffer, 0, bytes);
}

void upload_records(const gpu::Context& gpu, PreparedIndirectBuffer& out) {
  upload(gpu, "Indirect buffer", WGPUBufferUsage_Indirect, std::as_bytes(std::span(out.records.draws)),
         out.indirect_buffer, out.indirect_capacity);
  // Instance k lands at k × 80 bytes, matching the first_instance k of draw k.
  upload(gpu, "Instance buffer", WGPUBufferUsage_Vertex, std::as_bytes(std::span(out.records.instances)),
         out.instance_buffer, out.instance_capacity);
}

auto mesh_lookup(const mesh_manager::MeshManager& meshes) {
  // Captures the manager by reference; the lambda is used only within the call that made it.
  return [&meshes](mesh_manager::GeometryId id) -> const mesh_manager::MeshEntry* { return meshes.find(id); };
}

const pipeline::Pipeline& pipeline_of(const pipeline::PipelineMap& pipelines, std::string_view name) {
  const pipeline::Pipeline* found = pipelines.find(name);
  // A group that names an unregistered pipeline stops the program here.
  if (found == nullptr) base::fatal("draw group names the unregistered pipeline " + std::string(name));
  return *found;
}

void bind_shared_buffers(const gpu::RenderPass& pass, const PreparedIndirectBuffer& prepared,
                         const mesh_manager::MeshManager& meshes) {
  pass.set_vertex_buffer(0, meshes.vertex_buffer());
  pass.set_vertex_buffer(1, prepared.instance_buffer);
  // Indices are 32-bit, which is why draw records divide index byte offsets by 4.
  pass.set_index_buffer_u32(meshes.index_buffer());
}

// The draws of one bucket's groups. The device offers no multi-draw call here, so each record
// of a range is its own indexed indirect draw; the picture is the same.
void draw_groups(const gpu::RenderPass& pass, std::span<const ResolvedGroup> groups, const Bucket& bucket,
                 const PreparedIndirectBuffer& prepared, const MaterialBindGroups& materials) {
  for (std::size_t index : bucket.groups) {
    const ResolvedGroup& group = groups[index];
    const CommandRange* range = prepared.records.find(group.material_id);
    const auto material = materials.find(group.material_id);
    // A group with no records in this list, or without a material bind group, binds nothing and
    // draws nothing.
    if (range == nullptr || material == materials.end()) continue;
    pass.set_bind_group(1, material->second);
    for (std::uint32_t k = range->first; k < range->end; ++k)
      pass.draw_indexed_indirect(prepared.indirect_buffer, std::uint64_t{k} * sizeof(DrawIndexedIndirect));
  }
}

}  // namespace

void prepare_indirect_buffer(const gpu::Context& gpu, const mesh_manager::MeshManager& meshes, const glm::vec3& eye,
                             const base::camera::Camera& camera, std::span<const ResolvedGroup> groups,
                             float distance_offset, PreparedIndirectBuffer& out) {
  prepare_records(eye, camera, groups, distance_offset, mesh_lookup(meshes), out.records);
  upload_records(gpu, out);
}

void prepare_indirect_buffer_voxelize(const gpu::Context& gpu, const mesh_manager::MeshManager& meshes,
                                      std::span<const ResolvedGroup> groups, PreparedIndirectBuffer& out) {
  prepare_records_voxelize(groups, mesh_lookup(meshes), out.records);
  upload_records(gpu, out);
}

void draw_prepared_indirect(const gpu::RenderPass& pass, std::span<const ResolvedGroup> groups,
                            const PreparedIndirectBuffer& prepared, const DrawBindings& bindings, bool depth_only) {
  std::vector<Bucket> buckets = bucket_groups(groups);
  // The transparent flag must be set before sorting, because it decides the order.
  for (Bucket& bucket : buckets) bucket.transparent = pipeline_of(bindings.pipelines, bucket.pipeline).settings.transparent;
  sort_buckets(buckets);
  bind_shared_buffers(pass, prepared, bindings.meshes);
  for (const Bucket& bucket : buckets) {
    const pipeline::Pipeline& pipeline = pipeline_of(bindings.pipelines, bucket.pipeline);
    // Depth-only passes skip a pipeline without a shadow pipeline entirely, including its debug
    // group.
    if (depth_only && !pipeline.shadow_pipeline) continue;
    pass.push_debug_group(bucket.pipeline);
    pass.set_pipeline(depth_only ? *pipeline.shadow_pipeline : pipeline.render_pipeline);
    pass.set_bind_group(0, depth_only ? bindings.depth_camera : bindings.camera);
    draw_groups(pass, groups, bucket, prepared, bindings.materials);
    pass.pop_debug_group();
  }
}

void draw_prepared_indirect_voxelize(const gpu::RenderPass& pass, std::span<const ResolvedGroup> groups,
                                     const PreparedIndirectBuffer& prepared, const DrawBindings& bindings) {
  bind_shared_buffers(pass, prepared, bindings.meshes);
  // There is no sort here: buckets draw in order of first appearance.
  for (const Bucket& bucket : bucket_groups(groups)) {
    const pipeline::Pipeline& pipeline = pipeline_of(bindings.pipelines, bucket.pipeline);
    // Unlike a missing shadow pipeline in depth-only passes, a missing voxelize pipeline is fatal.
    if (!pipeline.voxelize_pipeline) base::fatal("pipeline " + std::string(bucket.pipeline) + " has no voxelize pipeline");
    pass.push_debug_group(bucket.pipeline);
    pass.set_pipeline(*pipeline.voxelize_pipeline);
    pass.set_bind_group(0, bindings.camera);
    draw_groups(pass, groups, bucket, prepared, bindings.materials);
    pass.pop_debug_group();
  }
}

}  // namespace app::render
