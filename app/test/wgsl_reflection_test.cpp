/*
 * Tests bind_group_layout_from_source, which parses WGSL source and returns, for one requested
 * group, layout entries and a map from variable name to binding number, or an error string. Each
 * entry carries a binding number, a stage visibility and a kind variant: uniform buffer, storage
 * buffer, texture, storage texture or sampler. The tests cover how address space and type pick the
 * kind, the allowed storage texture formats, and exact error texts, including what gets printed to
 * stdout for invalid types. They also check group filtering and declaration order, parse-error
 * locations, wgsl::format_error's caret report, and duplicate names.
 */
#include "app/render/wgsl_reflection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/render/wgsl_parser.hpp"

namespace {

namespace gpu = app::render::gpu;
using app::render::wgsl_reflection::bind_group_layout_from_source;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The visibility expected for a read-only binding reflected with is_compute false: all three
// stages, compute included.
constexpr WGPUShaderStage kRender = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment | WGPUShaderStage_Compute;

gpu::LayoutEntry only_entry(std::string_view declaration, bool is_compute = true) {
  // Every declaration is placed at group 0, binding 3, followed by an empty entry function.
  const std::string source = "@group(0) @binding(3) " + std::string(declaration) + "\nfn main() {}\n";
  auto reflected = bind_group_layout_from_source(source, is_compute, 0);
  EXPECT_TRUE(reflected.has_value()) << declaration << "\n" << (reflected ? "" : reflected.error());
  // A failed or multi-entry result returns a default entry, so the caller's kind check fails
  // instead of indexing past the end.
  if (!reflected || reflected->entries.size() != 1) return {};
  EXPECT_EQ(reflected->entries[0].binding, 3u);
  return reflected->entries[0];
}

TEST(WgslReflection, BindingKindsFollowAddressSpaceAndType) {
  using Kind = decltype(gpu::LayoutEntry::kind);
  struct Case {
    std::string_view declaration;
    Kind kind;
  };
  // Non-multisampled float 2D; also the expected result for the alias case at the end.
  const gpu::TextureBinding float_2d{WGPUTextureSampleType_Float, WGPUTextureViewDimension_2D, false};
  // Each case is one declaration paired with the variant it must produce. A storage buffer without
  // an access mode is read-only, as is `read`. Storage accepts runtime and fixed arrays, vectors,
  // scalars and an alias of an array. Multisampled float textures become UnfilterableFloat, depth
  // textures use the Depth sample type, and `write` maps to WriteOnly.
  const Case cases[] = {
      {"var<uniform> u: Params;", gpu::UniformBufferBinding{}},
      {"var<uniform> u: array<vec4<f32>, 4>;", gpu::UniformBufferBinding{}},
      {"var<storage> a: array<f32>;", gpu::StorageBufferBinding{true}},
      {"var<storage, read> a: array<f32>;", gpu::StorageBufferBinding{true}},
      {"var<storage, read_write> a: array<f32>;", gpu::StorageBufferBinding{false}},
      {"var<storage, read_write> a: array<Params, 16>;", gpu::StorageBufferBinding{false}},
      {"var<storage> a: vec4f;", gpu::StorageBufferBinding{true}},
      {"var<storage> a: u32;", gpu::StorageBufferBinding{true}},
      {"var<storage, read_write> a: Floats;", gpu::StorageBufferBinding{false}},
      {"var t: texture_2d<f32>;", float_2d},
      {"var t: texture_2d<u32>;", gpu::TextureBinding{WGPUTextureSampleType_Uint, WGPUTextureViewDimension_2D}},
      {"var t: texture_3d<i32>;", gpu::TextureBinding{WGPUTextureSampleType_Sint, WGPUTextureViewDimension_3D}},
      {"var t: texture_1d<f32>;", gpu::TextureBinding{WGPUTextureSampleType_Float, WGPUTextureViewDimension_1D}},
      {"var t: texture_2d_array<f32>;",
       gpu::TextureBinding{WGPUTextureSampleType_Float, WGPUTextureViewDimension_2DArray}},
      {"var t: texture_cube<f32>;", gpu::TextureBinding{WGPUTextureSampleType_Float, WGPUTextureViewDimension_Cube}},
      {"var t: texture_cube_array<f32>;",
       gpu::TextureBinding{WGPUTextureSampleType_Float, WGPUTextureViewDimension_CubeArray}},
      {"var t: texture_multisampled_2d<f32>;",
       gpu::TextureBinding{WGPUTextureSampleType_UnfilterableFloat, WGPUTextureViewDimension_2D, true}},
      {"var t: texture_depth_2d;", gpu::TextureBinding{WGPUTextureSampleType_Depth, WGPUTextureViewDimension_2D}},
      {"var t: texture_depth_2d_array;",
       gpu::TextureBinding{WGPUTextureSampleType_Depth, WGPUTextureViewDimension_2DArray}},
      {"var t: texture_depth_cube;", gpu::TextureBinding{WGPUTextureSampleType_Depth, WGPUTextureViewDimension_Cube}},
      {"var t: texture_storage_3d<rgba8unorm, read_write>;",
       gpu::StorageTextureBinding{WGPUStorageTextureAccess_ReadWrite, WGPUTextureFormat_RGBA8Unorm,
                                  WGPUTextureViewDimension_3D}},
      {"var t: texture_storage_2d<r32float, write>;",
       gpu::StorageTextureBinding{WGPUStorageTextureAccess_WriteOnly, WGPUTextureFormat_R32Float,
                                  WGPUTextureViewDimension_2D}},
      {"var t: texture_storage_2d_array<rgba16float, read>;",
       gpu::StorageTextureBinding{WGPUStorageTextureAccess_ReadOnly, WGPUTextureFormat_RGBA16Float,
                                  WGPUTextureViewDimension_2DArray}},
      {"var s: sampler;", gpu::SamplerBinding{WGPUSamplerBindingType_Filtering}},
      {"var s: sampler_comparison;", gpu::SamplerBinding{WGPUSamplerBindingType_Comparison}},
      {"var t: Tex;", float_2d},  // through an alias
  };
  // Supplies the struct and the aliases the cases name. There is no entry function here, so
  // reflection must succeed without one.
  const std::string prelude =
      "struct Params { a: vec4<f32>, b: mat4x4<f32>, }\nalias Floats = array<f32>;\nalias Tex = texture_2d<f32>;\n";
  for (const Case& c : cases) {
    const std::string source = prelude + "@group(0) @binding(3) " + std::string(c.declaration) + "\n";
    auto reflected = bind_group_layout_from_source(source, true, 0);
    ASSERT_TRUE(reflected.has_value()) << c.declaration << "\n" << reflected.error();
    ASSERT_EQ(reflected->entries.size(), 1u) << c.declaration;
    const gpu::LayoutEntry& e = reflected->entries[0];
    EXPECT_EQ(e.binding, 3u);
    // is_compute = true limits every entry to the compute stage, writable storage included.
    EXPECT_EQ(e.visibility, WGPUShaderStage_Compute);
    // The variant indices are compared first, so the std::get calls below cannot throw on a
    // mismatched alternative. Uniform buffers have no fields to compare.
    ASSERT_EQ(e.kind.index(), c.kind.index()) << c.declaration;
    if (const auto* t = std::get_if<gpu::TextureBinding>(&e.kind)) {
      const auto& want = std::get<gpu::TextureBinding>(c.kind);
      EXPECT_EQ(t->sample_type, want.sample_type) << c.declaration;
      EXPECT_EQ(t->dimension, want.dimension) << c.declaration;
      EXPECT_EQ(t->multisampled, want.multisampled) << c.declaration;
    } else if (const auto* b = std::get_if<gpu::StorageBufferBinding>(&e.kind)) {
      EXPECT_EQ(b->read_only, std::get<gpu::StorageBufferBinding>(c.kind).read_only) << c.declaration;
    } else if (const auto* st = std::get_if<gpu::StorageTextureBinding>(&e.kind)) {
      const auto& want = std::get<gpu::StorageTextureBinding>(c.kind);
      EXPECT_EQ(st->access, want.access) << c.declaration;
      EXPECT_EQ(st->format, want.format) << c.declaration;
      EXPECT_EQ(st->dimension, want.dimension) << c.declaration;
    } else if (const auto* s = std::get_if<gpu::SamplerBinding>(&e.kind)) {
      EXPECT_EQ(s->type, std::get<gpu::SamplerBinding>(c.kind).type) << c.declaration;
    }
  }
}

TEST(WgslReflection, StorageTextureFormatsOutsideTheEightAreRefused) {
  // Exactly these eight texel formats are accepted for storage textures.
  const std::string_view accepted[] = {"r8unorm",    "r8uint",    "r16float",    "r32float",
                                       "rgba8unorm", "rgba8uint", "rgba16float", "rgba32float"};
  for (std::string_view format : accepted) {
    const std::string decl = "var t: texture_storage_2d<" + std::string(format) + ", write>;";
    EXPECT_TRUE(std::holds_alternative<gpu::StorageTextureBinding>(only_entry(decl).kind)) << format;
  }
  // Each refused format is paired with the spelling the error text must use for it.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"rg32float", "Rg32Float"},   {"r32uint", "R32Uint"},       {"r32sint", "R32Sint"},
      {"rgba8snorm", "Rgba8Snorm"}, {"rgba8sint", "Rgba8Sint"},   {"bgra8unorm", "Bgra8Unorm"},
      {"rgba16uint", "Rgba16Uint"}, {"rgba32uint", "Rgba32Uint"}, {"rg16float", "Rg16Float"},
  };
  for (const auto& [format, name] : refused) {
    const std::string source = "@group(2) @binding(7) var img: texture_storage_2d<" + std::string(format) + ", write>;";
    auto reflected = bind_group_layout_from_source(source, true, 2);
    ASSERT_FALSE(reflected.has_value()) << format;
    // Format: the variable, then group,binding, then a colon directly followed by the format's
    // name.
    EXPECT_EQ(reflected.error(), "Unsupported format for img, binding 2,7:" + std::string(name));
  }
}

TEST(WgslReflection, ErrorTextsNameTheVariableGroupAndBinding) {
  struct Case {
    std::string_view declaration;
    std::string_view error;
  };
  // A bare struct in storage is refused even though arrays of structs pass above. Atomics,
  // matrices, handle-less f32 and texture_external count as invalid types. The private, workgroup
  // and push_constant address spaces get their own message, and a bool texel type gets a third.
  const Case cases[] = {
      {"var<storage, read_write> p: Particle;", "Invalid type for variable p, binding 1,12"},
      {"var<storage> p: atomic<u32>;", "Invalid type for variable p, binding 1,12"},
      {"var<storage> p: mat4x4<f32>;", "Invalid type for variable p, binding 1,12"},
      {"var p: f32;", "Invalid type for variable p, binding 1,12"},
      {"var p: texture_external;", "Invalid type for variable p, binding 1,12"},
      {"var<private> p: f32;", "Invalid address space for variable p, binding 1,12"},
      {"var<workgroup> p: array<f32, 64>;", "Invalid address space for variable p, binding 1,12"},
      {"var<push_constant> p: f32;", "Invalid address space for variable p, binding 1,12"},
      {"var p: texture_2d<bool>;", "Bool sample type not supported! variable: p, binding 1,12"},
  };
  for (const Case& c : cases) {
    const std::string source =
        "struct Particle { pos: vec3<f32>, life: f32 }\n@group(1) @binding(12) " + std::string(c.declaration) + "\n";
    ::testing::internal::CaptureStdout();
    auto reflected = bind_group_layout_from_source(source, false, 1);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(reflected.has_value()) << c.declaration;
    EXPECT_EQ(reflected.error(), c.error);
    // An invalid type prints its name and its structure first.
    const bool invalid_type = c.error.starts_with("Invalid type");
    // Two newlines for invalid types and none for the other errors.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), invalid_type ? 2 : 0) << printed;
  }
}

TEST(WgslReflection, InvalidStructureTypeIsPrintedByNameAndMembers) {
  ::testing::internal::CaptureStdout();
  // The exact printout shows the type's name in Some("…") and its members, each as name: type.
  auto reflected = bind_group_layout_from_source(
      "struct Particle { pos: vec3<f32>, life: f32 }\n@group(0) @binding(0) var<storage> p: Particle;", true, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Some(\"Particle\")\nStruct { members: [pos: vec3<f32>, life: f32] }\n");
  EXPECT_FALSE(reflected.has_value());
}

TEST(WgslReflection, OnlyTheRequestedGroupInDeclarationOrder) {
  // Mixes in declarations that carry no binding (enable, const, override, workgroup and private
  // variables), attributes split across lines, a nested block comment and a line comment. None of
  // these may yield an entry.
  constexpr std::string_view kSource = R"(
enable f16;
const N: u32 = 4u;
override scale: f32 = 1.0;
@group(0) @binding(0) var<uniform> camera: vec4<f32>;
@group(1) @binding(2) var tex: texture_2d<f32>;
@group(1) @binding(0) var samp: sampler;
var<workgroup> shared_data: array<f32, N>;
var<private> seed: u32 = 7u;
@group(1)
@binding(1)
var<storage, read_write> out_data: array<vec4<f32>>;
/* a /* nested */ comment @group(1) @binding(9) var nope: sampler; */
// @group(1) @binding(8) var nope2: sampler;
@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let c = textureSampleLevel(tex, samp, vec2<f32>(0.0), 0.0);
  if (id.x < N) { out_data[id.x] = c * camera; }
}
)";
  auto group1 = bind_group_layout_from_source(kSource, false, 1);
  ASSERT_TRUE(group1.has_value()) << group1.error();
  // Entries keep source order (2, 0, 1) rather than being sorted by binding number.
  ASSERT_EQ(group1->entries.size(), 3u);
  EXPECT_EQ(group1->entries[0].binding, 2u);
  EXPECT_EQ(group1->entries[1].binding, 0u);
  EXPECT_EQ(group1->entries[2].binding, 1u);
  // A texture is visible to every stage when is_compute is false.
  EXPECT_EQ(group1->entries[0].visibility, kRender);
  // Writable storage may not be visible to the vertex stage.
  EXPECT_EQ(group1->entries[2].visibility, WGPUShaderStage_Fragment | WGPUShaderStage_Compute);
  EXPECT_THAT(group1->names, UnorderedElementsAre(Pair("tex", 2u), Pair("samp", 0u), Pair("out_data", 1u)));

  auto group0 = bind_group_layout_from_source(kSource, false, 0);
  ASSERT_TRUE(group0.has_value());
  EXPECT_THAT(group0->names, UnorderedElementsAre(Pair("camera", 0u)));
  ASSERT_EQ(group0->entries.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<gpu::UniformBufferBinding>(group0->entries[0].kind));

  // A group with no bindings is a success with empty entries and names, not an error.
  auto group3 = bind_group_layout_from_source(kSource, false, 3);
  ASSERT_TRUE(group3.has_value());
  EXPECT_TRUE(group3->entries.empty());
  EXPECT_TRUE(group3->names.empty());
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(WgslReflection, ParseErrorsReportLineAndColumn) {
  struct Case {
    std::string source;
    std::string_view message;
    std::string_view place;
  };
  // Places are "wgsl:line:column", both counted from 1. The `{` of "fn main() {" is column 11, and
  // a leading tab counts as one column, so `#` is column 2. The alias loop and the 40-deep nesting
  // are checked only for their message and file prefix.
  const Case cases[] = {
      {"@group(0) @binding(0) var<uniform> u: f32\nfn main() {}", "expected `;`, found `fn`", "wgsl:2:1"},
      {"fn main() {\n  let a = 1;\n", "unclosed `{`", "wgsl:1:11"},
      {"@group(0) @binding(0) var t: texture_9d<f32>;", "unknown type `texture_9d`", "wgsl:1:30"},
      {"@group(0) @binding(0) var<uniforms> u: f32;", "unknown address space `uniforms`", "wgsl:1:27"},
      {"@group(0) @binding(x) var<uniform> u: f32;", "expected an integer literal, found `x`", "wgsl:1:20"},
      {"\t#include \"x.wgsl\"\n", "invalid character `#`", "wgsl:1:2"},
      {"/* unclosed", "unclosed block comment", "wgsl:1:1"},
      {"// é\n  é = 1;", "expected a global declaration, found `é`", "wgsl:2:3"},
      {"@group(0) @binding(0) var t: texture_storage_2d<rgb9e5ufloat, write>;", "unknown texel format `rgb9e5ufloat`",
       "wgsl:1:49"},
      {"@group(0) @binding(0) var t: vec3<f32, f32>;", "`vec3` takes 1 template argument, found 2", "wgsl:1:30"},
      {"alias A = B;\nalias B = A;\n@group(0) @binding(0) var t: A;", "loop", "wgsl:"},
      {"alias A = " + repeated("array<", 40) + "f32" + repeated(">", 40) + ";", "nested too deeply", "wgsl:1:"},
  };
  for (const Case& c : cases) {
    auto reflected = bind_group_layout_from_source(c.source, true, 0);
    ASSERT_FALSE(reflected.has_value()) << c.source;
    EXPECT_THAT(reflected.error(), HasSubstr(c.message)) << c.source;
    EXPECT_THAT(reflected.error(), HasSubstr(c.place)) << reflected.error();
  }
}

TEST(WgslReflection, ParseErrorReportShowsTheLineWithACaret) {
  const app::render::wgsl::ParseError error{"expected `;`, found `fn`", 16};
  // The caret line copies the source line's tab, so the caret stays under the token whatever the
  // tab width.
  EXPECT_EQ(app::render::wgsl::format_error("var<private> a\n\tfn main() {}\n", error),
            "error: expected `;`, found `fn`\n"
            " --> wgsl:2:2\n"
            "  |\n"
            "2 | \tfn main() {}\n"
            "  | \t^\n");
}

TEST(WgslReflection, LaterVariableOfTheSameNameReplacesItsNumber) {
  auto reflected = bind_group_layout_from_source(
      "@group(0) @binding(0) var s: sampler;\n@group(0) @binding(4) var s: sampler;", true, 0);
  ASSERT_TRUE(reflected.has_value());
  // Both entries are kept, but the name map holds only the later binding, 4.
  EXPECT_EQ(reflected->entries.size(), 2u);
  EXPECT_THAT(reflected->names, UnorderedElementsAre(Pair("s", 4u)));
}

}  // namespace
