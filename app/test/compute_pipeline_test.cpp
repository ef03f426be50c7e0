/*
 * Runs ComputePipeline on a real GPU through the ShaderTest fixture. Shaders are registered by
 * name, built with create, and dispatched with named resources. The data buffer is then read back
 * to see which elements a dispatch changed. The data buffer starts as 0, 1, 2, ..., and the add
 * shader adds params.add to each element, so an element equal to its index plus 1000·k was raised
 * k times. Further tests cover recreate after a shader change, binding-name reflection for every
 * binding kind, and bind_entries with its inline and heap storage.
 */
#include "app/render/compute_pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include "app/test/shader_fixture.hpp"

namespace {

namespace gpu = app::render::gpu;
using app::render::compute_pipeline::ComputePipeline;
using app::render::compute_pipeline::ComputeSettings;
using app::render::compute_pipeline::NamedResource;
using app::render::compute_pipeline::BindResource;
using ::testing::HasSubstr;

// Adds `params.add` to every element of `data`, one invocation each.
constexpr std::string_view kAddShader = R"(
#include "params.wgsl"
@group(0) @binding(1) var<storage, read_write> data: array<u32>;
@group(0) @binding(0) var<uniform> params: Params;
@compute @workgroup_size(128)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x < arrayLength(&data)) { data[id.x] = data[id.x] + params.add; }
}
)";
// Four u32 fields make the uniform 16 bytes, matching the params buffer size and the four values
// written into it.
constexpr std::string_view kParams = "struct Params { add: u32, pad0: u32, pad1: u32, pad2: u32 }";

// The two buffers are made by member initializers when the fixture is constructed, before SetUp
// registers the shaders and fills them.
class ComputePipelineTest : public app::test::ShaderTest {
 protected:
  void SetUp() override {
    ShaderTest::SetUp();
    // params.wgsl must be registered before any pipeline is built from add, whose first line
    // includes it.
    include("params.wgsl", kParams);
    shader("add", kAddShader);
    // params.add starts at 1000; the three zeros fill the padding fields.
    const std::uint32_t params[4] = {1000, 0, 0, 0};
    gpu::write_buffer(gpu().queue, params_, 0, std::as_bytes(std::span(params)));
    reset_data();
  }

  // The data buffer holds 0, 1, 2, ...
  void reset_data() {
    std::vector<std::uint32_t> zeros(kCount);
    std::iota(zeros.begin(), zeros.end(), 0u);
    gpu::write_buffer(gpu().queue, data_, 0, std::as_bytes(std::span(zeros)));
  }

  ComputePipeline add_pipeline() {
    // The workgroup size 128 matches the shader's @workgroup_size. false is the setting used when
    // the shader's own bindings sit in group 0; the camera test below passes true.
    auto made = ComputePipeline::create(context(), "add", builder(), ComputeSettings{{128, 1, 1}, false});
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return std::move(*made);
  }

  // The data buffer as numbers.
  std::vector<std::uint32_t> data() {
    // kCount * 4 bytes, one u32 per element.
    const auto bytes = gpu::read_buffer(gpu(), data_, 0, kCount * 4);
    std::vector<std::uint32_t> out(kCount);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }

  // How many leading elements were raised by 1000 times `times`; the rest must be untouched.
  std::size_t raised(std::uint32_t times = 1) {
    const std::vector<std::uint32_t> values = data();
    std::size_t n = 0;
    while (n < values.size() && values[n] == n + 1000 * times) ++n;
    for (std::size_t i = n; i < values.size(); ++i) EXPECT_EQ(values[i], i) << i;
    return n;
  }

  static constexpr std::uint32_t kCount = 300;
  gpu::Buffer params_ =
      gpu::create_buffer(gpu().device, {"params", 16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst});
  gpu::Buffer data_ = gpu::create_buffer(
      gpu().device, {"data", kCount * 4, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst});
};

TEST_F(ComputePipelineTest, DispatchBindsByNameAndDropsTheRemainderOfTheCount) {
  const ComputePipeline pipeline = add_pipeline();
  EXPECT_TRUE(logged("Loading CS: add"));
  // Reflection reports each variable under its own name with its binding number, independent of
  // declaration order.
  EXPECT_THAT(pipeline.binding_names(),
              ::testing::UnorderedElementsAre(::testing::Pair("data", 1u), ::testing::Pair("params", 0u)));
  // Both buffer kinds bind alike; the shader decides uniform or storage.
  const NamedResource resources[] = {{"data", BindResource::buffer(data_)},
                                     {"params", BindResource::uniform_buffer(params_)}};
  struct Case {
    std::uint32_t invocations;
    std::size_t raised;
  };
  // 100 invocations are less than one workgroup: nothing runs. 200 run one workgroup of 128.
  for (const Case& c : {Case{100, 0}, Case{200, 128}}) {
    reset_data();
    // The resources are listed data first though data is binding 1, so matching is by name;
    // nullptr means no camera group.
    pipeline.dispatch(gpu(), nullptr, resources, c.invocations, 1, 1);
    // raised() also requires elements past 128 to be untouched, so running an extra partial
    // workgroup for the remainder would fail.
    EXPECT_EQ(raised(), c.raised) << c.invocations;
  }
}

TEST_F(ComputePipelineTest, ConsecutiveDispatchesRunInCallOrderAfterQueueWrites) {
  const ComputePipeline pipeline = add_pipeline();
  const NamedResource resources[] = {{"params", BindResource::buffer(params_)},
                                     {"data", BindResource::buffer(data_)}};
  // 384 invocations make three workgroups of 128, covering all 300 elements.
  pipeline.dispatch(gpu(), nullptr, resources, 384, 1, 1);
  const std::uint32_t doubled[4] = {2000, 0, 0, 0};
  // The queue write falls between the two dispatches, so the first adds 1000 and the second 2000,
  // and every element ends at index + 3000, which raised(3) checks.
  gpu::write_buffer(gpu().queue, params_, 0, std::as_bytes(std::span(doubled)));
  pipeline.dispatch(gpu(), nullptr, resources, 384, 1, 1);
  EXPECT_EQ(raised(3), kCount);
}

// Dispatches keep bind groups of recent resource sets: each dispatch must still write the
// buffers it names, whether it switches between more sets than are kept or names a variable
// whose buffer has been replaced since.
TEST_F(ComputePipelineTest, EachDispatchWritesTheBuffersItNamesNow) {
  const ComputePipeline pipeline = add_pipeline();
  const auto usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
  std::array<gpu::Buffer, 9> others;  // more sets than the pipeline keeps groups of
  for (gpu::Buffer& b : others) b = gpu::create_buffer(gpu().device, {"other", kCount * 4, usage});
  auto dispatch_into = [&](const gpu::Buffer& target) {
    const NamedResource resources[] = {{"params", BindResource::uniform_buffer(params_)},
                                       {"data", BindResource::buffer(target)}};
    pipeline.dispatch(gpu(), nullptr, resources, 384, 1, 1);
  };
  // The other buffers start zeroed, so two dispatches of 1000 each leave 2000 per element and a
  // sum of 2000 · 300.
  auto sum = [&](const gpu::Buffer& b) {
    const auto bytes = gpu::read_buffer(gpu(), b, 0, kCount * 4);
    std::vector<std::uint32_t> values(kCount);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return std::accumulate(values.begin(), values.end(), std::uint64_t{0});
  };
  // data, then each other buffer twice in turn, then data again: data is raised twice.
  dispatch_into(data_);
  for (int round = 0; round < 2; ++round)
    for (const gpu::Buffer& b : others) dispatch_into(b);
  dispatch_into(data_);
  EXPECT_EQ(raised(2), kCount);
  for (const gpu::Buffer& b : others) EXPECT_EQ(sum(b), std::uint64_t{2000} * kCount);

  // The same variable holding a new buffer: the new one is written, not the released one.
  data_ = gpu::create_buffer(gpu().device, {"data", kCount * 4, usage});
  reset_data();
  dispatch_into(data_);
  EXPECT_EQ(raised(), kCount);
}

TEST_F(ComputePipelineTest, CameraGroupIsBoundAtZeroAndTheShadersOwnAtOne) {
  shader("add_camera", R"(
@group(0) @binding(0) var<uniform> camera: vec4<u32>;
@group(1) @binding(0) var<storage, read_write> data: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x < arrayLength(&data)) { data[id.x] = data[id.x] + camera.x; }
}
)");
  // true makes the pipeline take the caller's camera group at group 0 and bind its named resources
  // at group 1.
  auto pipeline = ComputePipeline::create(context(), "add_camera", builder(), ComputeSettings{{64, 1, 1}, true});
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error();
  const gpu::Buffer camera =
      gpu::create_buffer(gpu().device, {"camera", 16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst});
  const std::uint32_t value[4] = {1000, 0, 0, 0};
  gpu::write_buffer(gpu().queue, camera, 0, std::as_bytes(std::span(value)));
  // The one buffer fills both bindings of the fixture's camera_layout_, 0 and 1; the shader reads
  // only binding 0.
  const gpu::BindGroupEntry camera_entries[] = {{0, &camera}, {1, &camera}};
  const gpu::BindGroup camera_group = gpu::create_bind_group(gpu().device, "camera", camera_layout_, camera_entries);

  const NamedResource resources[] = {{"data", BindResource::buffer(data_)}};
  // 64 · 5 = 320 invocations in five workgroups cover all 300 elements; the shader's bounds check
  // skips the last 20.
  pipeline->dispatch(gpu(), &camera_group, resources, 64 * 5, 1, 1);
  EXPECT_EQ(raised(), kCount);
}

TEST_F(ComputePipelineTest, FailedRecreateKeepsTheOldPipelineAndItsNames) {
  ComputePipeline pipeline = add_pipeline();
  // The new source renames the variable and drops the semicolon after its declaration, so
  // compiling fails.
  shader("add", "@group(0) @binding(0) var<storage, read_write> renamed: array<u32>\nfn main() {}");
  pipeline.recreate(context(), builder());
  EXPECT_TRUE(logged("Recreating add"));
  EXPECT_TRUE(logged("Error recreating compute pipeline add:file data/shaders/add.wgsl: error: expected `;`, found `fn`"))
      << text();
  EXPECT_THAT(text(), HasSubstr("wgsl:2:1"));

  const NamedResource resources[] = {{"data", BindResource::buffer(data_)},
                                     {"params", BindResource::buffer(params_)}};
  // The kept pipeline still binds data and params by their old names and raises every element.
  pipeline.dispatch(gpu(), nullptr, resources, 384, 1, 1);
  EXPECT_EQ(raised(), kCount);
}

TEST_F(ComputePipelineTest, RecreateFailuresOfEveryKindAreLoggedNotFatal) {
  ComputePipeline pipeline = add_pipeline();
  struct Case {
    const char* what;
    std::string_view source;
    std::string_view logged;
  };
  // Each source fails at a different stage: include lookup, binding reflection, compilation,
  // entry-point lookup, and layout creation for a group the pipeline does not define.
  const Case cases[] = {
      {"missing include", "#include \"gone.wgsl\"\n", "no entry found for key \"gone.wgsl\""},
      {"unsupported binding",
       "@group(0) @binding(0) var<storage> p: atomic<u32>;\n@compute @workgroup_size(1) fn main() {}",
       "Invalid type for variable p, binding 0,0"},
      {"error the compiler finds", "@compute @workgroup_size(1) fn main() { let a: u32 = 1.5; }", "Error recreating"},
      {"no entry point main", "@compute @workgroup_size(1) fn other() {}", "Error recreating"},
      {"binding outside the layout",
       "@group(1) @binding(0) var<storage> d: array<u32>;\n"
       "@compute @workgroup_size(1) fn main() { _ = d[0]; }",
       "Error recreating"},
  };
  for (const Case& c : cases) {
    shader("add", c.source);
    ::testing::internal::CaptureStdout();
    pipeline.recreate(context(), builder());
    ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(text(), HasSubstr(c.logged)) << c.what;
    // The binding names stay the two from the original shader after every failure.
    EXPECT_THAT(pipeline.binding_names(), ::testing::SizeIs(2)) << c.what;
  }
  const std::vector<std::string> records = lines();
  // Five cases give exactly five [ERROR] records; the initial create succeeded and logged none.
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const std::string& l) { return l.find("[ERROR]") != std::string::npos; }),
            5);
}

TEST_F(ComputePipelineTest, SuccessfulRecreateTakesTheNewBindings) {
  ComputePipeline pipeline = add_pipeline();
  shader("add", R"(
@group(0) @binding(5) var<storage, read_write> values: array<u32>;
@compute @workgroup_size(128)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x < arrayLength(&values)) { values[id.x] = values[id.x] + 1000u; }
}
)");
  pipeline.recreate(context(), builder());
  // Binding numbers now come from the new shader, here 5, and the old names data and params are
  // gone.
  EXPECT_THAT(pipeline.binding_names(), ::testing::ElementsAre(::testing::Pair("values", 5u)));
  const NamedResource resources[] = {{"values", BindResource::buffer(data_)}};
  pipeline.dispatch(gpu(), nullptr, resources, 384, 1, 1);
  EXPECT_EQ(raised(), kCount);
}

// Each of the fifteen bindings, 0 to 14, has a different resource type and is used in main; create
// succeeds only if the layout built for each agrees with the compiled shader.
TEST_F(ComputePipelineTest, LayoutsOfEveryBindingKindAgreeWithTheCompiler) {
  shader("kinds", R"(
@group(0) @binding(0) var<uniform> u: vec4<f32>;
@group(0) @binding(1) var<storage> ro: array<f32>;
@group(0) @binding(2) var<storage, read_write> rw: array<f32>;
@group(0) @binding(3) var t2: texture_2d<f32>;
@group(0) @binding(4) var tu: texture_2d<u32>;
@group(0) @binding(5) var td: texture_depth_2d;
@group(0) @binding(6) var tm: texture_multisampled_2d<f32>;
@group(0) @binding(7) var s: sampler;
@group(0) @binding(8) var sc: sampler_comparison;
@group(0) @binding(9) var st: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(10) var s3: texture_storage_3d<r32float, read_write>;
@group(0) @binding(11) var tc: texture_cube<f32>;
@group(0) @binding(12) var ta: texture_2d_array<i32>;
@group(0) @binding(13) var t3: texture_3d<f32>;
@group(0) @binding(14) var tdm: texture_depth_multisampled_2d;
@compute @workgroup_size(1)
fn main() {
  var x = u.x + ro[0] + textureSampleLevel(t2, s, vec2<f32>(0.5), 0.0).x + f32(textureLoad(tu, vec2<i32>(0), 0).x);
  x = x + textureSampleCompareLevel(td, sc, vec2<f32>(0.5), 0.5) + textureLoad(tm, vec2<i32>(0), 0).x;
  x = x + textureLoad(s3, vec3<i32>(0)).x + textureSampleLevel(tc, s, vec3<f32>(1.0), 0.0).x;
  x = x + f32(textureLoad(ta, vec2<i32>(0), 0, 0).x) + textureSampleLevel(t3, s, vec3<f32>(0.5), 0.0).x;
  x = x + textureLoad(tdm, vec2<i32>(0), 0);
  textureStore(st, vec2<i32>(0), vec4<f32>(x));
  rw[0] = x;
}
)");
  auto pipeline = ComputePipeline::create(context(), "kinds", builder(), ComputeSettings{{1, 1, 1}, false});
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error();
  EXPECT_EQ(pipeline->binding_names().size(), 15u);
}

TEST(ComputePipelineDeathTest, ResourceNameTheShaderLacksIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::unordered_map<std::string, std::uint32_t> names = {{"data", 1}};
  const gpu::Buffer none;
  // light is missing from the names map, and bind_entries aborts with a message naming the
  // variable and the label shade instead of leaving the entry out.
  const NamedResource resources[] = {{"data", BindResource::buffer(none)}, {"light", BindResource::buffer(none)}};
  std::array<gpu::BindGroupEntry, 10> inline_entries;
  std::vector<gpu::BindGroupEntry> heap_entries;
  EXPECT_DEATH(app::render::compute_pipeline::bind_entries(names, "shade", resources, inline_entries, heap_entries),
               "No entry found for light in shade");
}

TEST(ComputePipelineBindEntries, MoreThanTenEntriesMoveToTheHeap) {
  std::unordered_map<std::string, std::uint32_t> names;
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 12; ++i) keys.push_back("r" + std::to_string(i));
  for (std::uint32_t i = 0; i < 12; ++i) names[keys[i]] = 20 + i;
  const gpu::Buffer none;
  std::vector<NamedResource> resources;
  for (const std::string& key : keys) resources.emplace_back(key, BindResource::buffer(none));
  std::array<gpu::BindGroupEntry, 10> inline_entries;
  std::vector<gpu::BindGroupEntry> heap_entries;
  // Three resources fit in the ten inline slots, so the returned span points into inline_entries;
  // r2 has binding 20 + 2 = 22.
  const auto few = app::render::compute_pipeline::bind_entries(names, "p", std::span(resources).first(3),
                                                               inline_entries, heap_entries);
  EXPECT_EQ(few.data(), inline_entries.data());
  EXPECT_EQ(few[2].binding, 22u);
  // Twelve resources exceed the ten inline slots, so every entry goes to heap_entries in list
  // order, ending with r11 at binding 31.
  const auto many = app::render::compute_pipeline::bind_entries(names, "p", resources, inline_entries, heap_entries);
  EXPECT_EQ(many.data(), heap_entries.data());
  ASSERT_EQ(many.size(), 12u);
  EXPECT_EQ(many[11].binding, 31u);
}

}  // namespace
