// The particle types, lifetimes and the slot bookkeeping of the particle pools, on the CPU.
#include "app/render/particles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "app/render/water_particles.hpp"
#include "app/test/temp_folder.hpp"

namespace {

namespace particles = app::render::particles;
using particles::ParticleType;
using ::testing::AllOf;
using ::testing::HasSubstr;

// Builds a complete record; extra is spliced in just before the closing pad0 field and name is the
// leading record name, so type_text("", "") gives a bare parenthesised record.
std::string type_text(std::string_view extra = "", std::string_view name = "ParticleType") {
  return std::string(name) + "(min_life: 5, max_life: 9, gravity: 1.5, drag: 0.25, acc_noise: 0.5, acc_noise_scale: 2, " +
         "acc_noise_translate: 0.01, collision_bounce: 0.3, collision_friction: 0.7, palette_index: 3, " +
         "sprite_index: 4, " + std::string(extra) + "pad0: 0.0)";
}

TEST(ParticleTypeFile, ReadsAllFieldsWithOrWithoutTheRecordNameAndSkipsUnknownFields) {
  // The three texts are the named record, the same record without its name, and one carrying an
  // unknown colour list; all must give the same values, so the unknown field is skipped even when
  // it holds a list.
  for (const std::string& text : {type_text(), type_text("", ""), type_text("colour: [1, 2, 3], ")}) {
    const auto type = particles::parse_particle_type(text);
    ASSERT_TRUE(type.has_value()) << text << ": " << type.error();
    EXPECT_EQ(type->min_life, 5);
    EXPECT_EQ(type->max_life, 9);
    EXPECT_EQ(type->gravity, 1.5f);
    EXPECT_EQ(type->acc_noise_scale, 2.0f);
    EXPECT_EQ(type->collision_friction, 0.7f);
    EXPECT_EQ(type->palette_index, 3);
    EXPECT_EQ(type->sprite_index, 4);
  }
}

TEST(ParticleTypeFile, BadRecordsAreRefusedWithTheReason) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::string full = type_text();
  // Each text breaks one rule and the error must name it: the cut text ends right before pad0, the
  // repeated min_life comes through the extra slot, and the replace lengths 11, 12 and 10 match
  // the replaced snippets exactly, so only the value changes.
  const Case cases[] = {
      {full.substr(0, full.find("pad0")) + ")", "pad0"},                       // missing field
      {type_text("min_life: 4, "), "min_life"},                               // repeated field
      {type_text("", "Particle"), "Particle"},                                // another record name
      {full + " extra", "line 1"},                                            // trailing text
      {std::string(full).replace(full.find("min_life: 5"), 11, "min_life: 5.5"), "i32"},  // integer field
      {std::string(full).replace(full.find("gravity: 1.5"), 12, "gravity: inf"), "finite"},
      {std::string(full).replace(full.find("drag: 0.25"), 10, "drag: NaN"), "finite"},
  };
  for (const Case& c : cases) {
    const auto type = particles::parse_particle_type(c.text);
    ASSERT_FALSE(type.has_value()) << c.text;
    EXPECT_THAT(type.error(), HasSubstr(c.reason)) << c.text;
  }
}

TEST(ParticleTypeFolder, ShippedTypesLoadInNameOrder) {
  const auto table = particles::load_particle_types(particles::kTypeFolder);
  ASSERT_TRUE(table.has_value()) << table.error();
  // The table is keyed by file stem, and the indices follow the alphabetical order of the shipped
  // names; every type must have a positive larger life bound.
  const std::vector<std::string> names = {"block_trail", "foam", "ray_trail", "shrink", "smash"};
  ASSERT_EQ(table->types.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(table->type_indices.at(names[i]), i) << names[i];
  for (const ParticleType& t : table->types) EXPECT_GT(std::max(t.min_life, t.max_life), 0);
}

TEST(ParticleTypeFolder, NumbersInWalkOrderAndLaterFilesTakeOverANameTheirFolderSharesWithAnother) {
  app::test::TempFolder folder;
  folder.write("a/foam.ron", type_text());
  folder.write("b.ron", type_text());
  folder.write("c/deep/foam.ron", type_text());
  // Files are numbered a/foam.ron 0, b.ron 1 and c/deep/foam.ron 2, so types keeps all three
  // records but the stem foam maps only to the last one, leaving two names.
  const auto table = particles::load_particle_types(folder.path());
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ(table->types.size(), 3u);
  EXPECT_EQ(table->type_indices.size(), 2u);
  EXPECT_EQ(table->type_indices.at("foam"), 2u);
  EXPECT_EQ(table->type_indices.at("b"), 1u);
}

TEST(ParticleTypeFolder, AMissingFolderGivesAnEmptyTable) {
  // A folder that does not exist is not an error.
  const auto table = particles::load_particle_types("no/such/folder");
  ASSERT_TRUE(table.has_value());
  EXPECT_TRUE(table->types.empty());
}

TEST(ParticleTypeFolder, ErrorsNameTheFile) {
  struct Case {
    std::string file;
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"sub/broken.ron", "ParticleType(min_life: 1)", "missing"},
      {"notes.txt", type_text(), "must end in .ron"},
      {"nan.ron", std::string(type_text()).replace(type_text().find("gravity: 1.5"), 12, "gravity: NaN"), "finite"},
  };
  // Each case puts the bad file beside a valid a.ron, so the failure comes from the bad file alone
  // and its message must carry its path inside the folder; a file without the .ron extension is
  // refused rather than skipped.
  for (const Case& c : cases) {
    app::test::TempFolder folder;
    folder.write("a.ron", type_text());
    folder.write(c.file, c.text);
    const auto table = particles::load_particle_types(folder.path());
    ASSERT_FALSE(table.has_value()) << c.file;
    EXPECT_THAT(table.error(), AllOf(HasSubstr(c.file), HasSubstr(c.reason)));
  }
}

TEST(ParticleTypeFolder, TwentyTypesFitAndTheTwentyFirstFileIsNamed) {
  app::test::TempFolder folder;
  // The two-digit names t10 to t29 give twenty files that sort in numeric order; t30 then sorts
  // last and is the file the error names.
  for (int i = 10; i < 30; ++i) folder.write("t" + std::to_string(i) + ".ron", type_text());
  const auto twenty = particles::load_particle_types(folder.path());
  ASSERT_TRUE(twenty.has_value()) << twenty.error();
  EXPECT_EQ(twenty->types.size(), particles::kMaxTypes);

  folder.write("t30.ron", type_text());
  const auto more = particles::load_particle_types(folder.path());
  ASSERT_FALSE(more.has_value());
  EXPECT_THAT(more.error(), AllOf(HasSubstr("t30.ron"), HasSubstr("more than 20")));
}

TEST(ParticleLifetime, DrawnFromTheSmallerBoundUpToTheLargerExcluded) {
  base::random::Rng rng(7);
  EXPECT_EQ(particles::draw_lifetime(12, 12, rng), 12);
  EXPECT_EQ(particles::draw_lifetime(-3, -3, rng), -3);
  // Both argument orders must yield exactly 10 to 13: the bounds are ordered first and the larger
  // one is never drawn; 400 draws make a missed value very unlikely.
  for (const auto& [a, b] : {std::pair{10, 14}, std::pair{14, 10}}) {
    std::set<std::int32_t> seen;
    for (int i = 0; i < 400; ++i) seen.insert(particles::draw_lifetime(a, b, rng));
    EXPECT_EQ(seen, (std::set<std::int32_t>{10, 11, 12, 13})) << a << " " << b;
  }
  // The whole i32 span does not overflow.
  const std::int32_t wide = particles::draw_lifetime(INT32_MIN, INT32_MAX, rng);
  // INT32_MIN to INT32_MAX spans 2^32 − 1 values, more than an i32 holds, yet the draw must still
  // stay below the excluded upper bound.
  EXPECT_LT(wide, INT32_MAX);
}

TEST(WaterParticleLifetime, FollowsTheFallHeight) {
  // The values follow 60 × sqrt(h × 2.2 × 0.32 / 9.8), truncated: h = 1 gives about 16.08, so 16,
  // and h = 10 about 50.9, so 50; four billion checks that a large unsigned height goes through
  // float without wrapping.
  EXPECT_EQ(app::render::water_particles::lifetime(0), 0);
  EXPECT_EQ(app::render::water_particles::lifetime(1), 16);
  EXPECT_EQ(app::render::water_particles::lifetime(10), 50);
  EXPECT_EQ(app::render::water_particles::lifetime(4'000'000'000u),
            static_cast<std::int32_t>(60.0f * std::sqrt(4e9f * 2.2f * 0.32f / 9.8f)));
}

TEST(ParticleRecord, SpawnValuesAndGlobals) {
  // Position gets w = 1 and velocity w = 0, so a 4×4 transform moves the position but only turns
  // the velocity.
  const particles::Particle p = particles::make_particle({{1, 2, 3}, {4, 5, 6}}, 17, 3);
  EXPECT_EQ(p.position, glm::vec4(1, 2, 3, 1));
  EXPECT_EQ(p.velocity, glm::vec4(4, 5, 6, 0));
  EXPECT_EQ(p.life, 17);
  EXPECT_EQ(p.initial_life, 17);
  EXPECT_EQ(p.type_index, 3u);
  EXPECT_EQ(p.pad, 0u);

  const particles::Globals g = particles::make_globals({2, -3, 5}, 42.0f);
  // world_to_cell scales by 6.25 and subtracts the origin: x 1 becomes 6.25 − 2, y 0.16 becomes 1
  // + 3 for origin y −3, and z 0 becomes −5.
  EXPECT_EQ(g.world_to_cell * glm::vec4(1.0f, 0.16f, 0.0f, 1.0f), glm::vec4(6.25f - 2.0f, 1.0f + 3.0f, -5.0f, 1.0f));
  EXPECT_EQ(g.frame_counter, 42.0f);
  EXPECT_EQ(g.pad, (std::array<float, 3>{}));
}

using Range = app::render::range_alloc::Range<std::uint64_t>;

TEST(SlotPool, ABatchKeepsItsRangeForItsFramesAndGivesItBackOnTheStepAfter) {
  particles::SlotPool pool;
  // Batches are placed first-fit from slot 0 in call order, whatever their frame count.
  ASSERT_EQ(pool.reserve(10, 2), Range(0, 10));
  ASSERT_EQ(pool.reserve(5, 0), Range(10, 15));
  ASSERT_EQ(pool.reserve(3, -4), Range(15, 18));
  ASSERT_EQ(pool.reserve(4, 1), Range(18, 22));

  pool.age();  // the F <= 0 batches go; the others keep their order
  ASSERT_EQ(pool.batches().size(), 2u);
  EXPECT_EQ(pool.batches()[0].range, Range(0, 10));
  EXPECT_EQ(pool.batches()[0].frames_left, 1);
  EXPECT_EQ(pool.batches()[1].range, Range(18, 22));
  // The freed ranges [10, 15) and [15, 18) merge into one free range.
  EXPECT_EQ(pool.allocator().free_ranges(), (std::vector<Range>{{10, 18}, {22, particles::kPoolSlots}}));

  // A batch reserved for F frames survives F calls to age and is released on the next: the 2-frame
  // batch goes on the third age.
  pool.age();
  ASSERT_EQ(pool.batches().size(), 1u);
  EXPECT_EQ(pool.batches()[0].frames_left, 0);
  pool.age();
  EXPECT_TRUE(pool.batches().empty());
  EXPECT_EQ(pool.allocator().free_ranges(), (std::vector<Range>{{0, particles::kPoolSlots}}));
}

TEST(SlotPool, NearlyFullOrFragmentedPoolsRefuseBatchesLargerThanEveryFreeRange) {
  particles::SlotPool pool;
  ASSERT_EQ(pool.reserve(10, 0), Range(0, 10));  // given back at the next step
  // Fills the pool behind the 10-slot batch up to its last 20 slots.
  ASSERT_TRUE(pool.reserve(particles::kPoolSlots - 30, 5));
  pool.age();
  // 30 slots are free, in pieces of 10 and 20.
  EXPECT_FALSE(pool.reserve(21, 5));
  // A refused reserve adds no batch.
  EXPECT_EQ(pool.batches().size(), 1u);
  // The 20-slot request fits only the tail range; the 10-slot one then takes the head range,
  // leaving nothing free.
  EXPECT_EQ(pool.reserve(20, 5), Range(particles::kPoolSlots - 20, particles::kPoolSlots));
  EXPECT_EQ(pool.reserve(10, 5), Range(0, 10));
  EXPECT_FALSE(pool.reserve(1, 5));
  EXPECT_EQ(pool.batches().size(), 3u);
}

}  // namespace
