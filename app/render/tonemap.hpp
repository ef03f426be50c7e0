// app/render/tonemap.hpp
// The last scene step of a frame: two compute passes measure the brightness of the renderer's
// high-dynamic-range colour target into a 256-bin histogram and turn it into an exposure, and a
// full-screen pass maps the colour target into the window's surface with that exposure. The
// exposure stays on the GPU from frame to frame; nothing is read back. Built once at start-up
// and again on a shader reload, which keeps the old one when the new one fails; owned by the
// render-thread record. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "app/render/compute_pipeline.hpp"
#include "app/render/gpu.hpp"
#include "app/render/gpu_shader.hpp"
#include "app/render/renderer.hpp"
#include "app/render/shader_builder.hpp"

namespace app::render::tonemap {

// The histogram's layout, shared with histogram.wgsl and auto_exposure.wgsl.
inline constexpr std::uint32_t kBins = 256;
inline constexpr std::uint64_t kHistogramBytes = kBins * 4;
inline constexpr std::uint64_t kExposureBytes = 4;

class Tonemap {
 public:
  // Builds the two compute pipelines, the "Tonemapping Pipeline" over [camera group, tonemap
  // group] into the surface format, and the two buffers (1 in every bin, exposure 0). Every
  // failure is returned: an unreadable shader file or unknown include (naming the file) or the
  // device's validation error (whose text names the shader file).
  static std::expected<Tonemap, std::string> try_create(const Renderer& renderer,
                                                        const shader_builder::ShaderBuilder& builder);
  // The same for start-up, where every failure is fatal.
  static Tonemap create(const Renderer& renderer, const shader_builder::ShaderBuilder& builder);

  // Measures the colour target (histogram, then exposure) and draws it into `surface` (a view
  // of a texture of the surface format), cleared to red first, with the camera group at 0 and
  // the tonemap group at 1: the three passes in one submission ("tonemap encoder"). `lighting`
  // and `occupancy` are the global-illumination volumes the tonemap group shows at bindings 1
  // and 4; the group is kept while its resources stay the same.
  void tonemap(const Renderer& renderer, const gpu::TextureView& surface, const gpu::TextureView& lighting,
               const gpu::TextureView& occupancy) const;

  // The two measuring passes alone, as tonemap records them, submitted at once.
  void measure(const Renderer& renderer) const;

  const compute_pipeline::ComputePipeline& histogram() const { return histogram_; }
  const gpu::Buffer& histogram_buffer() const { return histogram_buffer_; }  // 256 u32 bins
  const gpu::Buffer& exposure_buffer() const { return exposure_buffer_; }    // one f32

 private:
  gpu::RenderPipeline render_pipeline_;    // "Tonemapping Pipeline"
  gpu::PipelineLayout pipeline_layout_;    // "Tonemap Pipeline Layout"
  gpu::BindGroupLayout bind_group_layout_;  // group 1
  compute_pipeline::ComputePipeline histogram_;      // "histogram", 16 x 16 x 1
  compute_pipeline::ComputePipeline auto_exposure_;  // "auto_exposure", 256 x 1 x 1
  gpu::Buffer histogram_buffer_;
  gpu::Buffer exposure_buffer_;
  mutable compute_pipeline::BindGroupCache bind_groups_;  // of group 1

  void record_measure(const Renderer& renderer, const gpu::CommandEncoder& encoder) const;
};

}  // namespace app::render::tonemap
