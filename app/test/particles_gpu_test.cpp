// The particle pools on the GPU: spawning and the update pass read back from the pool buffers,
// the full-pool refusal, and the draws of both pools (colour and shadow) read back from their
// targets. Uses the shipped shaders, textures and images with a test type of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include <glm/gtc/packing.hpp>

#include "app/render/gpu_texture.hpp"
#include "app/render/mipmap.hpp"
#include "app/render/particles.hpp"
#include "app/render/texture_store.hpp"
#include "app/render/water_particles.hpp"
#include "app/test/shader_fixture.hpp"
#include "base/files.hpp"

namespace {

namespace gpu = app::render::gpu;
namespace particles = app::render::particles;
namespace water = app::render::water_particles;
using game::render::NewParticles;

constexpr float kStep = 1.0f / 60.0f;
constexpr std::uint32_t kTargetSize = 16;

// "test" falls with gravity 6 and nothing else; "bouncy" also bounces (0.5) with friction 0.25.
std::string type_text(float bounce, float friction) {
  return "ParticleType(min_life: 5, max_life: 5, gravity: 6.0, drag: 0.0, acc_noise: 0.0, acc_noise_scale: 1.0, "
         "acc_noise_translate: 0.0, collision_bounce: " + std::to_string(bounce) +
         ", collision_friction: " + std::to_string(friction) + ", palette_index: 0, sprite_index: 0, pad0: 0.0)";
}

class ParticlesGpuTest : public app::test::ShaderTest {
 protected:
  void SetUp() override {
    const std::filesystem::path repo = std::filesystem::current_path();
    ShaderTest::SetUp();
    for (const char* name : {"particle", "particle_update", "water_particle"})
      shader(name, base::read_file(repo / app::render::shader_path(name), base::kTextFileLimit).value());
    for (const char* name : {"particle_records.wgsl", "particle_draw.wgsl", "pass_uniforms.wgsl"})
      include_texts_[name] =
          base::read_file(repo / app::render::shader_builder::kIncludeFolder / name, base::kTextFileLimit).value();
    std::filesystem::create_directories("data/particles");
    base::write_file_atomically("data/particles/test.ron", type_text(0.0f, 0.0f)).value();
    base::write_file_atomically("data/particles/bouncy.ron", type_text(0.5f, 0.25f)).value();
    textures_.emplace(repo / "data/textures");
  }

  // The include table of the shipped particle includes. (Built from the texts directly: the
  // fixture's builder() trips a false free-nonheap-object warning of GCC 12 when inlined here.)
  app::render::shader_builder::ShaderBuilder includes() const {
    return app::render::shader_builder::ShaderBuilder(include_texts_);
  }

  // A volume of one RGBA8 voxel per cell, filled where `filled` says (cell x + 2 y + 4 z).
  gpu::Texture volume(std::uint32_t filled_mask) const {
    gpu::Texture t = gpu::create_texture(gpu().device, {.size = {2, 2, 2},
                                                        .dimension = WGPUTextureDimension_3D,
                                                        .format = WGPUTextureFormat_RGBA8Unorm,
                                                        .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst,
                                                        .label = "voxels"});
    std::vector<std::uint8_t> texels(2 * 2 * 2 * 4, 0);
    for (std::uint32_t i = 0; i < 8; ++i)
      if (filled_mask & (1u << i)) texels[i * 4 + 3] = 255;
    gpu::write_texture(gpu().queue, t, 0, std::as_bytes(std::span(texels)), 8, {2, 2, 2});
    return t;
  }

  gpu::Texture depth_texture(WGPUTextureUsage usage) const {
    return gpu::create_texture(gpu().device, {.size = {kTargetSize, kTargetSize, 1},
                                              .format = WGPUTextureFormat_Depth32Float,
                                              .usage = usage,
                                              .label = "depth"});
  }

  // The bind textures of a pool: its two images (loaded once into the store), the sampler and
  // the water-depth stand-in.
  particles::BindTextures bind_textures(std::string_view first, const game::material::MipmapVariant& first_mipmap,
                                        std::string_view second) {
    const app::render::texture_store::Gpu store_gpu{gpu().device, gpu().queue, mipmaps_};
    const auto a = particles::load_texture_or_stop(*textures_, store_gpu, first, first_mipmap);
    const auto b = particles::load_texture_or_stop(*textures_, store_gpu, second, game::material::AutoGenerate{});
    return {textures_->get(a)->view, textures_->get(b)->view, sampler_, water_depth_view_};
  }
  particles::BindTextures particle_textures() {
    return bind_textures("particle_palette.png", game::material::AutoGenerate{}, "particles.png");
  }
  particles::BindTextures water_textures() {
    return bind_textures("water_particles_color.png", game::material::PreserveCoverage{20},
                         "water_particles_normal.png");
  }
  particles::UpdateInputs inputs() const { return {voxels_view_, noise_view_, sampler_}; }

  particles::ParticleRenderer make_particles() {
    return particles::ParticleRenderer::create(context(), includes(), particle_textures());
  }

  // Copies a pool into a readable buffer and returns its first `count` slots.
  std::vector<particles::Particle> slots(const gpu::Buffer& pool, std::uint32_t first, std::uint32_t count) {
    const std::uint64_t bytes = std::uint64_t{count} * sizeof(particles::Particle);
    gpu::Buffer readable =
        gpu::create_buffer(gpu().device, {"readback", bytes, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc});
    gpu::CommandEncoder encoder = gpu::create_command_encoder(gpu().device, "copy pool");
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), pool.get(), first * sizeof(particles::Particle),
                                         readable.get(), 0, bytes);
    gpu::submit(gpu().queue, std::move(encoder));
    const std::vector<std::byte> raw = gpu::read_buffer(gpu(), readable, 0, bytes);
    std::vector<particles::Particle> out(count);
    std::memcpy(out.data(), raw.data(), raw.size());
    return out;
  }

  // The camera: a 10x scale of x and y onto the screen, z as it is, no view rotation.
  gpu::BindGroup camera_group() {
    std::array<glm::mat4, 5> block{};  // view, projection, view_projection, inverse_view, inverse_view_projection
    block.fill(glm::mat4(1.0f));
    block[2] = glm::mat4(glm::vec4(10, 0, 0, 0), glm::vec4(0, 10, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, 0, 0, 1));
    std::vector<std::byte> bytes(800);
    std::memcpy(bytes.data(), block.data(), sizeof(block));
    gpu::write_buffer(gpu().queue, camera_buffer_, 0, bytes);
    const gpu::BindGroupEntry entries[] = {{0, &camera_buffer_}, {1, &camera_buffer_}};
    return gpu::create_bind_group(gpu().device, "camera", camera_layout_, entries);
  }

  // Records one pass into a fresh colour target (when `color`) and depth target, both cleared
  // to zero, drawn by `draw`; returns the colour texels (RGBA16F) or the depth values.
  template <class Draw>
  std::vector<float> render(bool color, const Draw& draw) {
    const gpu::Texture target = gpu::create_texture(
        gpu().device, {.size = {kTargetSize, kTargetSize, 1},
                       .format = WGPUTextureFormat_RGBA16Float,
                       .usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc,
                       .label = "colour"});
    const gpu::Texture depth = depth_texture(WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    const gpu::TextureView target_view = gpu::create_view(target);
    const gpu::TextureView depth_view = gpu::create_view(depth);
    gpu::CommandEncoder encoder = gpu::create_command_encoder(gpu().device, "particle draw");
    const gpu::RenderPassEncoder pass =
        app::test::begin_pass(encoder, color ? &target_view : nullptr, &depth_view, true);
    draw(gpu::RenderPass(pass.get()));
    wgpuRenderPassEncoderEnd(pass.get());
    gpu::submit(gpu().queue, std::move(encoder));

    std::vector<float> out;
    if (color) {
      const std::vector<std::byte> raw = gpu::read_texture(gpu(), target, 0, 8);
      for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        std::uint16_t half = 0;
        std::memcpy(&half, raw.data() + i, 2);
        out.push_back(glm::unpackHalf1x16(half));
      }
    } else {
      const std::vector<std::byte> raw = gpu::read_texture(gpu(), depth, 0, 4);
      out.resize(raw.size() / 4);
      std::memcpy(out.data(), raw.data(), raw.size());
    }
    return out;
  }

  std::unordered_map<std::string, std::string> include_texts_;
  app::render::mipmap::MipmapGenerator mipmaps_{gpu().device, app::render::mipmap::kTextureFormats};
  std::optional<app::render::texture_store::TextureStore> textures_;
  gpu::Sampler sampler_ = gpu::create_sampler(gpu().device, {});
  gpu::Texture water_depth_ = depth_texture(WGPUTextureUsage_TextureBinding);
  gpu::TextureView water_depth_view_ = gpu::create_view(water_depth_);
  gpu::Texture noise_ = volume(0);
  gpu::TextureView noise_view_ = gpu::create_view(noise_);
  gpu::Texture voxels_ = volume(1u << 0);  // the cell at the origin, [0, 0.16)^3 in world units
  gpu::TextureView voxels_view_ = gpu::create_view(voxels_);
  gpu::Buffer camera_buffer_ =
      gpu::create_buffer(gpu().device, {"camera", 800, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst});
};

TEST_F(ParticlesGpuTest, SpawnedParticlesFallOneStepPerUpdateAndStopWhenTheirLifeRunsOut) {
  particles::ParticleRenderer renderer = make_particles();
  ASSERT_EQ(renderer.types().size(), 2u);
  const std::uint32_t test_type = *renderer.type_number("test");
  const std::vector<NewParticles> spawn = {{"test", {{{1.0f, 2.0f, 3.0f}, {0.6f, 1.2f, 0.0f}},
                                                     {{-1.0f, 0.5f, 0.25f}, {0.0f, 0.0f, -3.0f}}}}};
  renderer.handle_frame_data(gpu(), spawn, {0, 0, 0}, 1.0f, inputs());

  std::vector<particles::Particle> pool = slots(renderer.particle_buffer(), 0, 3);
  for (std::size_t i = 0; i < 2; ++i) {
    const game::render::ParticleInfo& info = spawn[0].particles[i];
    const glm::vec3 v = info.velocity - glm::vec3(0.0f, 6.0f * kStep, 0.0f);
    EXPECT_NEAR(glm::distance(glm::vec3(pool[i].velocity), v), 0.0f, 1e-5f) << i;
    EXPECT_NEAR(glm::distance(glm::vec3(pool[i].position), info.position + v * kStep), 0.0f, 1e-5f) << i;
    EXPECT_EQ(pool[i].position.w, 1.0f);
    EXPECT_EQ(pool[i].life, 4);
    EXPECT_EQ(pool[i].initial_life, 5);
    EXPECT_EQ(pool[i].type_index, test_type);
  }
  EXPECT_EQ(pool[2].life, 0);  // never spawned: untouched
  EXPECT_EQ(pool[2].position, glm::vec4(0.0f));
  ASSERT_EQ(renderer.pool().batches().size(), 1u);
  EXPECT_EQ(renderer.pool().batches()[0].frames_left, 5);

  // Four more steps use up the life; later steps leave the particles where they stopped.
  for (int i = 0; i < 4; ++i) renderer.handle_frame_data(gpu(), {}, {0, 0, 0}, 2.0f + i, inputs());
  pool = slots(renderer.particle_buffer(), 0, 1);
  EXPECT_EQ(pool[0].life, 0);
  const glm::vec4 stopped = pool[0].position;
  renderer.handle_frame_data(gpu(), {}, {0, 0, 0}, 9.0f, inputs());
  EXPECT_EQ(slots(renderer.particle_buffer(), 0, 1)[0].position, stopped);
  EXPECT_EQ(renderer.pool().batches().size(), 1u);  // 5 steps aged: reserved for one more
  renderer.handle_frame_data(gpu(), {}, {0, 0, 0}, 10.0f, inputs());
  EXPECT_TRUE(renderer.pool().batches().empty());
}

TEST_F(ParticlesGpuTest, AParticleEnteringAFilledCellBouncesOnTheAxisItCrossed) {
  particles::ParticleRenderer renderer = make_particles();
  // Above the filled cell at the origin, falling into it within one step.
  const std::vector<NewParticles> spawn = {{"bouncy", {{{0.08f, 0.2f, 0.08f}, {1.2f, -6.0f, 0.0f}}}}};
  renderer.handle_frame_data(gpu(), spawn, {0, 0, 0}, 1.0f, inputs());
  const particles::Particle p = slots(renderer.particle_buffer(), 0, 1)[0];
  const float vy = -6.0f - 6.0f * kStep;
  EXPECT_NEAR(p.velocity.y, -0.5f * vy, 1e-5f);
  EXPECT_NEAR(p.velocity.x, 1.2f * 0.75f, 1e-5f);
  EXPECT_EQ(glm::vec3(p.position), glm::vec3(0.08f, 0.2f, 0.08f));

  // Shifted by the grid offset the filled cell lies elsewhere: the same particle falls freely.
  particles::ParticleRenderer shifted = make_particles();
  shifted.handle_frame_data(gpu(), spawn, {5, 5, 5}, 1.0f, inputs());
  EXPECT_NEAR(slots(shifted.particle_buffer(), 0, 1)[0].velocity.y, vy, 1e-5f);
}

TEST_F(ParticlesGpuTest, FullPoolsAndUnknownTypesAreLoggedAndDropTheirBatchOnly) {
  particles::ParticleRenderer renderer = make_particles();
  water::ParticleRenderer waters = water::ParticleRenderer::create(context(), renderer, includes(), water_textures());
  NewParticles big{"test", std::vector<game::render::ParticleInfo>(particles::kPoolSlots - 1)};
  const std::vector<NewParticles> first = {big, {"no_such_type", {{}}}, {"test", {}}};
  renderer.handle_frame_data(gpu(), first, {0, 0, 0}, 1.0f, inputs());
  EXPECT_TRUE(logged("Unknown particle type no_such_type"));
  EXPECT_EQ(renderer.pool().batches().size(), 1u);

  const std::vector<NewParticles> second = {{"test", std::vector<game::render::ParticleInfo>(2)},
                                            {"test", std::vector<game::render::ParticleInfo>(1)}};
  renderer.handle_frame_data(gpu(), second, {0, 0, 0}, 2.0f, inputs());
  EXPECT_TRUE(logged("Too many particles!"));
  ASSERT_EQ(renderer.pool().batches().size(), 2u);  // the batch of one still fitted
  EXPECT_EQ(renderer.pool().batches()[1].range.start, particles::kPoolSlots - 1);

  // The water pool is a pool of its own.
  const std::vector<std::pair<std::uint32_t, NewParticles>> falls = {{10, {"test", std::vector<game::render::ParticleInfo>(3)}}};
  waters.handle_frame_data(gpu(), renderer, falls, inputs());
  ASSERT_EQ(waters.pool().batches().size(), 1u);
  EXPECT_EQ(waters.pool().batches()[0].frames_left, 50);
  const std::vector<std::string> all = lines();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& line) { return line.find("Too many particles!") != std::string::npos; }),
            1);
}

TEST_F(ParticlesGpuTest, WaterParticlesLiveByTheirFallHeight) {
  particles::ParticleRenderer renderer = make_particles();
  water::ParticleRenderer waters = water::ParticleRenderer::create(context(), renderer, includes(), water_textures());
  renderer.handle_frame_data(gpu(), {}, {0, 0, 0}, 1.0f, inputs());
  const std::vector<std::pair<std::uint32_t, NewParticles>> falls = {
      {1, {"test", {{{0, 1, 0}, {0, 0, 0}}}}}, {0, {"test", {{{0, 2, 0}, {0, 0, 0}}}}}, {10, {"bouncy", {}}}};
  waters.handle_frame_data(gpu(), renderer, falls, inputs());
  const std::vector<particles::Particle> pool = slots(waters.particle_buffer(), 0, 2);
  EXPECT_EQ(pool[0].initial_life, 16);
  EXPECT_EQ(pool[0].life, 15);
  EXPECT_EQ(pool[1].initial_life, 0);  // spawned dead: the update leaves it alone
  EXPECT_EQ(pool[1].position, glm::vec4(0, 2, 0, 1));
  ASSERT_EQ(waters.pool().batches().size(), 2u);
  waters.handle_frame_data(gpu(), renderer, {}, inputs());
  EXPECT_EQ(waters.pool().batches().size(), 1u);  // h = 0 gives its range back at the next step
}

TEST_F(ParticlesGpuTest, DrawsAQuadWhereALiveParticleIsAndNothingForEmptySlots) {
  particles::ParticleRenderer renderer = make_particles();
  water::ParticleRenderer waters = water::ParticleRenderer::create(context(), renderer, includes(), water_textures());
  const std::vector<NewParticles> spawn = {{"test", {{{0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.0f}}}}};
  // Both update passes in one command buffer, as the render thread records them: the water
  // pool's batch is written after the first pass was recorded and still reaches its pass.
  gpu::CommandEncoder encoder = gpu::create_command_encoder(gpu().device, "both updates");
  renderer.handle_frame_data(gpu(), spawn, {0, 0, 0}, 1.0f, inputs(), &encoder);
  const std::vector<std::pair<std::uint32_t, NewParticles>> falls = {{10, spawn[0]}};
  waters.handle_frame_data(gpu(), renderer, falls, inputs(), &encoder);
  gpu::submit(gpu().queue, std::move(encoder));
  const gpu::BindGroup camera = camera_group();

  // The particle has fallen 0.1 / 60 below the middle; at 10x that is still the middle pixels.
  const auto alpha_at = [](const std::vector<float>& texels, std::uint32_t x, std::uint32_t y) {
    return texels[(y * kTargetSize + x) * 4 + 3];
  };
  const std::vector<float> lit = render(true, [&](const gpu::RenderPass& pass) { renderer.draw(pass, camera); });
  const std::vector<float> wet = render(true, [&](const gpu::RenderPass& pass) { waters.draw(pass, camera); });
  for (const std::vector<float>* texels : {&lit, &wet}) {
    EXPECT_GT(alpha_at(*texels, 7, 7) + alpha_at(*texels, 8, 8), 0.1f);
    EXPECT_EQ(alpha_at(*texels, 0, 0), 0.0f);
    EXPECT_EQ(alpha_at(*texels, 15, 3), 0.0f);
    EXPECT_GT((*texels)[(8 * kTargetSize + 8) * 4], 0.0f);  // some red in the middle
  }

  // The water particle writes its depth (0.5) into the shadow map where its drop covers.
  const std::vector<float> shadow =
      render(false, [&](const gpu::RenderPass& pass) { waters.draw_shadow(pass, camera); });
  EXPECT_NEAR(shadow[8 * kTargetSize + 8], 0.5f, 1e-3f);
  EXPECT_EQ(shadow[0], 0.0f);
}

TEST_F(ParticlesGpuTest, ReloadingKeepsTheOldPipelineWhenTheShaderBreaksAndReadsTheTypesAgain) {
  particles::ParticleRenderer renderer = make_particles();
  base::write_file_atomically("data/particles/extra.ron", type_text(0.0f, 0.0f)).value();
  shader("particle", "this is not WGSL");
  renderer.reload_shaders(context(), includes());
  EXPECT_TRUE(logged("Error recreating pipeline particle:"));
  EXPECT_EQ(renderer.types().size(), 3u);

  // A broken type file is reported and the loaded table stays.
  base::write_file_atomically("data/particles/extra.ron", "ParticleType(").value();
  renderer.reload_shaders(context(), includes());
  EXPECT_TRUE(logged("data/particles/extra.ron"));
  EXPECT_EQ(renderer.types().size(), 3u);
}

}  // namespace
