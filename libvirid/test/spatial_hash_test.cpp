/*
 * Tests the spatial hash of root nodes. Inserting a node lists it in every grid cell its bounding
 * cube touches. A query reports whether any stored sphere overlaps the query sphere and passes the
 * id filter. retain drops nodes but keeps their cell lists. In CBOR, cells are written in
 * ascending order whatever the insertion order, empty lists included, and on reading, a cell given
 * twice keeps the later list.
 */
#include "libvirid/spatial_hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "libvirid/garden.hpp"
#include "base/test/stored_bytes.hpp"

namespace {

using base::types::IVec3;
using base::types::Vec3;
using libvirid::garden::RootHash;
using libvirid::plant::root::RootIndex;
using libvirid::plant::species::SpeciesIndex;
using namespace stored_bytes;

using Id = std::pair<SpeciesIndex, RootIndex>;
using Node = libvirid::spatial_hash::Node<Id>;

// A test node of radius 0.05 with a species and a root id.
Node root_node(Vec3 at, std::uint64_t species = 0, std::uint32_t idx = 1) {
  return Node{at, 0.05f, {SpeciesIndex{species}, RootIndex{idx, 1}}};
}

// Returns the non-empty cells only, sorted with CellLess so the comparison does not depend on the
// map's iteration order.
std::vector<IVec3> cells_of(const RootHash& h) {
  std::vector<IVec3> out;
  for (const auto& [cell, nodes] : h.hash)
    if (!nodes.empty()) out.push_back(cell);
  std::sort(out.begin(), out.end(), libvirid::cell_map::CellLess{});
  return out;
}

// The node at -0.01 reaches into cell -1. Cells are found by flooring, not by truncating toward
// zero.
TEST(SpatialHash, ListsANodeInEveryCellItsCubeTouches) {
  struct Case {
    Vec3 at;
    std::vector<IVec3> cells;
  };
  const Case cases[] = {
      {{0.1f, 0.1f, 0.1f}, {{0, 0, 0}}},
      {{0.3f, 0.1f, 0.1f}, {{0, 0, 0}, {1, 0, 0}}},
      {{-0.01f, 0.1f, 0.1f}, {{-1, 0, 0}, {0, 0, 0}}},
      {{0.3f, 0.3f, 0.1f}, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}},
  };
  for (const Case& c : cases) {
    RootHash h;
    h.insert(root_node(c.at));
    EXPECT_EQ(cells_of(h), c.cells) << c.at.x << ", " << c.at.y;
  }
}

TEST(SpatialHash, FindsOnlyOverlappingNodesThatPassTheFilter) {
  RootHash h;
  h.insert(root_node({1.0f, 1.0f, 1.0f}, 0));
  const auto any = [](const Id&) { return true; };
  const auto species1 = [](const Id& id) { return id.first == SpeciesIndex{1}; };
  // The radii add to 0.05 + 0.04 = 0.09. A centre 0.095 away misses, and one 0.085 away hits. The
  // species-1 filter rejects the only node, which is species 0.
  EXPECT_FALSE(h.query({1.095f, 1.0f, 1.0f}, 0.04f, any));
  EXPECT_TRUE(h.query({1.085f, 1.0f, 1.0f}, 0.04f, any));
  EXPECT_FALSE(h.query({1.0f, 1.0f, 1.0f}, 0.04f, species1));
  // Spheres that only touch do not collide.
  RootHash wide;
  wide.insert(Node{{1.0f, 1.0f, 1.0f}, 0.25f, {SpeciesIndex{0}, RootIndex{1, 1}}});
  // A distance of 0.5 equals the sum of the radii, so spheres that only touch give no hit. At
  // 0.4375 they overlap.
  EXPECT_FALSE(wide.query({1.0f, 1.0f, 1.5f}, 0.25f, any));
  EXPECT_TRUE(wide.query({1.0f, 1.0f, 1.4375f}, 0.25f, any));
  h.insert(root_node({1.0f, 1.0f, 1.01f}, 1));
  EXPECT_TRUE(h.query({1.0f, 1.0f, 1.0f}, 0.04f, species1));
}

// The same four nodes, inserted in opposite orders, serialise to the same bytes.
TEST(SpatialHash, WritesCellsInAscendingOrderAndKeepsEmptyLists) {
  RootHash a;
  RootHash b;
  const Vec3 points[] = {{2.0f, 0.1f, 0.1f}, {-1.0f, 0.1f, 0.1f}, {0.1f, -3.0f, 5.0f}, {0.1f, 0.1f, 0.1f}};
  for (const Vec3& p : points) a.insert(root_node(p));
  for (auto it = std::rbegin(points); it != std::rend(points); ++it) b.insert(root_node(*it));
  EXPECT_EQ(hex_of(base::cbor::to_bytes(a)), hex_of(base::cbor::to_bytes(b)));

  // Dropping every node leaves the five cells the nodes touched as empty lists. These are written,
  // read back and written again unchanged.
  a.retain([](const Id&) { return false; });
  const Bytes bytes = base::cbor::to_bytes(a);
  const RootHash back = decode<RootHash>(bytes);
  EXPECT_EQ(back.hash.size(), 5u);
  EXPECT_TRUE(cells_of(back).empty());
  EXPECT_EQ(hex_of(base::cbor::to_bytes(back)), hex_of(bytes));
  // An empty hash is a one-entry map from "hash" to an empty map.
  EXPECT_EQ(hex_of(base::cbor::to_bytes(RootHash{})), hex_of(hex(R"(a1 64 "hash" a0)")));
}

// The map declares two entries for the same cell: first a list with one node, then an empty list.
// Only the later, empty list remains.
TEST(SpatialHash, ReadsCellsInAnyOrderTheLaterOfTwoWinning) {
  const Bytes node = base::cbor::to_bytes(root_node({0.1f, 0.1f, 0.1f}));
  const Bytes cell = hex(R"(a3 61 "x" 00 61 "y" 00 61 "z" 00)");
  Bytes twice = hex(R"(a1 64 "hash" a2)");
  for (const Bytes& part : {cell, hex("81"), node, cell, hex("80")}) twice.insert(twice.end(), part.begin(), part.end());
  const RootHash h = decode<RootHash>(twice);
  ASSERT_EQ(h.hash.size(), 1u);
  EXPECT_TRUE(h.hash.begin()->second.empty());
  // A node whose id holds one element instead of the species and root pair is refused with a
  // length error.
  EXPECT_EQ(error_of<RootHash>(hex(R"(a1 64 "hash" a1 a3 61 "x" 00 61 "y" 00 61 "z" 00 81 a3
      68 "position" a3 61 "x" 00 61 "y" 00 61 "z" 00 66 "radius" 00 62 "id" 81 00)")),
            "invalid length 1, expected a tuple of size 2");
}

}  // namespace
