/*
 * Builds and runs the tonemapping stage. try_create makes two compute pipelines (histogram,
 * auto_exposure) and a full-screen render pipeline over the camera group and a five-binding group.
 * It also makes two storage buffers, seeded with 1 in each bin and an exposure of 0.
 * record_measure encodes histogram and then auto_exposure: histogram_buffer_ is the first pass's
 * output and the second pass's input, and exposure_buffer_ is the output that the full-screen pass
 * reads at binding 3. tonemap records both compute passes and the draw in one encoder, while
 * measure submits the compute passes alone. create turns any build error into a fatal stop.
 */
#include "app/render/tonemap.hpp"

#include <array>
#include <span>
#include <vector>

#include "app/render/filter_pipeline.hpp"
#include "app/render/gpu_pass.hpp"
#include "app/render/pipeline.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/profiler.hpp"

namespace app::render::tonemap {
namespace {

// Bindings visible to every stage; binding 3 narrows this to the fragment stage only.
constexpr WGPUShaderStage kAllStages = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment | WGPUShaderStage_Compute;
// What a failed build of the stage reports before stopping.
constexpr std::string_view kUnwrapFailure = "called `Result::unwrap()` on an `Err` value";

// Group 1 of the tonemap pipeline: binding 0 a 2D float texture, 1 and 4 3D float volumes, 2 a
// filtering sampler, 3 a storage buffer for the fragment stage. The binding numbers must match the
// entries tonemap() binds.
gpu::BindGroupLayout create_layout(const gpu::Device& device) {
  const gpu::TextureBinding plane{WGPUTextureSampleType_Float, WGPUTextureViewDimension_2D};
  const gpu::TextureBinding volume{WGPUTextureSampleType_Float, WGPUTextureViewDimension_3D};
  const gpu::LayoutEntry entries[] = {
      {0, kAllStages, plane},
      {1, kAllStages, volume},
      {2, kAllStages, gpu::SamplerBinding{WGPUSamplerBindingType_Filtering}},
      {3, WGPUShaderStage_Fragment, gpu::StorageBufferBinding{true}},
      {4, kAllStages, volume},
  };
  return gpu::create_bind_group_layout(device, {}, entries);
}

}  // namespace

std::expected<Tonemap, std::string> Tonemap::try_create(const Renderer& renderer,
                                                        const shader_builder::ShaderBuilder& builder) {
  const gpu::Device& device = renderer.gpu.device;
  const PipelineContext context = pipeline_context(renderer);
  Tonemap out;
  // Each early return hands back the first failure's text, and later steps are not attempted.
  auto histogram = compute_pipeline::ComputePipeline::create(context, "histogram", builder, {{16, 16, 1}, false});
  if (!histogram) return std::unexpected(std::move(histogram.error()));
  out.histogram_ = std::move(*histogram);
  // Its 256-wide shape equals kBins, the extent record_measure passes when recording it.
  auto exposure = compute_pipeline::ComputePipeline::create(context, "auto_exposure", builder, {{256, 1, 1}, false});
  if (!exposure) return std::unexpected(std::move(exposure.error()));
  out.auto_exposure_ = std::move(*exposure);

  auto source = read_shader_source(builder, "tonemap");
  if (!source) return std::unexpected(std::move(source.error()));
  // Errors from the module, the layouts and the pipeline are collected in this scope and come back
  // as text when it is popped, instead of being raised.
  gpu::push_validation_scope(device);
  const gpu::ShaderModule module = shader_module(renderer.gpu, "tonemap", *source);
  out.bind_group_layout_ = create_layout(device);
  // Group 0 is the renderer's camera layout and group 1 this stage's; the order must match the
  // set_bind_group indices in tonemap().
  const gpu::BindGroupLayout* layouts[] = {&renderer.camera_bind_group_layout, &out.bind_group_layout_};
  out.pipeline_layout_ = gpu::create_pipeline_layout(device, "Tonemap Pipeline Layout", layouts);
  // Writes into the surface format, replacing the target's contents, on all channels.
  const gpu::ColorTarget target{renderer.config.format,
                                filter_pipeline::blend_state(filter_pipeline::FilterBlend::Replace),
                                WGPUColorWriteMask_All};
  out.render_pipeline_ = gpu::create_render_pipeline(
      device, filter_pipeline::fullscreen_pipeline_desc("Tonemapping Pipeline", out.pipeline_layout_, module, target));
  // On failure the partly built value is dropped, so the buffers below are only made after every
  // pipeline validated.
  if (auto error = gpu::pop_validation_scope(renderer.gpu)) return std::unexpected(std::move(*error));

  // CopyDst is what write_buffer below needs to seed both buffers.
  const WGPUBufferUsage usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
  out.histogram_buffer_ = gpu::create_buffer(device, {{}, kHistogramBytes, usage});
  // One u32 of 1 per bin: 256 values making the 1024 bytes of kHistogramBytes.
  const std::vector<std::uint32_t> ones(kBins, 1);
  gpu::write_buffer(renderer.gpu.queue, out.histogram_buffer_, 0, std::as_bytes(std::span(ones)));
  out.exposure_buffer_ = gpu::create_buffer(device, {{}, kExposureBytes, usage});
  // A u32 zero has the same bits as a float 0.0, so the exposure starts at 0 in its 4 bytes.
  const std::uint32_t zero = 0;
  gpu::write_buffer(renderer.gpu.queue, out.exposure_buffer_, 0, std::as_bytes(std::span(&zero, 1)));
  return out;
}

// Start-up path: any error from try_create stops the program with kUnwrapFailure followed by the
// error text.
Tonemap Tonemap::create(const Renderer& renderer, const shader_builder::ShaderBuilder& builder) {
  auto made = try_create(renderer, builder);
  if (!made) base::fatal(std::string(kUnwrapFailure) + ": " + made.error());
  return std::move(*made);
}

// The histogram pass reads the colour texture over width x height x 1 and writes
// histogram_buffer_; the exposure pass then reads those bins over kBins x 1 x 1 and writes
// exposure_buffer_. Both passes go into the caller's encoder, so they run in recording order.
void Tonemap::record_measure(const Renderer& renderer, const gpu::CommandEncoder& encoder) const {
  using compute_pipeline::BindResource;
  const gpu::Device& device = renderer.gpu.device;
  const compute_pipeline::NamedResource histogram[] = {
      {"src", BindResource::texture(renderer.color_texture)},
      {"dst", BindResource::buffer(histogram_buffer_)},
  };
  histogram_.record(device, encoder, nullptr, histogram, renderer.size.width, renderer.size.height, 1);
  const compute_pipeline::NamedResource exposure[] = {
      {"histogram", BindResource::buffer(histogram_buffer_)},
      {"exposure", BindResource::buffer(exposure_buffer_)},
  };
  auto_exposure_.record(device, encoder, nullptr, exposure, kBins, 1, 1);
}

// Uses its own encoder and submits at once, updating the exposure without drawing anything.
void Tonemap::measure(const Renderer& renderer) const {
  gpu::CommandEncoder encoder = gpu::create_command_encoder(renderer.gpu.device, "tonemap measure");
  record_measure(renderer, encoder);
  gpu::submit(renderer.gpu.queue, std::move(encoder));
}

void Tonemap::tonemap(const Renderer& renderer, const gpu::TextureView& surface, const gpu::TextureView& lighting,
                      const gpu::TextureView& occupancy) const {
  PROFILE_SCOPE("Tonemap::tonemap");
  // Same order as create_layout: colour view, lighting volume, linear sampler, exposure buffer,
  // occupancy volume.
  const gpu::BindGroupEntry entries[] = {
      {0, &renderer.color_texture.view}, {1, &lighting}, {2, &renderer.samplers.linear},
      {3, &exposure_buffer_},            {4, &occupancy},
  };
  // The reference returned below may refer to the cache or to this local, so the local stays in
  // scope until after the pass is recorded and submitted.
  gpu::BindGroup uncached;
  const gpu::BindGroup& group = bind_groups_.get(renderer.gpu.device, bind_group_layout_, entries, uncached);
  gpu::CommandEncoder encoder = gpu::create_command_encoder(renderer.gpu.device, "tonemap encoder");
  // Measuring in the same encoder before the pass lets the draw read the exposure computed from
  // this frame's colour target.
  record_measure(renderer, encoder);
  {
    // Cleared to opaque red before the draw.
    gpu::RenderPassEncoder pass_encoder = gpu::begin_clear_pass(encoder, surface, {1.0, 0.0, 0.0, 1.0}, "tonemap");
    const gpu::RenderPass pass(pass_encoder.get());
    pass.set_pipeline(render_pipeline_);
    pass.set_bind_group(0, renderer.camera_bind_group);
    pass.set_bind_group(1, group);
    // Three vertices and one instance, with no vertex buffer bound: the full-screen draw set up by
    // fullscreen_pipeline_desc.
    pass.draw(3, 1);
    // The pass ends inside its block, before the encoder is handed to the renderer for submission.
    gpu::end_pass(std::move(pass_encoder));
  }
  renderer.submit("tonemap encoder", std::move(encoder));
}

}  // namespace app::render::tonemap
