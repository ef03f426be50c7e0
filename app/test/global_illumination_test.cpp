// Global illumination: the column schedule on the CPU, and the volumes and the lighting and
// bounce dispatches on the software driver against the shaders' rules.
#include "app/render/global_illumination.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "app/render/gpu_texture.hpp"
#include "app/test/renderer_fixture.hpp"

namespace {

namespace gi = app::render::global_illumination;
namespace gpu = app::render::gpu;
using gi::ColumnState;
using gi::GiUpdateManager;
using gi::GlobalIllumination;
using gi::PlannedStep;
using Key = GiUpdateManager::Key;

std::vector<Key> keys(const GiUpdateManager& m) {
  std::vector<Key> out;
  for (const auto& [key, state] : m.chunks()) out.push_back(key);
  return out;
}

TEST(GiSchedule, ResizeAddsColumnsUpToTheFarEdgeAndKeepsOldOnes) {
  GiUpdateManager m;
  m.resize({128, 40, 64});
  EXPECT_THAT(keys(m), ::testing::ElementsAre(Key{0, 0}, Key{0, 64}, Key{64, 0}, Key{64, 64}, Key{128, 0},
                                              Key{128, 64}));
  m.chunks().at({0, 0}) = {40, true};
  m.resize({64, 40, 0});  // a smaller box adds nothing and keeps what is there
  EXPECT_EQ(m.chunks().size(), 6u);
  EXPECT_EQ(m.chunks().at({0, 0}), (ColumnState{40, true}));
  m.clear();
  for (const auto& [key, state] : m.chunks()) EXPECT_EQ(state, ColumnState{});
}

TEST(GiSchedule, BudgetIsTheSpeedTruncatedTowardZero) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float speed;
    std::uint32_t budget;
  };
  for (const Case& c : {Case{0.0f, 0}, Case{0.9f, 0}, Case{-0.5f, 0}, Case{-3.0f, 0}, Case{-kInf, 0},
                        Case{std::nanf(""), 0}, Case{2.9f, 2}, Case{4.0f, 4}, Case{17.5f, 17},
                        Case{1e9f, 1'000'000'000u}, Case{1e30f, UINT32_MAX}, Case{kInf, UINT32_MAX}})
    EXPECT_EQ(gi::column_budget(c.speed), c.budget) << c.speed;
}

// Below 1 no column takes bounce rounds (the lighting step still runs); far above the column
// count every lit column takes its four rounds once.
TEST(GiSchedule, SpeedsBelowOneBounceNothingAndHugeSpeedsServeEachColumnOnce) {
  struct Case {
    float speed;
    std::int32_t passes;  // of each lit column afterwards
  };
  for (const Case& c : {Case{-1.0f, 0}, Case{0.0f, 0}, Case{0.99f, 0}, Case{std::nanf(""), 0}, Case{3.0f, 4},
                        Case{1e30f, 4}, Case{std::numeric_limits<float>::max(), 4}}) {
    SCOPED_TRACE(c.speed);
    GiUpdateManager m;
    m.resize({128, 8, 0});  // columns (0, 0), (64, 0), (128, 0)
    for (auto& [key, state] : m.chunks()) state.lit = true;
    m.chunks().at({0, 0}).lit = false;
    const auto& steps = m.plan({0, 0, 0}, c.speed);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), (PlannedStep{PlannedStep::Kind::Light, {0, 0}, 0}));
    EXPECT_EQ(steps.size(), 1u + (c.passes > 0 ? 3u * 4u : 0u));
    for (const auto& [key, state] : m.chunks()) EXPECT_EQ(state, (ColumnState{c.passes, true})) << key.first;
  }
}

TEST(GiSchedule, NoColumnsNoWork) {
  GiUpdateManager m;
  EXPECT_TRUE(m.plan({0, 0, 0}, 4.0f).empty());
}

TEST(GiSchedule, OneLightingStepPerFrameThenBounceRoundsNearestFirst) {
  GiUpdateManager m;
  m.resize({128, 8, 0});  // columns (0, 0), (64, 0), (128, 0)
  // The camera stands over column 128 (20.48 units = 128 cells).
  const glm::vec3 camera(20.48f, 0.0f, 0.0f);

  // Speed below 1: the lighting step alone, nearest column first.
  EXPECT_THAT(m.plan(camera, 0.5f), ::testing::ElementsAre(PlannedStep{PlannedStep::Kind::Light, {128, 0}, 0}));
  // Speed 2.9: two columns; only the lit one can take bounce rounds; faces follow the passes.
  std::vector<PlannedStep> expected = {{PlannedStep::Kind::Light, {64, 0}, 0}};
  for (int face : {0, 1, 2, 3}) expected.push_back({PlannedStep::Kind::Bounce, {128, 0}, face});
  for (int face : {0, 1, 2, 3}) expected.push_back({PlannedStep::Kind::Bounce, {64, 0}, face});
  EXPECT_EQ(m.plan(camera, 2.9f), expected);
  EXPECT_EQ(m.chunks().at({128, 0}), (ColumnState{4, true}));
  EXPECT_EQ(m.chunks().at({0, 0}), (ColumnState{0, false}));
}

TEST(GiSchedule, EveryTwentyFourPassesWaitForANewLightingStepAndSevenSixtyEightIsTheEnd) {
  GiUpdateManager m;
  m.resize({0, 8, 0});
  m.chunks().at({0, 0}) = {20, true};
  m.plan({0, 0, 0}, 1.0f);
  EXPECT_EQ(m.chunks().at({0, 0}), (ColumnState{24, false}));
  // Lit again in the next frame, and it takes its bounce rounds the same frame.
  EXPECT_EQ(m.plan({0, 0, 0}, 1.0f).size(), 5u);
  EXPECT_EQ(m.chunks().at({0, 0}), (ColumnState{28, true}));

  m.chunks().at({0, 0}) = {764, true};
  m.plan({0, 0, 0}, 1.0f);
  EXPECT_EQ(m.chunks().at({0, 0}), (ColumnState{768, false}));
  // One more lighting step, then no bounce passes ever again.
  EXPECT_EQ(m.plan({0, 0, 0}, 4.0f).size(), 1u);
  EXPECT_TRUE(m.plan({0, 0, 0}, 4.0f).empty());
  EXPECT_EQ(m.chunks().at({0, 0}), (ColumnState{768, true}));
}

TEST(GiSchedule, ADayTakesBackPassesAndAsksForLight) {
  GiUpdateManager m;
  m.resize({64, 8, 0});
  m.chunks().at({0, 0}) = {100, true};
  m.chunks().at({64, 0}) = {768, true};
  m.day_update();
  EXPECT_EQ(m.chunks().at({0, 0}), (ColumnState{0, false}));
  EXPECT_EQ(m.chunks().at({64, 0}), (ColumnState{648, false}));
}

TEST(GiSchedule, DistanceKeySaturatesAndTreatsNaNAsZero) {
  EXPECT_EQ(gi::distance_key({3, 4, 0}, {0, 0}), 25);
  EXPECT_EQ(gi::distance_key({1e10f, 0, 0}, {0, 0}), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(gi::distance_key({std::nanf(""), 0, 0}, {0, 0}), 0);
}

// The GPU side over a real renderer.
class GlobalIlluminationTest : public app::test::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    if (IsSkipped()) return;
    gi_.emplace(GlobalIllumination::create(r(), builder()));
  }

  static glm::ivec3 extent(const app::render::texture::Texture& t) {
    const gpu::TextureDesc d = gpu::texture_desc(t.texture);
    return {static_cast<int>(d.size.depthOrArrayLayers), static_cast<int>(d.size.height),
            static_cast<int>(d.size.width)};
  }
  // Texel (z, y, x) of a volume of four-byte texels of size `size`.
  static std::size_t index(glm::ivec3 size, glm::ivec3 cell) {
    return (static_cast<std::size_t>(cell.x) * size.y + cell.y) * size.z + cell.z;
  }
  void write_albedo(glm::ivec3 cell, std::uint32_t rgba) {
    gpu::write_texture_region(gpu().queue, gi_->albedo_volume.texture,
                              {static_cast<std::uint32_t>(cell.z), static_cast<std::uint32_t>(cell.y),
                               static_cast<std::uint32_t>(cell.x)},
                              std::as_bytes(std::span(&rgba, 1)), 4, 1, {1, 1, 1});
  }
  // The red channel of every texel of a half-float volume.
  static std::vector<glm::vec4> half_volume(const app::render::texture::Texture& t) {
    const std::vector<std::byte> raw = gpu::read_texture(gpu(), t.texture, 0, 8);
    std::vector<std::uint16_t> halves(raw.size() / 2);
    std::memcpy(halves.data(), raw.data(), raw.size());
    std::vector<glm::vec4> out;
    for (std::size_t i = 0; i < halves.size(); i += 4)
      out.emplace_back(half(halves[i]), half(halves[i + 1]), half(halves[i + 2]), half(halves[i + 3]));
    return out;
  }

  std::optional<GlobalIllumination> gi_;
};

TEST_F(GlobalIlluminationTest, ResizeDoublesTheBoxAndLogsIt) {
  GiUpdateManager updates;
  EXPECT_TRUE(gi::resize_map(*gi_, updates, r(), {1, 5, 2}, {8, 4, 8}));
  EXPECT_EQ(gi_->offset, glm::ivec3(2, 10, 4));
  EXPECT_EQ(gi_->size, glm::ivec3(16, 8, 16));
  EXPECT_EQ(extent(gi_->lighting_volume), glm::ivec3(16, 8, 16));
  EXPECT_EQ(extent(gi_->gi_data[5]), glm::ivec3(9, 5, 9));
  const gpu::TextureDesc slice = gpu::texture_desc(gi_->slice_target.texture);
  EXPECT_EQ(slice.size.width, 16u);
  EXPECT_EQ(slice.size.height, 8u);
  EXPECT_THAT(lines(), ::testing::Contains(::testing::HasSubstr("Resize GI: offset:(2, 10, 4), size:(16, 8, 16)")));
  EXPECT_THAT(keys(updates), ::testing::ElementsAre(Key{0, 0}));
  // The same box again changes nothing.
  updates.chunks().at({0, 0}) = {8, true};
  const std::size_t logged = lines().size();
  EXPECT_FALSE(gi::resize_map(*gi_, updates, r(), {1, 5, 2}, {8, 4, 8}));
  EXPECT_EQ(lines().size(), logged);
  EXPECT_EQ(updates.chunks().at({0, 0}), (ColumnState{8, true}));
}

TEST_F(GlobalIlluminationTest, GrowingKeepsContentAtTheShiftAndASmallerWorldStartsAfresh) {
  GiUpdateManager updates;
  gi::resize_map(*gi_, updates, r(), {0, 0, 0}, {4, 2, 4});
  write_albedo({1, 2, 3}, 0xff0000ffu);
  // Growing by one voxel towards the origin on every axis moves the content by two cells.
  gi::resize_map(*gi_, updates, r(), {-1, -1, -1}, {6, 4, 6});
  const glm::ivec3 grown(12, 8, 12);
  std::vector<std::uint32_t> texels = read_texels32(gi_->albedo_volume.texture);
  ASSERT_EQ(texels.size(), 12u * 8 * 12);
  EXPECT_EQ(texels[index(grown, {3, 4, 5})], 0xff0000ffu);
  EXPECT_EQ(std::count(texels.begin(), texels.end(), 0u), static_cast<long>(texels.size() - 1));

  // A second game in a smaller world: the volumes are made anew at its size, empty.
  gi::resize_map(*gi_, updates, r(), {0, 0, 0}, {2, 2, 2});
  EXPECT_EQ(extent(gi_->albedo_volume), glm::ivec3(4, 4, 4));
  EXPECT_EQ(extent(gi_->gi_data[0]), glm::ivec3(3, 3, 3));
  texels = read_texels32(gi_->albedo_volume.texture);
  EXPECT_THAT(texels, ::testing::Each(0u));
}

TEST_F(GlobalIlluminationTest, LightingStepMarksTheSolidCellAndLightsTheOpenSky) {
  GiUpdateManager updates;
  // An offset whose y and z differ: the column's corner must still come out right.
  gi::resize_map(*gi_, updates, r(), {1, 5, 2}, {8, 4, 8});
  const glm::ivec3 size = gi_->size;
  const glm::ivec3 solid(3, 2, 5);
  write_albedo(solid, 0xff808080u);
  updates.do_frame(*gi_, r(), {0, 0, 0}, 0.0f);

  const std::vector<std::uint32_t> occupancy = read_texels32(gi_->occupancy_volume.texture);
  for (int x = 0; x < size.x; ++x)
    for (int y = 0; y < size.y; ++y)
      for (int z = 0; z < size.z; ++z)
        ASSERT_EQ(occupancy[index(size, {x, y, z})] & 0xff, glm::ivec3(x, y, z) == solid ? 255u : 0u) << x << y << z;

  const std::vector<glm::vec4> lighting = half_volume(gi_->lighting_volume);
  EXPECT_EQ(lighting[index(size, solid)], glm::vec4(0.0f));
  // Rays turn upwards, so cells above the solid one's height see the whole sky.
  for (const glm::ivec3 open : {glm::ivec3(0, 7, 0), glm::ivec3(15, 3, 15), glm::ivec3(3, 3, 5)}) {
    const glm::vec4 l = lighting[index(size, open)];
    EXPECT_NEAR(l.x, 0.55f, 1e-3f);
    EXPECT_NEAR(l.y, 0.65f, 1e-3f);
    EXPECT_NEAR(l.z, 0.8f, 1e-3f);
    EXPECT_NEAR(l.w, 1.0f, 1e-3f);
  }
}

TEST_F(GlobalIlluminationTest, BounceRoundsFillOneFaceEachFromTheSkyOfAnEmptyWorld) {
  GiUpdateManager updates;
  gi::resize_map(*gi_, updates, r(), {0, 0, 0}, {8, 4, 8});
  updates.do_frame(*gi_, r(), {0, 0, 0}, 1.0f);  // lighting, then faces 0 to 3
  for (int face = 0; face < 6; ++face) {
    const std::vector<glm::vec4> bounce = half_volume(gi_->gi_data[static_cast<std::size_t>(face)]);
    // Every texel, the top layer included although the height is no multiple of the workgroup.
    for (const glm::vec4& v : bounce) {
      if (face < 4) {
        ASSERT_NEAR(v.x, 0.55f, 1e-3f) << face;
        ASSERT_NEAR(v.w, 1.0f, 1e-3f) << face;
      } else {
        ASSERT_EQ(v, glm::vec4(0.0f)) << face;
      }
    }
  }
}

TEST_F(GlobalIlluminationTest, TheSliceCopyTakesMeshesFirstAndTheTerrainUnderThem) {
  GiUpdateManager updates;
  gi::resize_map(*gi_, updates, r(), {0, 0, 0}, {2, 2, 2});
  base::Array3<std::uint32_t> terrain({2, 2, 2}, 0xffffffffu);
  terrain(0, 1, 1) = 0xff000000u;
  gi_->update_voxel_terrain(r(), terrain);
  const glm::ivec3 size = gi_->size;
  auto copy_slice = [&] {
    gpu::CommandEncoder encoder = gpu::create_command_encoder(r().gpu.device, "slice copy");
    gi_->copy_slice_into_albedo(r(), encoder);
    gpu::submit(r().gpu.queue, std::move(encoder));
  };

  // No mesh in the slice: the terrain's colours (sRGB black and white decode exactly).
  clear(gi_->slice_target.view, {0.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(gi_->next_slice(r()), 1u);
  copy_slice();
  std::vector<std::uint32_t> albedo = read_texels32(gi_->albedo_volume.texture);
  for (int y = 0; y < size.y; ++y)
    for (int z = 0; z < size.z; ++z)
      EXPECT_EQ(albedo[index(size, {1, y, z})], y >= 2 && z >= 2 ? 0xff000000u : 0xffffffffu) << y << "," << z;
  EXPECT_EQ(albedo[index(size, {0, 0, 0})], 0u);  // other layers wait for their turn

  // A mesh covering the slice wins; the layers wrap at the volume's depth.
  clear(gi_->slice_target.view, {0.0, 0.0, 1.0, 1.0});
  for (std::uint32_t expected : {2u, 3u, 0u}) EXPECT_EQ(gi_->next_slice(r()), expected);
  copy_slice();
  albedo = read_texels32(gi_->albedo_volume.texture);
  for (int y = 0; y < size.y; ++y)
    for (int z = 0; z < size.z; ++z) EXPECT_EQ(albedo[index(size, {0, y, z})], 0xffff0000u);
}

TEST_F(GlobalIlluminationTest, VoxelUpdatesFillTheTerrainAndPartialOnesAreClipped) {
  base::Array3<std::uint32_t> partial({2, 1, 1}, 7u);
  // Before any full update a partial one does nothing.
  gi_->partial_update_voxel_terrain(r(), partial, {0, 0, 0});
  EXPECT_EQ(extent(gi_->terrain_volume), glm::ivec3(1, 1, 1));

  base::Array3<std::uint32_t> full({4, 3, 2});
  for (std::size_t i = 0; i < full.size(); ++i) full.data()[i] = static_cast<std::uint32_t>(i + 1);
  gi_->update_voxel_terrain(r(), full);
  EXPECT_EQ(gi_->terrain_size, glm::ivec3(4, 3, 2));
  EXPECT_EQ(gpu::texture_desc(gi_->terrain_volume.texture).format, WGPUTextureFormat_RGBA8UnormSrgb);
  EXPECT_EQ(read_texels32(gi_->terrain_volume.texture), full.data());

  // Reaching past the far x edge: only the first layer lands; a start on the edge writes nothing.
  gi_->partial_update_voxel_terrain(r(), partial, {3, 1, 1});
  gi_->partial_update_voxel_terrain(r(), partial, {4, 0, 0});
  gi_->partial_update_voxel_terrain(r(), partial, {0, -1, 0});
  base::Array3<std::uint32_t> expected = full;
  expected(3, 1, 1) = 7u;
  EXPECT_EQ(read_texels32(gi_->terrain_volume.texture), expected.data());

  // After a reset to a smaller world, before the next full update, partial updates stay inside
  // the new volume.
  gi_->reset_voxels(r(), {2, 2, 2});
  EXPECT_EQ(r().voxel_volume_size, (std::array<std::uint32_t, 3>{2, 2, 2}));
  gi_->partial_update_voxel_terrain(r(), base::Array3<std::uint32_t>({3, 3, 3}, 5u), {1, 1, 1});
  std::vector<std::uint32_t> after(8, 0u);
  after[7] = 5u;
  EXPECT_EQ(read_texels32(gi_->terrain_volume.texture), after);
}

}  // namespace
