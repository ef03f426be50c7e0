// app/render/moisture_update.hpp
// Soil moisture and moss on the GPU: the game sends small packed records of changed voxels, and
// four compute passes apply them to the renderer's moisture and moss volumes (one texel per
// voxel), decay the moisture once a day and store the plant worker's soil moisture. The records
// reach the GPU through one shared record buffer and one count block. Built once at start-up and
// owned by the render-thread record; used while it drains the render commands. Main thread only.
//
// Volume texels: moisture red = the voxel's moisture, set by the latest record of either the
// water model or the plant worker; moss red to alpha = the densities of moss species 0 to 3.
// Both volumes are laid out like every volume of the renderer: a voxel (x, y, z) is the texel
// (z, y, x). The GPU library cannot read and write an Rgba8Unorm volume in one pass, so the
// records replace whole texels and the decay reads a copy of the volume.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/render/compute_pipeline.hpp"
#include "app/render/gpu.hpp"
#include "app/render/renderer.hpp"
#include "app/render/shader_builder.hpp"
#include "app/render/texture.hpp"
#include "game/render.hpp"

namespace app::render::global_illumination {
class GiUpdateManager;
}

namespace app::render::moisture_update {

inline constexpr std::uint64_t kUpdateBufferBytes = 1'280'000;
inline constexpr std::size_t kMoistureCapacity = kUpdateBufferBytes / sizeof(game::render::MoistureUpdate);
inline constexpr std::size_t kMossCapacity = kUpdateBufferBytes / sizeof(game::render::MossUpdate);
inline constexpr std::uint32_t kRecordWorkgroup = 128;
static_assert(kMoistureCapacity == 320'000 && kMossCapacity == 80'000);

// The workgroups of one record pass over `count` records: count / 128 + 1, as the dispatch of
// count + 128 invocations gives (so at least one, and one spare when count is a multiple of 128).
constexpr std::uint32_t record_workgroups(std::uint32_t count) { return count / kRecordWorkgroup + 1; }

// The workgroups of the decay over a volume of (width, height, depth) texels, 8 x 8 x 4 each,
// rounded up so that the edge texels decay too.
std::array<std::uint32_t, 3> decay_workgroups(std::array<std::uint32_t, 3> volume);

class MoistureUpdate {
 public:
  // Builds "moisture_update", "moisture_decay", "moisture_update_soil" and "moss_update", then
  // the record buffer and the count block. A pipeline that cannot be built is fatal.
  static MoistureUpdate create(const Renderer& renderer, const shader_builder::ShaderBuilder& builder);

  // The moisture records of a game frame (FrameData): one record pass into the moisture volume,
  // also for an empty list.
  void frame_moisture(const Renderer& renderer, std::span<const game::render::MoistureUpdate> updates) const;
  // The moss records (UpdateMoss): one record pass into the moss volume.
  void update_moss(const Renderer& renderer, std::span<const game::render::MossUpdate> updates) const;
  // A new day (UpdateMoisture): the decay over the whole moisture volume (reading a copy of it),
  // a record pass of the soil records, a record pass of the water records, then the day update
  // of `gi_updates`.
  void update_moisture(const Renderer& renderer, std::span<const game::render::MoistureUpdate> soil_updates,
                       std::span<const game::render::MoistureUpdate> updates,
                       global_illumination::GiUpdateManager& gi_updates);

  const gpu::Buffer& count_buffer() const { return count_buffer_; }

 private:
  // Writes `records` and their count and runs `pipeline` over them with the volume under
  // `volume_name`. A list longer than the record buffer goes in buffer-sized passes, in order.
  template <typename Record>
  void record_passes(const Renderer& renderer, const compute_pipeline::ComputePipeline& pipeline,
                     std::string_view volume_name, const gpu::TextureView& volume,
                     std::span<const Record> records) const;

  gpu::Buffer update_buffer_;  // "moisture update buffer": the records of the current pass
  gpu::Buffer count_buffer_;   // "moisture update buffer": the count block of the current pass
  compute_pipeline::ComputePipeline update_pipeline_;  // "moisture_update", 128 x 1 x 1
  compute_pipeline::ComputePipeline decay_pipeline_;   // "moisture_decay", 8 x 8 x 4
  compute_pipeline::ComputePipeline soil_pipeline_;    // "moisture_update_soil", 128 x 1 x 1
  compute_pipeline::ComputePipeline moss_pipeline_;    // "moss_update", 128 x 1 x 1
  texture::Texture decay_source_;  // the decay's copy of the moisture volume, remade when its size changes
};

}  // namespace app::render::moisture_update
