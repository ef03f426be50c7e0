// app/render/common_bind_group.hpp
// The common bind group of filter shaders: a shader gives the bindings of its common group
// names from a fixed table ("scene", "shadow", "t_shadow", "s_shadow", "pass_vars"), each naming
// one of the renderer's shared resources, and gets a bind group over exactly those. Main
// thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/render/gpu.hpp"
#include "app/render/gpu_shader.hpp"

namespace app::render {

// The renderer's resources that a common group can name. Not owned.
struct CommonResources {
  const gpu::Buffer& scene;            // "scene": the scene settings buffer
  const gpu::Buffer& shadow;           // "shadow": the shadow cascade block
  const gpu::TextureView& shadow_map;  // "t_shadow": all four cascade layers
  const gpu::Sampler& shadow_sampler;  // "s_shadow": the comparison sampler
  const gpu::Buffer& pass_vars;        // "pass_vars": the pass uniforms (camera buffer)
};

using BindingNames = std::unordered_map<std::string, std::uint32_t>;

// The resource that a common group name stands for, or nothing for a name outside the table.
std::optional<decltype(gpu::BindGroupEntry::resource)> common_resource(const CommonResources& resources,
                                                                       std::string_view name);

// One entry per name of `bindings`, at its binding number, in the map's order. A name outside
// the table is fatal: "Unknown common bind group name:NAME".
std::vector<gpu::BindGroupEntry> common_bind_entries(const CommonResources& resources, const BindingNames& bindings);

// The unlabelled bind group over `layout` with those entries; without names, one with no entries.
gpu::BindGroup common_bind_group(const gpu::Device& device, const CommonResources& resources,
                                 const BindingNames& bindings, const gpu::BindGroupLayout& layout);

}  // namespace app::render
