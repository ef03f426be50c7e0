// app/test/shader_fixture.hpp
// A test fixture for shader loading on the GPU: a device as the renderer requests it (shared by
// the suite), a fresh working directory holding data/shaders and data/shaders/include for the
// test's own WGSL files, the log records of the test, and stand-ins for the renderer's camera
// layouts (uniform buffers at bindings 0 and 1).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "app/render/gpu_shader.hpp"
#include "app/render/pipeline.hpp"
#include "app/render/shader_builder.hpp"
#include "app/test/gpu_fixture.hpp"
#include "app/test/temp_folder.hpp"
#include "base/test/log_capture.hpp"

namespace app::test {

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
