/*
 * Maps a shader's common group names to the renderer's shared resources. common_resource looks up
 * one name in a fixed table, common_bind_entries builds one entry per name at the shader's binding
 * number, and common_bind_group creates the group over the given layout.
 */
#include "app/render/common_bind_group.hpp"

#include "base/fatal.hpp"

namespace app::render {

std::optional<decltype(gpu::BindGroupEntry::resource)> common_resource(const CommonResources& resources,
                                                                       std::string_view name) {
  // Each entry holds a pointer into `resources`, so the entries must not be used once those
  // resources are gone.
  if (name == "scene") return &resources.scene;
  if (name == "shadow") return &resources.shadow;
  if (name == "t_shadow") return &resources.shadow_map;
  if (name == "s_shadow") return &resources.shadow_sampler;
  if (name == "pass_vars") return &resources.pass_vars;
  return std::nullopt;
}

std::vector<gpu::BindGroupEntry> common_bind_entries(const CommonResources& resources, const BindingNames& bindings) {
  std::vector<gpu::BindGroupEntry> entries;
  entries.reserve(bindings.size());
  for (const auto& [name, binding] : bindings) {
    const auto resource = common_resource(resources, name);
    // fatal does not return, so an unknown name never reaches the entry list.
    if (!resource) base::fatal("Unknown common bind group name:" + name);
    entries.push_back({binding, *resource});
  }
  return entries;
}

gpu::BindGroup common_bind_group(const gpu::Device& device, const CommonResources& resources,
                                 const BindingNames& bindings, const gpu::BindGroupLayout& layout) {
  return gpu::create_bind_group(device, {}, layout, common_bind_entries(resources, bindings));
}

}  // namespace app::render
