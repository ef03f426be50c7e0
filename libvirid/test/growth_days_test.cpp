// Many days of the root, rhizome, bending, flower and moss phases on a small garden: the values
// stay finite and bounded, and a garden written and read back after 50 days grows its 51st day
// exactly like the one that was not.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "base/cbor.hpp"
#include "base/random.hpp"
#include "libvirid/test/growth_days.hpp"

namespace {

using namespace growth_days;

const std::vector<Vec3> kSeeds{Vec3(1.6f, 1.5f, 1.6f), Vec3(3.0f, 1.5f, 3.2f), Vec3(1.0f, 1.2f, 3.8f)};

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

TEST(GrowthDays, AHundredDaysStayFiniteAndBounded) {
  base::random::seed_thread(2024);
  Garden g = sown_garden(kSeeds);
  const auto t = garden_terrain();
  testing::internal::CaptureStderr();
  for (int d = 0; d < 100; ++d) day(g, t);
  (void)testing::internal::GetCapturedStderr();

  const Species& s = *g.species.get(0);
  EXPECT_GT(s.rhizomes.size(), 3u);  // the network spread
  // Nodes placed by growth keep 0.2 apart, roots of one species 0.09: both fill the soil at most.
  EXPECT_LT(s.rhizomes.size(), 12000u);
  EXPECT_LT(s.roots.size(), 150000u);
  EXPECT_EQ(s.stems.roots().size(), s.stems.size());  // no shoot growth here: base stems only
  s.rhizomes.for_each([](RhizomeIndex, const auto& r) {
    EXPECT_TRUE(finite(r.position));
    EXPECT_TRUE(r.debug >= 0.0f && r.debug <= 1.0f);
  });
  s.roots.for_each([](RootIndex, const auto& r) {
    EXPECT_TRUE(finite(r.position));
    EXPECT_TRUE(r.health >= 0.0f && r.health <= 1.0f);
    EXPECT_TRUE(std::isfinite(r.rot_speed));
  });
  for (const auto& b : s.root_buds) EXPECT_TRUE(std::isfinite(b.progress));
  for (const auto& b : s.rhizome_buds) EXPECT_TRUE(std::isfinite(b.progress));
  s.stems.for_each([](StemIndex, const auto& st) {
    EXPECT_TRUE(finite(st.angular_vel));
    EXPECT_TRUE(std::isfinite(st.bent_rotation.s));
  });
  const auto& moss = g.moss_species.get(0)->chunks;
  EXPECT_FALSE(moss.empty());
  for (const auto& [c, m] : moss) EXPECT_TRUE(m.density > 0.05f && m.density <= 1.0f);
  EXPECT_EQ(g.check_stored(), std::nullopt);
}

TEST(GrowthDays, AGardenReadBackGrowsTheSameNextDay) {
  base::random::seed_thread(77);
  Garden g = sown_garden(kSeeds);
  const auto t = garden_terrain();
  testing::internal::CaptureStderr();
  for (int d = 0; d < 50; ++d) day(g, t);
  const std::vector<std::uint8_t> saved = base::cbor::to_bytes(g);
  auto read = base::cbor::from_bytes<Garden>(saved);
  ASSERT_TRUE(read.has_value());
  Garden loaded = std::move(*read);
  ASSERT_EQ(loaded.check_stored(), std::nullopt);

  base::random::seed_thread(51);
  day(g, t);
  base::random::seed_thread(51);
  day(loaded, t);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(base::cbor::to_bytes(loaded), base::cbor::to_bytes(g));
  EXPECT_GT(g.species.get(0)->rhizomes.size(), 1u);
}

}  // namespace
