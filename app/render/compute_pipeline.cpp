/*
 * Builds compute pipelines from reflected shaders and records their dispatches. create loads the
 * shader and makes the pipeline layout, with the shared camera layout first when camera_group is
 * set, and the pipeline inside a validation scope; it keeps the shader's bind group layout and
 * binding names. record turns the caller's named resources into entries, takes a bind group from
 * the pipeline's BindGroupCache and records one compute pass; dispatch wraps that in its own
 * encoder and submission. recreate rebuilds the pipeline from the same name and settings.
 */
#include "app/render/compute_pipeline.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "base/log.hpp"

namespace app::render::compute_pipeline {
namespace {

constexpr std::string_view kLogTarget = "main::render::compute_pipeline";

}  // namespace

std::variant<const gpu::Buffer*, const gpu::TextureView*, const gpu::Sampler*> BindResource::entry_resource() const {
  // A texture contributes its view; every other kind passes its pointer through unchanged.
  if (const auto* texture = std::get_if<const texture::Texture*>(&object)) return &(*texture)->view;
  if (const auto* buffer = std::get_if<const gpu::Buffer*>(&object)) return *buffer;
  if (const auto* view = std::get_if<const gpu::TextureView*>(&object)) return *view;
  return std::get<const gpu::Sampler*>(object);
}

std::span<const gpu::BindGroupEntry> bind_entries(const std::unordered_map<std::string, std::uint32_t>& names,
                                                  std::string_view pipeline, std::span<const NamedResource> resources,
                                                  std::array<gpu::BindGroupEntry, 10>& inline_entries,
                                                  std::vector<gpu::BindGroupEntry>& heap_entries) {
  // Up to ten entries go into the caller's inline array, which avoids a heap allocation on each
  // call; more go into heap_entries. The returned span points into one of them, so both must
  // outlive its use, as record's locals do.
  std::span<gpu::BindGroupEntry> out(inline_entries.data(), resources.size());
  if (resources.size() > inline_entries.size()) {
    heap_entries.resize(resources.size());
    out = heap_entries;
  }
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const auto& [name, resource] = resources[i];
    const auto found = names.find(std::string(name));
    // A resource name that the shader's reflection does not bind is fatal, and the message names
    // the pipeline.
    if (found == names.end()) base::fatal("No entry found for " + std::string(name) + " in " + std::string(pipeline));
    out[i].binding = found->second;
    out[i].resource = resource.entry_resource();
  }
  return out;
}

const gpu::BindGroup& BindGroupCache::get(const gpu::Device& device, const gpu::BindGroupLayout& layout,
                                          std::span<const gpu::BindGroupEntry> entries, gpu::BindGroup& uncached) {
  // An entry unused over this many uses is dropped.
  constexpr std::uint64_t kKeptUses = 32;
  Entry wanted;
  // Too many entries to fit in a key bypass the cache. A new group is built into `uncached` on
  // each call, and the returned reference is valid only while the caller's `uncached` lives.
  if (entries.size() > wanted.key.size()) {
    uncached = gpu::create_bind_group(device, {}, layout, entries);
    return uncached;
  }
  // uses_ counts cached lookups. A group whose last use is more than 32 lookups old is destroyed:
  // with last_use 10, it is kept at uses_ 42 and dropped at uses_ 43.
  ++uses_;
  for (Entry& e : entries_)
    if (e.group && uses_ - e.last_use > kKeptUses) e = Entry{};
  wanted.size = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The key is each binding number paired with the handle that the resource's get() returns. The
    // same objects at the same bindings therefore find the same group, while a recreated resource
    // with a new handle gets a new group.
    const void* handle = std::visit([](const auto* object) -> const void* { return object->get(); },
                                    entries[i].resource);
    wanted.key[i] = {entries[i].binding, handle};
  }
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.group && e.size == wanted.size && e.key == wanted.key;
  });
  if (found == entries_.end()) {
    // An empty entry, or else the one unused longest.
    found = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      // Empty slots score 0 and used slots last_use + 1, which is at least 1, so a slot last used
      // at 0 still ranks after an empty one. The first empty slot wins; otherwise the least
      // recently used slot wins.
      return (a.group ? a.last_use + 1 : 0) < (b.group ? b.last_use + 1 : 0);
    });
    wanted.group = gpu::create_bind_group(device, {}, layout, entries);
    *found = std::move(wanted);
  }
  // Refreshing last_use on a hit keeps a group that is still in use from being dropped or evicted.
  found->last_use = uses_;
  return found->group;
}

std::expected<ComputePipeline, std::string> ComputePipeline::create(const PipelineContext& context, std::string name,
                                                                    const shader_builder::ShaderBuilder& builder,
                                                                    ComputeSettings settings) {
  base::log::get(kLogTarget).info("Loading CS: {}", name);
  // Each size divides the dispatch counts in record, so a zero would divide by zero there.
  base::check(settings.workgroup_size[0] && settings.workgroup_size[1] && settings.workgroup_size[2],
              "a compute pipeline's workgroup size has no zero");
  auto shader = load_shader_reflection(context.gpu, builder, name, true, settings.camera_group ? 1 : 0);
  if (!shader) return std::unexpected(std::move(shader.error()));

  const gpu::Device& device = context.gpu.device;
  // The scope collects validation errors from creating the layout and the pipeline; a popped error
  // is returned as a failure, and `out` is discarded.
  gpu::push_validation_scope(device);
  const gpu::BindGroupLayout* with_camera[] = {&context.camera_layout, &shader->bind_group_layout};
  const gpu::BindGroupLayout* alone[] = {&shader->bind_group_layout};
  ComputePipeline out;
  out.pipeline_layout_ = gpu::create_pipeline_layout(
      device, "Compute Pipeline Layout",
      settings.camera_group ? std::span<const gpu::BindGroupLayout* const>(with_camera) : alone);
  out.pipeline_ = gpu::create_compute_pipeline(device, name, out.pipeline_layout_, shader->module, "main");
  if (auto error = gpu::pop_validation_scope(context.gpu)) return std::unexpected(std::move(*error));

  out.name_ = std::move(name);
  out.settings_ = settings;
  out.bind_group_layout_ = std::move(shader->bind_group_layout);
  out.binding_names_ = std::move(shader->bindings);
  return out;
}

void ComputePipeline::dispatch(const gpu::Context& gpu, const gpu::BindGroup* camera_group,
                               std::span<const NamedResource> resources, std::uint32_t x, std::uint32_t y,
                               std::uint32_t z) const {
  gpu::CommandEncoder encoder = gpu::create_command_encoder(gpu.device, {});
  record(gpu.device, encoder, camera_group, resources, x, y, z);
  gpu::submit(gpu.queue, std::move(encoder));
}

void ComputePipeline::record(const gpu::Device& device, const gpu::CommandEncoder& encoder,
                             const gpu::BindGroup* camera_group, std::span<const NamedResource> resources,
                             std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
  std::array<gpu::BindGroupEntry, 10> inline_entries;
  std::vector<gpu::BindGroupEntry> heap_entries;
  const auto entries = bind_entries(binding_names_, name_, resources, inline_entries, heap_entries);
  gpu::BindGroup uncached;
  const gpu::BindGroup& group = bind_groups_.get(device, bind_group_layout_, entries, uncached);

  const gpu::BindGroup* with_camera[] = {camera_group, &group};
  const gpu::BindGroup* alone[] = {&group};
  // A pipeline built with the camera group cannot be recorded without one.
  if (settings_.camera_group) base::check(camera_group != nullptr, "this compute pipeline needs the camera group");
  const auto& size = settings_.workgroup_size;
  // x, y and z are invocation counts divided into workgroups with integer division: x = 64 with a
  // size of 8 gives 8 workgroups, and so does x = 70.
  gpu::record_compute_pass(encoder, name_, pipeline_,
                           settings_.camera_group ? std::span<const gpu::BindGroup* const>(with_camera) : alone,
                           x / size[0], y / size[1], z / size[2]);
}

void ComputePipeline::recreate(const PipelineContext& context, const shader_builder::ShaderBuilder& builder) {
  auto& log = base::log::get(kLogTarget);
  log.info("Recreating {}", name_);
  auto rebuilt = create(context, name_, builder, settings_);
  // On failure the error is logged and the current pipeline stays in use unchanged.
  if (!rebuilt) {
    log.error("Error recreating compute pipeline {}:{}", name_, rebuilt.error());
    return;
  }
  *this = std::move(*rebuilt);
}

ComputePipeline create_or_fatal(const PipelineContext& context, std::string name,
                                const shader_builder::ShaderBuilder& builder, ComputeSettings settings,
                                std::string_view what) {
  auto made = ComputePipeline::create(context, std::move(name), builder, settings);
  // fatal does not return; the message starts with the caller's `what`, followed by the creation
  // error.
  if (!made) base::fatal(std::string(what) + ": " + made.error());
  return std::move(*made);
}

}  // namespace app::render::compute_pipeline
