// app/render/wgsl_reflection.hpp
// Bind group layouts read from a shader's WGSL source: the resource variables of one bind group
// become layout entries, and their names map to binding numbers so that callers bind resources
// by the names the shader declares. Plain functions without state, main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/render/gpu.hpp"

namespace app::render::wgsl_reflection {

// One bind group of a shader.
struct BindGroupReflection {
  std::vector<gpu::LayoutEntry> entries;                 // in declaration order
  std::unordered_map<std::string, std::uint32_t> names;  // variable name → binding number
};

// Reads the variables of bind group `group` from `source` (includes already expanded).
// Visibility is the compute stage alone when `is_compute`, else vertex, fragment and compute
// (without vertex for writable storage, which the vertex stage may not have).
// Errors: the parse error's report (with line and column), or one of "Invalid type for
// variable ", "Invalid address space for variable ", "Unsupported format for ",
// "Bool sample type not supported! variable: " followed by "name, binding G,B" (and
// ":Format" for the format error). An invalid type first prints its name and structure to
// standard output. The first error ends the walk.
std::expected<BindGroupReflection, std::string> bind_group_layout_from_source(std::string_view source, bool is_compute,
                                                                              std::uint32_t group);

// The texture format of a storage texture's texel format, for the eight formats that storage
// bindings may use; Undefined for the others.
WGPUTextureFormat storage_format(std::string_view texel_format);

}  // namespace app::render::wgsl_reflection
