/*
 * Applies the game's moisture and moss records to the renderer's volumes with compute passes. The
 * records go into one shared record buffer, and their count goes into the first four bytes of a
 * 12-byte count block. Each pass's queue writes come before its dispatch is submitted, so a pass
 * never sees the next pass's records. A day update copies the moisture volume first, then runs the
 * decay, the soil records and the water records in that order, because they all share the same two
 * buffers.
 */
#include "app/render/moisture_update.hpp"

#include <algorithm>

#include "app/render/global_illumination.hpp"
#include "app/render/gpu_texture.hpp"
#include "base/fatal.hpp"

namespace app::render::moisture_update {
namespace {

using compute_pipeline::BindResource;
using compute_pipeline::NamedResource;

// Every pipeline here is built with the same failure message; the workgroup size passed in must
// match the size the dispatches below assume (128 x 1 x 1 for record passes, 8 x 8 x 4 for the
// decay).
compute_pipeline::ComputePipeline compute(const Renderer& renderer, const shader_builder::ShaderBuilder& builder,
                                          std::string name, std::array<std::uint32_t, 3> workgroup) {
  return compute_pipeline::create_or_fatal(pipeline_context(renderer), std::move(name), builder, {workgroup, false},
                                           "Failed to initialize the moisture passes");
}

// Returns the texture's width, height and depth, in texels.
std::array<std::uint32_t, 3> volume_size(const texture::Texture& volume) {
  const gpu::TextureDesc desc = gpu::texture_desc(volume.texture);
  return {desc.size.width, desc.size.height, desc.size.depthOrArrayLayers};
}

}  // namespace

// Rounds each axis up. A 100 x 64 x 30 volume gives (100 + 7) / 8 = 13, 64 / 8 = 8 and (30 + 3) /
// 4 = 8 workgroups.
std::array<std::uint32_t, 3> decay_workgroups(std::array<std::uint32_t, 3> volume) {
  return {(volume[0] + 7) / 8, (volume[1] + 7) / 8, (volume[2] + 3) / 4};
}

MoistureUpdate MoistureUpdate::create(const Renderer& renderer, const shader_builder::ShaderBuilder& builder) {
  MoistureUpdate out;
  out.update_pipeline_ = compute(renderer, builder, "moisture_update", {kRecordWorkgroup, 1, 1});
  out.decay_pipeline_ = compute(renderer, builder, "moisture_decay", {8, 8, 4});
  out.soil_pipeline_ = compute(renderer, builder, "moisture_update_soil", {kRecordWorkgroup, 1, 1});
  out.moss_pipeline_ = compute(renderer, builder, "moss_update", {kRecordWorkgroup, 1, 1});
  const gpu::Device& device = renderer.gpu.device;
  out.update_buffer_ = gpu::create_buffer(device, {"moisture update buffer", kUpdateBufferBytes,
                                                   WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst});
  // The count block holds 12 bytes: record passes use its first four bytes for the count, and the
  // decay uses all twelve for the volume size.
  out.count_buffer_ = gpu::create_buffer(
      device,
      {"moisture update buffer", 12, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc});
  return out;
}

template <typename Record>
void MoistureUpdate::record_passes(const Renderer& renderer, const compute_pipeline::ComputePipeline& pipeline,
                                   std::string_view volume_name, const gpu::TextureView& volume,
                                   std::span<const Record> records) const {
  // With 4-byte moisture records this is 320,000 per pass. A list of 700,000 records goes in three
  // passes of 320,000, 320,000 and 60,000.
  constexpr std::size_t kCapacity = kUpdateBufferBytes / sizeof(Record);
  const NamedResource resources[] = {
      {"updates", BindResource::buffer(update_buffer_)},
      {volume_name, BindResource::texture_view(volume)},
      {"count", BindResource::uniform_buffer(count_buffer_)},
  };
  std::size_t done = 0;
  // The do-while runs at least once, so an empty list still writes a count of 0. This makes the
  // count block match the list even when nothing is dispatched.
  do {
    const std::span<const Record> part = records.subspan(done, std::min(kCapacity, records.size() - done));
    if (!part.empty()) gpu::write_buffer(renderer.gpu.queue, update_buffer_, 0, std::as_bytes(part));
    const auto count = static_cast<std::uint32_t>(part.size());
    gpu::write_buffer(renderer.gpu.queue, count_buffer_, 0, std::as_bytes(std::span(&count, 1)));
    // A pass without records would change no texel: the count is written, the dispatch saved.
    if (count > 0) pipeline.dispatch(renderer.gpu, nullptr, resources, count + kRecordWorkgroup, 1, 1);
    done += part.size();
  } while (done < records.size());
}

void MoistureUpdate::frame_moisture(const Renderer& renderer,
                                    std::span<const game::render::MoistureUpdate> updates) const {
  record_passes(renderer, update_pipeline_, "moisture_data", renderer.voxel_volume.view, updates);
}

void MoistureUpdate::update_moss(const Renderer& renderer, std::span<const game::render::MossUpdate> updates) const {
  record_passes(renderer, moss_pipeline_, "moss_data", renderer.moss_volume.view, updates);
}

void MoistureUpdate::update_moisture(const Renderer& renderer,
                                     std::span<const game::render::MoistureUpdate> soil_updates,
                                     std::span<const game::render::MoistureUpdate> updates,
                                     global_illumination::GiUpdateManager& gi_updates) {
  // The copy is created the first time, and again whenever the moisture volume's size no longer
  // matches it.
  const std::array<std::uint32_t, 3> size = volume_size(renderer.voxel_volume);
  if (!decay_source_.texture || volume_size(decay_source_) != size)
    decay_source_ = texture::Texture::create_3d({size[2], size[1], size[0]}, texture::TextureFormat3d::Rgba8Unorm,
                                                false, renderer.gpu.queue, renderer.gpu.device);
  // The copy is submitted in its own command encoder before the decay dispatch. The decay
  // therefore reads the volume as it was at the start of the day.
  gpu::CommandEncoder encoder = gpu::create_command_encoder(renderer.gpu.device, "moisture decay source");
  gpu::copy_texture_to_texture(encoder, renderer.voxel_volume.texture, decay_source_.texture, {0, 0, 0},
                               {size[0], size[1], size[2]});
  gpu::submit(renderer.gpu.queue, std::move(encoder));
  const std::int32_t block[3] = {static_cast<std::int32_t>(size[0]), static_cast<std::int32_t>(size[1]),
                                 static_cast<std::int32_t>(size[2])};
  // The count block now holds the volume size as three signed integers. The record passes below
  // overwrite only its first four bytes, and only after the decay has been submitted.
  gpu::write_buffer(renderer.gpu.queue, count_buffer_, 0, std::as_bytes(std::span(block)));
  const NamedResource resources[] = {
      {"moisture_data", BindResource::texture_view(renderer.voxel_volume.view)},
      {"count", BindResource::uniform_buffer(count_buffer_)},
      {"moisture_source", BindResource::texture(decay_source_)},
  };
  const std::array<std::uint32_t, 3> groups = decay_workgroups(size);
  // The dispatch takes invocation counts, so the workgroup counts are multiplied back by 8, 8 and
  // 4. The 13 x 8 x 8 groups from the earlier example become 104 x 64 x 32 invocations.
  decay_pipeline_.dispatch(renderer.gpu, nullptr, resources, groups[0] * 8, groups[1] * 8, groups[2] * 4);
  // Soil records go before the water records. If a voxel appears in both lists, the water record's
  // value is the one left in the volume.
  record_passes(renderer, soil_pipeline_, "moisture_data", renderer.voxel_volume.view, soil_updates);
  record_passes(renderer, update_pipeline_, "moisture_data", renderer.voxel_volume.view, updates);
  gi_updates.day_update();
}

}  // namespace app::render::moisture_update
