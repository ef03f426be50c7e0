// app/render/indirect_draw.hpp
// The GPU side of indirect instanced drawing: the prepared records of one list go into an
// "Indirect buffer" and an "Instance buffer", which draw_prepared_indirect then draws inside an
// open render pass, one material group at a time. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "app/render/gpu.hpp"
#include "app/render/gpu_pass.hpp"
#include "app/render/indirect.hpp"
#include "app/render/mesh_manager.hpp"
#include "app/render/pipeline.hpp"
#include "base/camera.hpp"

namespace app::render {

// The materials' bind groups 1 by material id.
using MaterialBindGroups = std::map<game::material::MaterialId, gpu::BindGroup>;

// The records and GPU buffers of one list. The buffers are kept and grown (to powers of two) so
// that preparing the list again in a later pass or frame writes into the same buffers; the
// records are written through the queue, so a preparation must come after the submission of
// every pass that drew the previous contents.
struct PreparedIndirectBuffer {
  IndirectRecords records;
  gpu::Buffer indirect_buffer;  // "Indirect buffer", INDIRECT | COPY_DST
  gpu::Buffer instance_buffer;  // "Instance buffer", VERTEX | COPY_DST
  std::uint64_t indirect_capacity = 0;
  std::uint64_t instance_capacity = 0;
};

// What draw_prepared_indirect binds besides the material pipelines.
struct DrawBindings {
  const pipeline::PipelineMap& pipelines;
  const mesh_manager::MeshManager& meshes;
  const gpu::BindGroup& camera;        // bind group 0 of colour passes
  const gpu::BindGroup& depth_camera;  // bind group 0 of depth-only passes
  const MaterialBindGroups& materials;
};

// Culls, picks levels and writes the records of `groups` for one pass camera into `out`.
// An object whose mesh has vanished is skipped.
void prepare_indirect_buffer(const gpu::Context& gpu, const mesh_manager::MeshManager& meshes, const glm::vec3& eye,
                             const base::camera::Camera& camera, std::span<const ResolvedGroup> groups,
                             float distance_offset, PreparedIndirectBuffer& out);

// Draws a prepared list: buckets by pipeline, opaque before transparent and by name, one indexed
// indirect draw per record of each group's range. With `depth_only` the shadow pipelines and the
// depth camera group are used and pipelines without one (transparent ones) draw nothing. Groups
// without records or without a material bind group are skipped. A group naming an unregistered
// pipeline is fatal.
void draw_prepared_indirect(const gpu::RenderPass& pass, std::span<const ResolvedGroup> groups,
                            const PreparedIndirectBuffer& prepared, const DrawBindings& bindings, bool depth_only);

// The voxelize pass's pair: every object with a level draws its first level, unculled; buckets
// in order of first appearance, each with its voxelize pipeline and the camera group.
void prepare_indirect_buffer_voxelize(const gpu::Context& gpu, const mesh_manager::MeshManager& meshes,
                                      std::span<const ResolvedGroup> groups, PreparedIndirectBuffer& out);
void draw_prepared_indirect_voxelize(const gpu::RenderPass& pass, std::span<const ResolvedGroup> groups,
                                     const PreparedIndirectBuffer& prepared, const DrawBindings& bindings);

}  // namespace app::render
