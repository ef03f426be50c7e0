/*
 * Builds one bind group's layout from WGSL source. The source is parsed once; each module-scope
 * variable that has both a group and a binding and sits in the requested group goes through
 * entry_for, which resolves its type through aliases and turns it into a layout entry. Each
 * accepted variable adds its entry, in declaration order, and maps its name to its binding number.
 * The first refused variable ends the walk with its error, so no partial layout is returned.
 */
#include "app/render/wgsl_reflection.hpp"

#include <array>
#include <cstdio>
#include <utility>

#include "app/render/wgsl_parser.hpp"

namespace app::render::wgsl_reflection {
namespace {

using wgsl::Access;
using wgsl::AddressSpace;
using wgsl::TypeKind;

// Render shaders see every binding from all three stages; only writable storage later narrows
// this.
constexpr WGPUShaderStage kRenderStages = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment | WGPUShaderStage_Compute;

// Arrayed matters only for 2D and cube views, so an arrayed 1D or 3D texture maps to the plain
// dimension.
WGPUTextureViewDimension view_dimension(const wgsl::Type& t) {
  switch (t.dim) {
    case wgsl::Dim::D1: return WGPUTextureViewDimension_1D;
    case wgsl::Dim::D2: return t.arrayed ? WGPUTextureViewDimension_2DArray : WGPUTextureViewDimension_2D;
    case wgsl::Dim::D3: return WGPUTextureViewDimension_3D;
    case wgsl::Dim::Cube: return t.arrayed ? WGPUTextureViewDimension_CubeArray : WGPUTextureViewDimension_Cube;
  }
  return WGPUTextureViewDimension_2D;
}

// "name, binding G,B": the tail of every error about a variable.
std::string where(const wgsl::GlobalVar& v) {
  // Dereferences group and binding without a check; the only callers reach it through variables
  // already filtered on both being set.
  return std::string(v.name) + ", binding " + std::to_string(*v.group) + "," + std::to_string(*v.binding);
}

// A variable with no written type has nothing to print, so the placeholder pair "None" and
// "Unknown" stands in for the name and structure.
std::unexpected<std::string> invalid_type(const wgsl::GlobalVar& v, const wgsl::Type* type) {
  if (type) {
    const std::string name = wgsl::debug_name(*type);
    const std::string structure = wgsl::debug_structure(*type);
    std::printf("%s\n%s\n", name.c_str(), structure.c_str());
  } else {
    std::printf("None\nUnknown\n");
  }
  return std::unexpected("Invalid type for variable " + where(v));
}

// The binding type of one variable, or the error that refuses it.
std::expected<gpu::LayoutEntry, std::string> entry_for(const wgsl::Module& module, const wgsl::GlobalVar& v,
                                                       std::string_view source, bool is_compute) {
  gpu::LayoutEntry entry;
  entry.binding = *v.binding;
  entry.visibility = is_compute ? WGPUShaderStage_Compute : kRenderStages;
  // Has no effect for compute shaders, whose visibility is already compute alone.
  const auto drop_vertex = [&] {
    if (!is_compute) entry.visibility = WGPUShaderStage_Fragment | WGPUShaderStage_Compute;
  };
  // Returns before the type is resolved, so a uniform's type, even an unknown name, is never
  // checked here.
  if (v.space == AddressSpace::Uniform) {
    entry.kind = gpu::UniformBufferBinding{};
    return entry;
  }
  // Function, private, workgroup and push-constant variables are refused.
  if (v.space != AddressSpace::Storage && v.space != AddressSpace::Handle)
    return std::unexpected("Invalid address space for variable " + where(v));
  if (!v.type) return invalid_type(v, nullptr);
  auto resolved = wgsl::resolve(module, *v.type);
  if (!resolved) return std::unexpected(wgsl::format_error(source, resolved.error()));
  const wgsl::Type& t = *resolved;

  if (v.space == AddressSpace::Storage) {
    // Any other kind, a structure included, is refused as an invalid type.
    if (t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector && t.kind != TypeKind::Array)
      return invalid_type(v, &t);
    // A missing access mode counts as read. For example, `var<storage, read_write>` in a render
    // shader gives a writable buffer visible to fragment and compute only.
    const bool read_only = v.access.value_or(Access::Read) == Access::Read;
    if (!read_only) drop_vertex();
    entry.kind = gpu::StorageBufferBinding{read_only};
    return entry;
  }
  switch (t.kind) {
    case TypeKind::SampledTexture: {
      gpu::TextureBinding texture{WGPUTextureSampleType_Float, view_dimension(t), false};
      switch (t.scalar) {
        case wgsl::Scalar::I32: texture.sample_type = WGPUTextureSampleType_Sint; break;
        case wgsl::Scalar::U32: texture.sample_type = WGPUTextureSampleType_Uint; break;
        case wgsl::Scalar::F32:
        case wgsl::Scalar::F16: texture.sample_type = WGPUTextureSampleType_Float; break;
        case wgsl::Scalar::Bool: return std::unexpected("Bool sample type not supported! variable: " + where(v));
      }
      // For example, a multisampled f32 texture becomes unfilterable float, while a multisampled
      // i32 one stays Sint.
      if (t.multisampled) {
        // A multisampled binding must say so, and float multisampled textures cannot be filtered.
        texture.multisampled = true;
        if (texture.sample_type == WGPUTextureSampleType_Float)
          texture.sample_type = WGPUTextureSampleType_UnfilterableFloat;
      }
      entry.kind = texture;
      return entry;
    }
    case TypeKind::DepthTexture:
      entry.kind = gpu::TextureBinding{WGPUTextureSampleType_Depth, view_dimension(t), t.multisampled};
      return entry;
    case TypeKind::StorageTexture: {
      // Only eight formats are mapped. For example, rg32float fails with "Unsupported format for
      // name, binding G,B:Rg32Float".
      const WGPUTextureFormat format = storage_format(t.format);
      if (format == WGPUTextureFormat_Undefined)
        return std::unexpected("Unsupported format for " + where(v) + ":" + wgsl::format_name(t.format));
      const WGPUStorageTextureAccess access = t.access == Access::Read    ? WGPUStorageTextureAccess_ReadOnly
                                              : t.access == Access::Write ? WGPUStorageTextureAccess_WriteOnly
                                                                          : WGPUStorageTextureAccess_ReadWrite;
      if (access != WGPUStorageTextureAccess_ReadOnly) drop_vertex();
      entry.kind = gpu::StorageTextureBinding{access, format, view_dimension(t)};
      return entry;
    }
    case TypeKind::Sampler:
      // A sampler is either comparison or filtering; the non-filtering type is never produced.
      entry.kind =
          gpu::SamplerBinding{t.comparison ? WGPUSamplerBindingType_Comparison : WGPUSamplerBindingType_Filtering};
      return entry;
    // Scalars, vectors, arrays, structures and the remaining texture kinds in the handle space
    // land here.
    default: return invalid_type(v, &t);
  }
}

}  // namespace

WGPUTextureFormat storage_format(std::string_view texel_format) {
  static constexpr std::array<std::pair<std::string_view, WGPUTextureFormat>, 8> kFormats = {{
      {"r8unorm", WGPUTextureFormat_R8Unorm},
      {"r8uint", WGPUTextureFormat_R8Uint},
      {"r16float", WGPUTextureFormat_R16Float},
      {"r32float", WGPUTextureFormat_R32Float},
      {"rgba8unorm", WGPUTextureFormat_RGBA8Unorm},
      {"rgba8uint", WGPUTextureFormat_RGBA8Uint},
      {"rgba16float", WGPUTextureFormat_RGBA16Float},
      {"rgba32float", WGPUTextureFormat_RGBA32Float},
  }};
  // A linear, case-sensitive exact match over the table; the first equal name wins.
  for (const auto& [name, format] : kFormats)
    if (name == texel_format) return format;
  return WGPUTextureFormat_Undefined;
}

std::expected<BindGroupReflection, std::string> bind_group_layout_from_source(std::string_view source, bool is_compute,
                                                                              std::uint32_t group) {
  auto module = wgsl::parse(source);
  // The whole module is parsed, so a syntax error outside the requested group still fails the
  // call.
  if (!module) return std::unexpected(wgsl::format_error(source, module.error()));
  BindGroupReflection out;
  for (const wgsl::GlobalVar& v : module->vars) {
    if (!v.group || !v.binding || *v.group != group) continue;
    auto entry = entry_for(*module, v, source, is_compute);
    if (!entry) return std::unexpected(std::move(entry.error()));
    out.entries.push_back(std::move(*entry));
    // When two variables share a name, the later binding replaces the earlier in the map, while
    // both entries stay in the list.
    out.names.insert_or_assign(std::string(v.name), *v.binding);
  }
  return out;
}

}  // namespace app::render::wgsl_reflection
