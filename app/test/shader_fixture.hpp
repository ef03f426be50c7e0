// app/test/shader_fixture.hpp
// A test fixture for shader loading on the GPU: a device as the renderer requests it (shared by
// the suite), a fresh working directory holding data/shaders and data/shaders/include for the
// test's own WGSL files, the log records of the test, and stand-ins for the renderer's camera
// layouts (uniform buffers at bindings 0 and 1); and small scenes of flat shapes for drawing
// tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/render/gpu_pass.hpp"
#include "app/render/gpu_shader.hpp"
#include "app/render/indirect.hpp"
#include "app/render/mesh_manager.hpp"
#include "app/render/pipeline.hpp"
#include "app/render/shader_builder.hpp"
#include "app/test/gpu_fixture.hpp"
#include "app/test/temp_folder.hpp"
#include "base/test/log_capture.hpp"
#include "mesh/vertex.hpp"

namespace app::test {

// The camera block that the test materials include as "camera.wgsl".
inline constexpr std::string_view kCamera = R"(
struct Camera { view_proj: mat4x4<f32>, position: vec4<f32> }
@group(0) @binding(0) var<uniform> camera: Camera;
)";

// A material over the scene vertex and instance layouts: colour = vertex colour * tint * aux.x,
// with a depth-only entry point.
inline constexpr std::string_view kFlat = R"(
#include "camera.wgsl"
@group(1) @binding(0) var<uniform> tint: vec4<f32>;
struct VertexIn {
  @location(0) position: vec3<f32>, @location(3) color: vec4<f32>,
  @location(6) m0: vec4<f32>, @location(7) m1: vec4<f32>, @location(8) m2: vec4<f32>, @location(9) m3: vec4<f32>,
  @location(10) aux: vec4<f32>,
}
struct VertexOut { @builtin(position) clip: vec4<f32>, @location(0) color: vec4<f32> }
fn clip_of(v: VertexIn) -> vec4<f32> {
  return camera.view_proj * mat4x4<f32>(v.m0, v.m1, v.m2, v.m3) * vec4<f32>(v.position, 1.0);
}
@vertex fn vs_main(v: VertexIn) -> VertexOut { return VertexOut(clip_of(v), v.color * tint * v.aux.x); }
@fragment fn fs_main(in: VertexOut) -> @location(0) vec4<f32> { return in.color; }
@vertex fn vs_depth(v: VertexIn) -> @builtin(position) vec4<f32> { return clip_of(v); }
@fragment fn fs_depth() {}
)";

// A unit square (0,0)..(1,1) or the lower-left half of it, at depth 0.5, in one colour.
inline mesh::DefaultGeometry shape(bool square, std::uint32_t color) {
  mesh::DefaultGeometry g;
  const std::array<glm::vec3, 4> corners{{{0, 0, 0.5f}, {1, 0, 0.5f}, {1, 1, 0.5f}, {0, 1, 0.5f}}};
  for (const glm::vec3& p : corners) {
    mesh::vertex::DefaultVertex v;
    v.position = p;
    v.color = color;
    g.vertices.push_back(v);
  }
  g.indices = square ? std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3} : std::vector<std::uint32_t>{0, 1, 3};
  g.bounds = base::types::Aabb3{{0, 0, 0.5f}, {1, 1, 0.5f}};
  return g;
}

// An object of `mesh` moved to `at`, its colour scaled by `aux`.
inline render::ResolvedObject placed(const render::mesh_manager::MeshHandle& mesh, glm::vec3 at, float aux) {
  return render::ResolvedObject{
      .instance = {.transform = glm::translate(glm::mat4(1.0f), at), .aux = glm::vec4(aux)}, .mesh = mesh.id()};
}

inline render::ResolvedGroup group(std::string pipeline, std::uint64_t id,
                                   std::vector<render::ResolvedObject> objects) {
  return render::ResolvedGroup{
      .material = {.pipeline = std::move(pipeline), .textures = {}, .order = 0, .buffers = {}},
      .objects = std::move(objects),
      .material_id = game::material::MaterialId{id}};
}

// Begins a render pass into `color` (cleared to transparent black) when given, with `depth` as
// its depth attachment when given (cleared to 0 when `clear_depth`, else kept).
inline render::gpu::RenderPassEncoder begin_pass(const render::gpu::CommandEncoder& encoder,
                                                 const render::gpu::TextureView* color,
                                                 const render::gpu::TextureView* depth, bool clear_depth) {
  WGPURenderPassColorAttachment attachment{};
  attachment.view = color ? color->get() : nullptr;
  attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = {0, 0, 0, 0};
  WGPURenderPassDepthStencilAttachment depth_attachment{};
  depth_attachment.view = depth ? depth->get() : nullptr;
  depth_attachment.depthLoadOp = clear_depth ? WGPULoadOp_Clear : WGPULoadOp_Load;
  depth_attachment.depthStoreOp = WGPUStoreOp_Store;
  depth_attachment.depthClearValue = 0.0f;
  WGPURenderPassDescriptor desc{};
  desc.colorAttachmentCount = color ? 1 : 0;
  desc.colorAttachments = color ? &attachment : nullptr;
  desc.depthStencilAttachment = depth ? &depth_attachment : nullptr;
  return render::gpu::RenderPassEncoder(wgpuCommandEncoderBeginRenderPass(encoder.get(), &desc));
}

// Records a depth-only pass into `depth` (cleared to 0) and then a colour pass into `color`
// (cleared to transparent black) over that depth, each drawn by `draw(pass, depth_only)`, and
// submits them.
template <class Draw>
void draw_depth_then_color(const render::gpu::Context& gpu, const render::gpu::TextureView& color,
                           const render::gpu::TextureView& depth, const Draw& draw) {
  render::gpu::CommandEncoder encoder = render::gpu::create_command_encoder(gpu.device, "depth then colour");
  for (bool depth_only : {true, false}) {
    const render::gpu::RenderPassEncoder pass = begin_pass(encoder, depth_only ? nullptr : &color, &depth, depth_only);
    draw(render::gpu::RenderPass(pass.get()), depth_only);
    wgpuRenderPassEncoderEnd(pass.get());
  }
  render::gpu::submit(gpu.queue, std::move(encoder));
}

class ShaderTest : public base::test::LogCapture {
 protected:
  static void SetUpTestSuite() { setup_ = new render::DeviceSetup(headless_device()); }
  static void TearDownTestSuite() {
    delete setup_;
    setup_ = nullptr;
  }
  static const render::gpu::Context& gpu() { return setup_->gpu; }

  void SetUp() override {
    LogCapture::SetUp();
    std::filesystem::create_directories(folder_.path() / render::shader_builder::kIncludeFolder);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    LogCapture::TearDown();
  }

  // Writes data/shaders/NAME.wgsl, or data/shaders/include/NAME.
  void shader(std::string_view name, std::string_view text) const { folder_.write(render::shader_path(name), text); }
  void include(std::string_view name, std::string_view text) const {
    folder_.write(std::string(render::shader_builder::kIncludeFolder) + "/" + std::string(name), text);
  }
  static render::shader_builder::ShaderBuilder builder() {
    return render::shader_builder::ShaderBuilder::from_folder(render::shader_builder::kIncludeFolder).value();
  }

  render::PipelineContext context() const { return {gpu(), camera_layout_, depth_camera_layout_}; }

  // Whether some log line holds `text`.
  bool logged(std::string_view text) {
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  static render::gpu::BindGroupLayout uniform_layout(std::string_view label) {
    constexpr WGPUShaderStage kAll = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment | WGPUShaderStage_Compute;
    const render::gpu::LayoutEntry entries[] = {{0, kAll, render::gpu::UniformBufferBinding{}},
                                                {1, kAll, render::gpu::UniformBufferBinding{}}};
    return render::gpu::create_bind_group_layout(gpu().device, label, entries);
  }

  render::gpu::BindGroupLayout camera_layout_ = uniform_layout("camera_bind_group_layout");
  render::gpu::BindGroupLayout depth_camera_layout_ = uniform_layout("depth_camera_bind_group_layout");

 private:
  static inline render::DeviceSetup* setup_ = nullptr;
  TempFolder folder_;
  std::filesystem::path previous_;
};

}  // namespace app::test
