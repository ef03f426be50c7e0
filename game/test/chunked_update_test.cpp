/*
 * Tests UpdateRegistry and check_world_size. UpdateRegistry keeps six flag bits per chunk of the
 * world's X–Z plane, plus a list of dirty voxel boxes. Most tests start from drained(), mark
 * positions, then read the flags through chunk and drain_chunks and the boxes through dirty and
 * take_dirty.
 */
#include "game/system/chunked_update.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <utility>

namespace {

using game::system::chunked_update::UpdateRegistry;
using game::system::chunked_update::VoxelBox;

// Gathers every chunk with any consumer bit set, as a set so the comparison ignores scan order.
std::set<std::pair<int, int>> flagged(const UpdateRegistry& r) {
  std::set<std::pair<int, int>> out;
  for (int cx = 0; cx < r.chunks_x(); ++cx)
    for (int cz = 0; cz < r.chunks_z(); ++cz)
      if (r.chunk(cx, cz) != 0) out.insert({cx, cz});
  return out;
}

// A registry whose initial flags are drained by every consumer.
UpdateRegistry drained(glm::ivec3 size) {
  UpdateRegistry r(size);
  (void)r.take_dirty();
  // Bits 0 to 5 are drained once each; with take_dirty this leaves no flag and no box, so a test
  // sees only what it marks.
  for (int bit = 0; bit < 6; ++bit) r.drain_chunks(bit, [](int, int) {});
  return r;
}

TEST(UpdateRegistry, StartsWithEverythingDirty) {
  const UpdateRegistry r({64, 32, 48});
  // Chunks are 16 cells wide: 64 / 16 = 4 along X and 48 / 16 = 3 along Z, while the Y size of 32
  // plays no part.
  EXPECT_EQ(r.chunks_x(), 4);
  EXPECT_EQ(r.chunks_z(), 3);
  for (int cx = 0; cx < 4; ++cx)
    for (int cz = 0; cz < 3; ++cz) EXPECT_EQ(r.chunk(cx, cz), 0x3f);
  ASSERT_EQ(r.dirty().size(), 1u);
  EXPECT_EQ(r.dirty()[0], (VoxelBox{{0, 0, 0}, {64, 32, 48}}));
}

TEST(UpdateRegistry, MarkDirtyFlagsTheTouchedChunks) {
  struct Case {
    glm::ivec3 p;
    std::set<std::pair<int, int>> chunks;
  };
  // Edge cases: 14 reaches chunk 1 but 13 does not, 15,15 touches four chunks, a mark past the
  // 64-wide world flags nothing, and -17 still flags chunk 0 but -18 flags none.
  const Case cases[] = {
      {{0, 5, 0}, {{0, 0}}},
      {{14, 0, 3}, {{0, 0}, {1, 0}}},
      {{13, 0, 3}, {{0, 0}}},
      {{15, 0, 15}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {{64 + 5, 0, 0}, {}},
      {{-17, 0, 0}, {{0, 0}}},
      {{-18, 0, 0}, {}},
      {{63, 0, 47}, {{3, 2}}},
  };
  for (const Case& c : cases) {
    UpdateRegistry r = drained({64, 32, 48});
    r.mark_dirty(c.p);
    EXPECT_EQ(flagged(r), c.chunks) << c.p.x << "," << c.p.z;
    ASSERT_EQ(r.dirty().size(), 1u);
    // The box is recorded unclipped, from p - 1 to p + 2, even when it lies outside the world.
    EXPECT_EQ(r.dirty()[0], (VoxelBox{c.p - 1, c.p + 2}));
    // A touched chunk gets all six bits, not one per consumer.
    for (const auto& [cx, cz] : c.chunks) EXPECT_EQ(r.chunk(cx, cz), 0x3f);
  }
}

TEST(UpdateRegistry, ConsumersClearOnlyTheirOwnBit) {
  UpdateRegistry r = drained({32, 16, 32});
  r.mark_dirty({0, 5, 0});
  std::vector<std::pair<int, int>> rebuilt;
  r.drain_chunks(0, [&](int cx, int cz) { rebuilt.push_back({cx, cz}); });
  EXPECT_EQ(rebuilt, (std::vector<std::pair<int, int>>{{0, 0}}));
  // 0x3e is 0x3f without bit 0, so the other five consumers still have the chunk pending.
  EXPECT_EQ(r.chunk(0, 0), 0x3e);
  rebuilt.clear();
  r.drain_chunks(0, [&](int cx, int cz) { rebuilt.push_back({cx, cz}); });
  EXPECT_TRUE(rebuilt.empty());
}

TEST(UpdateRegistry, UpdateAllFlagsEveryChunkInScanOrderWithoutABox) {
  UpdateRegistry r = drained({32, 16, 48});
  r.update_all();
  EXPECT_TRUE(r.dirty().empty());
  std::vector<std::pair<int, int>> order;
  r.drain_chunks(0, [&](int cx, int cz) { order.push_back({cx, cz}); });
  // update_all records no box, and draining walks X outer, Z inner over the 2 x 3 chunks of a 32 x
  // 48 world.
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
}

TEST(UpdateRegistry, PositionsAtTheEndsOfIntOnlyClip) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  struct Case {
    glm::ivec3 p;
    std::set<std::pair<int, int>> chunks;
    VoxelBox box;
  };
  // At the ends of int the box saturates: x = kMax gives max kMax, not kMax + 2, and x = kMin
  // gives min kMin. Extreme Y still flags chunk (0, 0), since only X and Z pick chunks.
  const Case cases[] = {
      {{kMax, 0, 0}, {}, {{kMax - 1, -1, -1}, {kMax, 2, 2}}},
      {{kMax - 1, 0, 0}, {}, {{kMax - 2, -1, -1}, {kMax, 2, 2}}},
      {{kMax - 2, 0, 0}, {}, {{kMax - 3, -1, -1}, {kMax, 2, 2}}},
      {{0, 0, kMax}, {}, {{-1, -1, kMax - 1}, {2, 2, kMax}}},
      {{kMin, 0, 0}, {}, {{kMin, -1, -1}, {kMin + 2, 2, 2}}},
      {{kMin + 1, 0, kMin}, {}, {{kMin, -1, kMin}, {kMin + 3, 2, kMin + 2}}},
      {{3, kMax, 3}, {{0, 0}}, {{2, kMax - 1, 2}, {5, kMax, 5}}},
      {{3, kMin, 3}, {{0, 0}}, {{2, kMin, 2}, {5, kMin + 2, 5}}},
      {{kMax, kMax, kMax}, {}, {{kMax - 1, kMax - 1, kMax - 1}, {kMax, kMax, kMax}}},
      {{kMin, kMin, kMin}, {}, {{kMin, kMin, kMin}, {kMin + 2, kMin + 2, kMin + 2}}},
  };
  for (const Case& c : cases) {
    UpdateRegistry r = drained({32, 16, 32});
    r.mark_dirty(c.p);
    EXPECT_EQ(flagged(r), c.chunks) << c.p.x << "," << c.p.y << "," << c.p.z;
    ASSERT_EQ(r.dirty().size(), 1u);
    EXPECT_EQ(r.dirty()[0], c.box) << c.p.x << "," << c.p.y << "," << c.p.z;
  }
}

TEST(UpdateRegistry, TakeDirtyKeepsMarkingOrderAndEmptiesTheList) {
  UpdateRegistry r = drained({16, 16, 16});
  r.mark_dirty({1, 1, 1});
  r.mark_dirty({5, 5, 5});
  const auto boxes = r.take_dirty();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].min, glm::ivec3(0));
  // Each box starts one cell below its mark, so (1,1,1) gives 0 and (5,5,5) gives 4, kept in
  // marking order.
  EXPECT_EQ(boxes[1].min, glm::ivec3(4));
  EXPECT_TRUE(r.dirty().empty());
}

}  // namespace

namespace {

TEST(WorldSize, OnlyMultiplesOfSixteenAlongXAndZAreBuilt) {
  using game::system::chunked_update::check_world_size;
  EXPECT_TRUE(check_world_size({128, 128, 128}));
  // Y need not be a multiple of 16, so 7 is accepted, while z = 8 and any zero size are refused.
  EXPECT_TRUE(check_world_size({16, 7, 32}));
  EXPECT_EQ(check_world_size({20, 16, 16}).error(), "world size 20 x 16 x 16: x and z must be multiples of 16");
  EXPECT_FALSE(check_world_size({16, 16, 8}));
  EXPECT_FALSE(check_world_size({0, 16, 16}));
  EXPECT_FALSE(check_world_size({16, 0, 16}));
}

}  // namespace
