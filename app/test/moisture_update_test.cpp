// The moisture and moss passes on the software driver: records land in the right texels, the
// day's decay reaches every texel, and lists longer than the record buffer are applied whole.
#include "app/render/moisture_update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/render/global_illumination.hpp"
#include "app/render/texture.hpp"
#include "app/test/renderer_fixture.hpp"

namespace {

namespace mu = app::render::moisture_update;
using app::render::global_illumination::GiUpdateManager;
using app::render::moisture_update::MoistureUpdate;
using app::render::texture::RgbaVoxel;
using app::render::texture::Texture;
using app::render::texture::TextureData3d;
using app::render::texture::TextureFormat3d;
using MoistureRecord = game::render::MoistureUpdate;
using game::render::MossUpdate;

// The expected record groups follow floor(records / 128) + 1: 127 → 1, 128 → 2, 256 → 3, and zero
// records still dispatch one group. The decay rounds each side up by 8, 8 and 4: {17, 9, 5} → {3,
// 2, 2}.
TEST(MoistureDispatch, RecordPassesAndTheDecayCoverEveryRecordAndTexel) {
  struct Case {
    std::uint32_t records;
    std::uint32_t groups;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{127, 1}, Case{128, 2}, Case{129, 2}, Case{256, 3}})
    EXPECT_EQ(mu::record_workgroups(c.records), c.groups) << c.records;
  using Size = std::array<std::uint32_t, 3>;
  EXPECT_EQ(mu::decay_workgroups({16, 8, 4}), (Size{2, 1, 1}));
  EXPECT_EQ(mu::decay_workgroups({17, 9, 5}), (Size{3, 2, 2}));
  // Smaller than one workgroup still decays.
  EXPECT_EQ(mu::decay_workgroups({7, 7, 3}), (Size{1, 1, 1}));
}

// Coordinates are cast to 8 bits; every value used here is below 256, so the out-of-range cases 5,
// 9 and 10 keep their values.
MoistureRecord record(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint8_t amount) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(z), amount};
}

// Packs the raw record: three int32 coordinates in bytes 0 to 11, then the four density bytes at
// 12 to 15, in host byte order. Negative coordinates such as -1 survive, unlike in record().
MossUpdate moss_record(std::int32_t x, std::int32_t y, std::int32_t z, RgbaVoxel densities) {
  MossUpdate out{};
  const std::int32_t position[3] = {x, y, z};
  std::memcpy(out.data(), position, 12);
  std::memcpy(out.data() + 12, densities.data(), 4);
  return out;
}

class MoistureUpdateTest : public app::test::RendererTest {
 protected:
  // A world of 5 x 9 x 10 voxels: no side a multiple of the decay's workgroup.
  static constexpr std::array<std::size_t, 3> kShape{5, 9, 10};

  // Returns early when the base fixture skipped the test. Otherwise each start texel is {i % 256,
  // 200, 7, 9}, which differs from anything a record writes ({amount, 0, 0, 255}), so stray writes
  // and the decay of channel 0 both show.
  void SetUp() override {
    RendererTest::SetUp();
    if (IsSkipped()) return;
    moisture_.emplace(MoistureUpdate::create(r(), builder()));
    base::Array3<RgbaVoxel> start(kShape);
    for (std::size_t i = 0; i < start.size(); ++i)
      start.data()[i] = {static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(200), 7, 9};
    // Kept as the baseline that each test edits into its expected volume.
    start_ = start;
    r().voxel_volume = Texture::create_3d({5, 9, 10}, TextureFormat3d::Rgba8Unorm, false, gpu().queue, gpu().device,
                                          TextureData3d(start));
    // Created without data; the moss test compares against a default-constructed Array3, so it
    // expects this volume to start zeroed.
    r().moss_volume = Texture::create_3d({5, 9, 10}, TextureFormat3d::Rgba8Unorm, false, gpu().queue, gpu().device);
  }

  // One 32-bit texel per RGBA8 voxel, copied in index order, so the result compares directly with
  // an Array3 of kShape (5 * 9 * 10 = 450 texels).
  static base::Array3<RgbaVoxel> volume(const Texture& t) {
    const std::vector<std::uint32_t> texels = read_texels32(t.texture);
    base::Array3<RgbaVoxel> out(kShape);
    std::memcpy(out.data().data(), texels.data(), texels.size() * 4);
    return out;
  }

  std::optional<MoistureUpdate> moisture_;
  base::Array3<RgbaVoxel> start_;
};

TEST_F(MoistureUpdateTest, FrameRecordsSetTheMoistureOfTheirVoxelOnly) {
  const std::vector<MoistureRecord> records = {record(0, 0, 0, 17), record(4, 8, 9, 255), record(2, 3, 4, 0),
                                               // outside the volume: ignored
                                               record(5, 0, 0, 99), record(0, 9, 0, 99), record(0, 0, 10, 99)};
  moisture_->frame_moisture(r(), records);
  base::Array3<RgbaVoxel> expected = start_;
  // A record replaces the whole texel, not just its moisture: the other channels become 0, 0 and
  // 255.
  expected(0, 0, 0) = {17, 0, 0, 255};
  expected(4, 8, 9) = {255, 0, 0, 255};
  expected(2, 3, 4) = {0, 0, 0, 255};
  EXPECT_EQ(volume(r().voxel_volume), expected);

  // An empty list changes nothing and leaves the count at zero.
  moisture_->frame_moisture(r(), {});
  EXPECT_EQ(volume(r().voxel_volume), expected);
  // The first word of the count buffer holds the record count of the last pass, which is zero for
  // an empty list.
  EXPECT_EQ(read<std::uint32_t>(moisture_->count_buffer(), 12)[0], 0u);
}

TEST_F(MoistureUpdateTest, ANewDayDecaysEveryTexelThenAppliesSoilAndWaterRecords) {
  GiUpdateManager gi;
  gi.resize({128, 8, 64});
  // Every lighting column starts at {300, true} so that the day update is seen to change it to
  // {180, false}.
  for (auto& [key, state] : gi.chunks()) state = {300, true};
  const std::vector<MoistureRecord> soil = {record(1, 1, 1, 50), record(4, 8, 9, 60)};
  const std::vector<MoistureRecord> water = {record(1, 1, 1, 70), record(3, 2, 1, 80), record(2, 2, 2, 90)};
  moisture_->update_moisture(r(), soil, water, gi);

  base::Array3<RgbaVoxel> expected = start_;
  // The decay scales channel 0 by 0.75 and rounds, so 200 → 150 and 255 → 191. The tolerance of 1
  // below allows for GPU rounding.
  for (RgbaVoxel& v : expected.data()) v[0] = static_cast<std::uint8_t>(std::lround(v[0] * 0.75f));
  // Soil first, then water: the later record of a voxel wins.
  expected(4, 8, 9) = {60, 0, 0, 255};
  // Soil wrote 50 here first; the water record of 70 comes later and wins.
  expected(1, 1, 1) = {70, 0, 0, 255};
  expected(3, 2, 1) = {80, 0, 0, 255};
  expected(2, 2, 2) = {90, 0, 0, 255};
  const base::Array3<RgbaVoxel> got = volume(r().voxel_volume);
  for (std::size_t i = 0; i < got.size(); ++i)
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(got.data()[i][c], expected.data()[i][c], 1) << i << " channel " << c;
  // The last pass's count, then the volume's height and depth from the decay.
  EXPECT_THAT(read<std::uint32_t>(moisture_->count_buffer(), 12), ::testing::ElementsAre(3u, 9u, 5u));
  // The day update of the lighting ran.
  for (const auto& [key, state] : gi.chunks())
    EXPECT_EQ(state, (app::render::global_illumination::ColumnState{180, false}));
}

TEST_F(MoistureUpdateTest, MossRecordsSetTheFourDensitiesOfTheirCell) {
  // x = -1 and x = 5 lie outside [0, 5), so these two records are dropped and their cells stay
  // zero.
  const std::vector<MossUpdate> records = {moss_record(0, 0, 0, {255, 0, 0, 0}), moss_record(4, 8, 9, {1, 2, 3, 4}),
                                           moss_record(-1, 0, 0, {9, 9, 9, 9}), moss_record(5, 0, 0, {9, 9, 9, 9})};
  moisture_->update_moss(r(), records);
  base::Array3<RgbaVoxel> expected(kShape);
  expected(0, 0, 0) = {255, 0, 0, 0};
  expected(4, 8, 9) = {1, 2, 3, 4};
  EXPECT_EQ(volume(r().moss_volume), expected);
}

TEST_F(MoistureUpdateTest, ListsLongerThanTheBufferAreAppliedWholeAndInOrder) {
  // Capacity + 3 records: the first fill the buffer, the rest follow in a second pass and win
  // over earlier records of the same voxel.
  std::vector<MoistureRecord> records(mu::kMoistureCapacity, record(1, 1, 1, 10));
  // Every record before this one holds 10 for the same voxel and fills the buffer; this one goes
  // into the second pass and overwrites them with 20.
  records.push_back(record(1, 1, 1, 20));
  records.push_back(record(2, 2, 2, 30));
  records.push_back(record(3, 3, 3, 40));
  moisture_->frame_moisture(r(), records);
  const base::Array3<RgbaVoxel> got = volume(r().voxel_volume);
  EXPECT_EQ(got(1, 1, 1)[0], 20);
  EXPECT_EQ(got(2, 2, 2)[0], 30);
  EXPECT_EQ(got(3, 3, 3)[0], 40);
  // The second pass held only the 3 records left over.
  EXPECT_EQ(read<std::uint32_t>(moisture_->count_buffer(), 4)[0], 3u);

  // Capacity copies of one cell, then one more record; the extra record at (4, 8, 9) lands in a
  // second pass and must still be applied.
  std::vector<MossUpdate> moss(mu::kMossCapacity, moss_record(0, 0, 0, {1, 1, 1, 1}));
  moss.push_back(moss_record(4, 8, 9, {5, 6, 7, 8}));
  moisture_->update_moss(r(), moss);
  EXPECT_EQ(volume(r().moss_volume)(4, 8, 9), (RgbaVoxel{5, 6, 7, 8}));
}

}  // namespace
