// app/render/compute_pipeline.hpp
// A GPU compute stage: one compute shader loaded by name, its own bind group layout read from
// the shader, and a dispatch to which callers hand resources by the names the shader declares.
// Each dispatch records and submits its own command buffer, so queue writes before it are
// visible to it and dispatches run in call order; a pass can also be recorded into a caller's
// encoder, to run with the rest of that command buffer. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "app/render/gpu.hpp"
#include "app/render/gpu_shader.hpp"
#include "app/render/pipeline.hpp"
#include "app/render/shader_builder.hpp"
#include "app/render/texture.hpp"

namespace app::render::compute_pipeline {

struct ComputeSettings {
  std::array<std::uint32_t, 3> workgroup_size{1, 1, 1};  // as the shader declares it; no zero
  bool camera_group = false;  // group 0 is the renderer's camera group and the shader's own is 1
};
static_assert(sizeof(ComputeSettings) == 16);

// A resource handed to a compute dispatch or a filter draw by name. Not owned: it must live
// until the dispatch or draw returns. A texture is bound as its whole view; buffers are bound
// whole, and the shader decides whether it sees a uniform or a storage buffer.
struct BindResource {
  enum class Kind : std::uint8_t { Texture = 0, TextureView = 1, Buffer = 2, Sampler = 3, Uniform = 4 };
  Kind kind = Kind::Buffer;
  std::variant<const gpu::Buffer*, const gpu::TextureView*, const gpu::Sampler*, const texture::Texture*> object;

  static BindResource texture(const texture::Texture& texture) { return {Kind::Texture, &texture}; }
  static BindResource texture_view(const gpu::TextureView& view) { return {Kind::TextureView, &view}; }
  static BindResource buffer(const gpu::Buffer& buffer) { return {Kind::Buffer, &buffer}; }
  static BindResource sampler(const gpu::Sampler& sampler) { return {Kind::Sampler, &sampler}; }
  static BindResource uniform_buffer(const gpu::Buffer& buffer) { return {Kind::Uniform, &buffer}; }

  // What the bind group entry refers to.
  std::variant<const gpu::Buffer*, const gpu::TextureView*, const gpu::Sampler*> entry_resource() const;
};

using NamedResource = std::pair<std::string_view, BindResource>;

// The bind group entries of `resources`, at the binding numbers that `names` gives. A name
// missing from the table is fatal: "No entry found for NAME in PIPELINE". Up to ten entries
// live in `inline_entries`; more go to `heap_entries`.
std::span<const gpu::BindGroupEntry> bind_entries(const std::unordered_map<std::string, std::uint32_t>& names,
                                                  std::string_view pipeline, std::span<const NamedResource> resources,
                                                  std::array<gpu::BindGroupEntry, 10>& inline_entries,
                                                  std::vector<gpu::BindGroupEntry>& heap_entries);

// The bind groups of one layout for the resource sets bound most recently: binding the same
// resources at the same bindings again reuses the group instead of building one each time. A
// group keeps its resources alive, so a handle in a key cannot stand for a newer object while
// its entry exists; an entry unused for a while is dropped, so that replaced resources are not
// held for long.
class BindGroupCache {
 public:
  // The group of `entries` over `layout` (always the same layout for one cache), from the cache
  // or newly built. More than ten entries are not cached: their group is built into `uncached`.
  const gpu::BindGroup& get(const gpu::Device& device, const gpu::BindGroupLayout& layout,
                            std::span<const gpu::BindGroupEntry> entries, gpu::BindGroup& uncached);

 private:
  struct Entry {
    std::array<std::pair<std::uint32_t, const void*>, 10> key{};  // binding, resource handle
    std::size_t size = 0;
    std::uint64_t last_use = 0;  // the count of uses at its last use
    gpu::BindGroup group;
  };
  std::array<Entry, 8> entries_;
  std::uint64_t uses_ = 0;
};

class ComputePipeline {
 public:
  // Logs "Loading CS: NAME" (target main::render::compute_pipeline), loads data/shaders/NAME.wgsl
  // with its own group reflected, and builds the pipeline (entry point "main") inside a
  // validation error scope. Every failure is returned with its text.
  static std::expected<ComputePipeline, std::string> create(const PipelineContext& context, std::string name,
                                                            const shader_builder::ShaderBuilder& builder,
                                                            ComputeSettings settings);

  // Binds `resources` by name and runs x / size.x × y / size.y × z / size.z workgroups (the
  // remainders dropped), submitted at once. `camera_group` is the renderer's current camera
  // bind group; it is needed exactly when the settings say so.
  void dispatch(const gpu::Context& gpu, const gpu::BindGroup* camera_group, std::span<const NamedResource> resources,
                std::uint32_t x, std::uint32_t y, std::uint32_t z) const;
  // The same compute pass recorded into `encoder` instead: it runs where the encoder's commands
  // run, so queue writes made before the encoder is submitted are visible to it.
  void record(const gpu::Device& device, const gpu::CommandEncoder& encoder, const gpu::BindGroup* camera_group,
              std::span<const NamedResource> resources, std::uint32_t x, std::uint32_t y, std::uint32_t z) const;

  // Builds the pipeline again from its file ("Recreating NAME"); on failure logs "Error
  // recreating compute pipeline NAME:ERROR" and keeps the pipeline as it was.
  void recreate(const PipelineContext& context, const shader_builder::ShaderBuilder& builder);

  const std::string& name() const { return name_; }
  const ComputeSettings& settings() const { return settings_; }
  const std::unordered_map<std::string, std::uint32_t>& binding_names() const { return binding_names_; }

 private:
  std::string name_;  // the shader name; also the pipeline's and the compute pass's label
  ComputeSettings settings_;
  gpu::ComputePipeline pipeline_;
  gpu::BindGroupLayout bind_group_layout_;  // the shader's own group
  std::unordered_map<std::string, std::uint32_t> binding_names_;
  gpu::PipelineLayout pipeline_layout_;  // "Compute Pipeline Layout"
  mutable BindGroupCache bind_groups_;  // of the shader's own group
};

// ComputePipeline::create for pipelines that set-up cannot do without: a failure stops the
// program with `what`, a colon and a blank, and the error.
ComputePipeline create_or_fatal(const PipelineContext& context, std::string name,
                                const shader_builder::ShaderBuilder& builder, ComputeSettings settings,
                                std::string_view what);

}  // namespace app::render::compute_pipeline
