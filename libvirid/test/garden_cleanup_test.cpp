// The end-of-day cleanup of the garden's spatial hashes after the root and rhizome phases.
#include <type_traits>

#include <gtest/gtest.h>

#include "libvirid/garden.hpp"
#include "libvirid/plant/rhizome_growth.hpp"
#include "libvirid/plant/root_growth.hpp"
#include "libvirid/test/growth_fixtures.hpp"

namespace {

using namespace growth_fixtures;
using libvirid::garden::Garden;
using libvirid::plant::species::SpeciesIndex;

// The growth phases take the garden's own hashes.
static_assert(std::is_same_v<libvirid::garden::RootHash, libvirid::plant::root::RootHash>);
static_assert(std::is_same_v<libvirid::garden::RhizomeHash, libvirid::plant::rhizome::RhizomeHash>);

TEST(GardenCleanup, DropsNodesOfRemovedOrgansAndKeepsANewOrganInTheReusedSlot) {
  Garden g;
  g.species.put(species());
  Species& s = *g.species.get(0);
  const RhizomeIndex r = rhizome_root(s, centre({1, 1, 1}));
  const RootIndex t = tree_root(s, r, centre({1, 1, 1}));
  const RootIndex old = root_child(s, t, centre({2, 1, 1}));
  const auto any = [](const auto&) { return true; };
  g.root_hash.insert({centre({2, 1, 1}), 0.05f, {SpeciesIndex{0}, old}});
  g.rhizome_hash.insert({centre({1, 1, 1}), 0.1f, {SpeciesIndex{0}, r}});

  // The root dies during the day; its node blocks until the cleanup.
  s.roots.remove_recursive(old);
  EXPECT_TRUE(g.root_hash.query(centre({2, 1, 1}), 0.04f, any));
  // A new root takes the freed slot under a newer version, somewhere else.
  const RootIndex fresh = root_child(s, t, centre({5, 1, 1}));
  ASSERT_EQ(fresh.idx, old.idx);
  g.root_hash.insert({centre({5, 1, 1}), 0.05f, {SpeciesIndex{0}, fresh}});

  g.purge_spatial_hashes();
  EXPECT_FALSE(g.root_hash.query(centre({2, 1, 1}), 0.04f, any));
  EXPECT_TRUE(g.root_hash.query(centre({5, 1, 1}), 0.04f, any));
  EXPECT_TRUE(g.rhizome_hash.query(centre({1, 1, 1}), 0.04f, any));
  // The old node's cell stays, with an empty list.
  ASSERT_TRUE(g.root_hash.hash.contains(IVec3(2, 1, 1)));
  EXPECT_TRUE(g.root_hash.hash.at(IVec3(2, 1, 1)).empty());
}

TEST(GardenCleanup, AGardenWithoutPlantsIsUnchanged) {
  Garden g;
  g.species.put(species());
  g.purge_spatial_hashes();
  EXPECT_TRUE(g.root_hash.hash.empty());
  EXPECT_TRUE(g.rhizome_hash.hash.empty());
}

}  // namespace
