/*
 * Tests the garden's construction, its CBOR stored form and the checks that loading applies. A
 * garden is built with one plant species record per species table slot and one moss record per
 * moss slot. `populated` fills a garden with organs of every kind, a freed stem slot, a stale hash
 * node and non-finite floats. That garden must be written again byte for byte after a read, and
 * copies spoiled one link or value at a time must be refused with a message naming the fault.
 * Further tests bound the memory a store may claim against its size, check the spatial hash purge,
 * and check how each record names itself and its fields when read.
 */
#include "libvirid/garden.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "libvirid/dead_leaves.hpp"
#include "base/test/stored_bytes.hpp"

namespace {

using base::types::Vec3;
using libvirid::forest::on_node;
using libvirid::forest::on_rhizome;
using libvirid::garden::Garden;
using libvirid::plant::Flower;
using libvirid::plant::FlowerState;
using libvirid::plant::bud::Bud;
using libvirid::plant::leaf::Leaf;
using libvirid::plant::rhizome::Rhizome;
using libvirid::plant::rhizome::RhizomeBud;
using libvirid::plant::rhizome::RhizomeIndex;
using libvirid::plant::root::Root;
using libvirid::plant::root::RootBud;
using libvirid::plant::root::RootIndex;
using libvirid::plant::species::Species;
using libvirid::plant::species::SpeciesIndex;
using libvirid::plant::stem::Stem;
using libvirid::plant::stem::StemIndex;
using namespace stored_bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Stored with organs so the round trip can show that NaN, infinity and negative zero come back
// exactly.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Minimal parameters. `branch_types` sets how many ranks a bud or stem may have, and
// `count_per_node` sets the leaf limit per stem node that the refusal tests hit. The model path
// stays inside the model folder.
libvirid::params::Params plant_params(const std::string& name, std::size_t branch_types) {
  libvirid::params::Params p;
  p.name = name;
  p.leaf_size = 0.1f;
  p.geometry.path = name + ".glb";
  p.growth_habit.radius_exponent = 2.0f;
  p.growth_habit.latent_branch_mult = 0.5f;
  p.growth_habit.leaf_alignment.count_per_node = 2;
  p.branch_types.resize(branch_types);
  return p;
}

// Only the name and a colour are set; the rest keep their defaults.
libvirid::moss::Params moss_params(const std::string& name) {
  libvirid::moss::Params p;
  p.name = name;
  p.color_a = {10, 20, 30, 255};
  return p;
}

// The keys of the map at the start of `b`, in order.
std::vector<std::string> keys_of(const Bytes& b) {
  base::cbor::Reader r(b);
  base::cbor::Head h;
  base::cbor::Container c;
  std::vector<std::string> out;
  if (!r.read_head(h) || h.major != 5 || !r.open(h, c)) return out;
  for (bool more = false; r.next(c, more) && more;) {
    base::cbor::Head k;
    std::string name;
    if (!r.read_head(k) || !r.read_string_into(k, name) || !r.skip()) break;
    out.push_back(name);
  }
  return out;
}

// Keys of the organs the populated garden holds, to spoil them in the tests.
struct Keys {
  RhizomeIndex r0, r1;
  StemIndex base, s1, s2, s3;
  RootIndex root0, root1;
};

// Two species in slots 0 and 2 (slot 1 vacant), a few organs of each kind, a stem slot freed by
// pruning, hash nodes (one of them stale), a seed, two moss species, NaN, infinity and -0.0.
Garden populated(Keys* keys = nullptr) {
  libvirid::params::SpeciesTable table;
  table.put(plant_params("fern", 2));
  table.put(plant_params("gone", 1));
  table.put(plant_params("ivy", 1));
  libvirid::moss::MossTable moss;
  moss.put(moss_params("green"));
  moss.put(moss_params("grey"));
  Garden g = Garden::create(table, moss, {32, 16, 24});
  (void)g.species.remove(1);

  Keys k;
  Species& fern = *g.species.get(0);
  // The first rhizome node is a root on the null rhizome. Its debug NaN, and the -0.0 on the
  // second node, test exact float storage.
  k.r0 = fern.rhizomes.insert(on_rhizome<RhizomeIndex>(RhizomeIndex::null()), Rhizome{{1.0f, 0.5f, 1.0f}, kNaN});
  k.r1 = fern.rhizomes.insert(on_node(k.r0), Rhizome{{1.2f, 0.5f, 1.0f}, -0.0f});
  Stem base_stem;
  base_stem.transform[3] = {1.0f, 0.51f, 1.0f, 1.0f};
  base_stem.angular_vel = {kInf, -0.0f, 0.0f};
  base_stem.length = 0.01f;
  base_stem.radius = 0.008f;
  base_stem.debug = {1, 2, 3, 255};
  // The base stem hangs on the rhizome node r0, and the other stems hang on stem nodes.
  k.base = fern.stems.insert(on_rhizome<StemIndex>(k.r0), base_stem);
  Stem upper = base_stem;
  upper.rank = 1;
  upper.alive = false;
  upper.created_at = 9;
  upper.local_rotation = {0.5f, {0.5f, -0.5f, 0.5f}};
  k.s1 = fern.stems.insert(on_node(k.base), upper);
  k.s2 = fern.stems.insert(on_node(k.base), upper);
  k.s3 = fern.stems.insert(on_node(k.s1), upper);
  // Removing s2 leaves a vacant stem slot at an even version, which later tests reuse and name as
  // a pruned stem.
  fern.stems.remove_recursive(k.s2);
  Leaf leaf;
  leaf.parent = k.s1;
  leaf.health = 0.1f;
  leaf.light = {{0.0f, 1.0f, 0.0f}, -0.0f, kNaN};
  // Two leaves, one on s1 and one on s3, so no stem node exceeds the two leaves per node that
  // `count_per_node` allows.
  fern.leaves = {leaf, leaf};
  fern.leaves[1].parent = k.s3;
  Flower flower;
  flower.parent = k.s3;
  flower.state = FlowerState::Flowering;
  flower.timer = 3;
  fern.flowers = {flower};
  Bud bud;
  bud.parent = k.s3;
  bud.rank = 1;
  // Larger than 2^32, so the stored form must keep the full 64-bit count.
  bud.segment_count = 5'000'000'000ull;
  bud.progress = 0.25f;
  fern.buds = {bud};
  k.root0 = fern.roots.insert(on_rhizome<RootIndex>(k.r0), Root{{1.0f, 0.4f, 1.0f}, 1.0f, 0.0f});
  k.root1 = fern.roots.insert(on_node(k.root0), Root{{1.0f, 0.3f, 1.0f}, 0.5f, 0.125f});
  // The root tip hangs on root1 and the rhizome tip on r1; the refusal cases remove these nodes to
  // break the links.
  fern.root_buds = {RootBud{{1.0f, 0.0f, 0.0f}, 1.0f, k.root1, false}};
  fern.rhizome_buds = {RhizomeBud{{0.0f, 0.0f, -1.0f}, 0.5f, k.r1, false}};

  Species& ivy = *g.species.get(2);
  const RhizomeIndex ivy_r = ivy.rhizomes.insert(on_rhizome<RhizomeIndex>(RhizomeIndex::null()), Rhizome{{3.0f, 0.5f, 3.0f}, 0.0f});
  const StemIndex ivy_stem = ivy.stems.insert(on_rhizome<StemIndex>(ivy_r), base_stem);
  const RootIndex ivy_root = ivy.roots.insert(on_rhizome<RootIndex>(ivy_r), Root{{3.0f, 0.4f, 3.0f}, 1.0f, 0.0f});
  ivy.buds = {Bud{ivy_stem, 0, 0, 1.0f, {}, 1.0f, false}};

  // Hash nodes pair a species index with an organ key. RootIndex{9, 1} names no fern root and is
  // the stale node the purge drops.
  g.rhizome_hash.insert({{1.2f, 0.5f, 1.0f}, 0.1f, {SpeciesIndex{0}, k.r1}});
  g.root_hash.insert({{1.0f, 0.3f, 1.0f}, 0.05f, {SpeciesIndex{0}, k.root1}});
  g.root_hash.insert({{3.0f, 0.4f, 3.0f}, 0.05f, {SpeciesIndex{2}, ivy_root}});
  g.root_hash.insert({{2.0f, 0.4f, 2.0f}, 0.05f, {SpeciesIndex{0}, RootIndex{9, 1}}});
  // A seed of ivy (species 2), with a negative-zero coordinate.
  g.new_plants = {{SpeciesIndex{2}, {1.0f, 2.0f, -0.0f}}};
  g.moss_species.get(0)->plant({0.5f, 0.0f, 0.5f});
  g.moss_species.get(0)->plant({-0.5f, 0.0f, 0.5f});
  // Only the first chunk's light is made NaN, as another non-finite value for the round trip.
  g.moss_species.get(0)->chunks.begin()->second.light = kNaN;
  // Distinct non-default counters, so the round trip shows each field is kept.
  g.next_id = 7;
  g.start_ids = {3, 4};
  g.timestep = 12;
  g.node_count = 99;
  g.bounds_min = {-4, 0, -1};
  if (keys != nullptr) *keys = k;
  return g;
}

// Each table slot becomes a species record at the same index, and each moss record starts with no
// chunks. The bounds span from the origin to `size`.
TEST(Garden, IsCreatedWithOneRecordPerSpeciesAtItsIndex) {
  libvirid::params::SpeciesTable table;
  for (const char* n : {"a", "b", "c"}) table.put(plant_params(n, 1));
  libvirid::moss::MossTable moss;
  moss.put(moss_params("m0"));
  moss.put(moss_params("m1"));
  const Garden g = Garden::create(table, moss, {64, 32, 48});
  EXPECT_EQ(g.species.size(), 3u);
  EXPECT_EQ(g.moss_species.size(), 2u);
  EXPECT_EQ(g.species.get(2)->params.name, "c");
  EXPECT_EQ(g.moss_species.get(1)->params.name, "m1");
  EXPECT_TRUE(g.moss_species.get(1)->chunks.empty());
  EXPECT_EQ(g.species.get(1)->stems.size(), 0u);
  EXPECT_EQ(g.size, (base::types::IVec3{64, 32, 48}));
  EXPECT_EQ(g.bounds_min, (base::types::IVec3{0, 0, 0}));
  EXPECT_EQ(g.bounds_max, g.size);
  EXPECT_EQ(g.timestep, 0u);
  EXPECT_TRUE(g.new_plants.empty());
}

// After slot 0 is removed the only species sits at index 1. Creation would give it a different
// index, so the assertion comparing the two indices exits with code 101.
TEST(GardenDeathTest, CreationStopsWhenAnIndexWouldMove) {
  libvirid::params::SpeciesTable table;
  table.put(plant_params("a", 1));
  table.put(plant_params("b", 1));
  (void)table.remove(0);
  EXPECT_EXIT(Garden::create(table, {}, {16, 16, 16}), testing::ExitedWithCode(101), "assertion failed: i == i2");
}

// Every field is written in declaration order, even when empty or zero.
TEST(GardenStoredForm, WritesANewGardenWithEveryField) {
  libvirid::params::SpeciesTable table;
  table.put(plant_params("a", 1));
  const Bytes bytes = base::cbor::to_bytes(Garden::create(table, {}, {16, 8, 16}));
  EXPECT_THAT(keys_of(bytes), ElementsAre("species", "moss_species", "next_id", "size", "start_ids", "timestep",
                                          "node_count", "new_plants", "bounds_min", "bounds_max", "rhizome_hash",
                                          "root_hash"));
  const Bytes tail = hex(R"(6c "moss_species" 80 67 "next_id" 00 64 "size" a3 61 "x" 10 61 "y" 08 61 "z" 10
      69 "start_ids" 80 68 "timestep" 00 6a "node_count" 00 6a "new_plants" 80
      6a "bounds_min" a3 61 "x" 00 61 "y" 00 61 "z" 00 6a "bounds_max" a3 61 "x" 10 61 "y" 08 61 "z" 10
      6c "rhizome_hash" a1 64 "hash" a0 69 "root_hash" a1 64 "hash" a0)");
  // Only the tail after the species list is compared, so the species record need not be spelled
  // out.
  EXPECT_EQ(hex_of(Bytes(bytes.end() - static_cast<std::ptrdiff_t>(tail.size()), bytes.end())), hex_of(tail));
}

// Each of the three forests is written as the empty forest form right after its field name, and
// the three lists of tips and buds close the record empty.
TEST(GardenStoredForm, WritesANewSpeciesWithEmptyForestsAndLists) {
  const Bytes bytes = base::cbor::to_bytes(Species(plant_params("a", 1)));
  const std::string forest = hex_of(hex(R"(a2 69 "relatives" 81 a2 65 "value" f6 67 "version" 00
                                                64 "data" 81 a2 65 "value" f6 67 "version" 00)"));
  const std::string text = hex_of(bytes);
  EXPECT_THAT(keys_of(bytes), ElementsAre("params", "rhizomes", "leaves", "flowers", "stems", "roots", "buds",
                                          "rhizome_buds", "root_buds"));
  for (const char* name : {"rhizomes", "stems", "roots"})
    EXPECT_THAT(text, HasSubstr(hex_of(base::cbor::to_bytes(std::string(name))) + " " + forest)) << name;
  EXPECT_THAT(text, testing::EndsWith(hex_of(hex(R"(64 "buds" 80 6c "rhizome_buds" 80 69 "root_buds" 80)"))));
}

// Decoding and encoding again gives the same bytes, and so does building `populated()` a second
// time, so writing is deterministic.
TEST(GardenStoredForm, APopulatedGardenIsWrittenAgainByteForByte) {
  Keys k;
  const Bytes first = base::cbor::to_bytes(populated(&k));
  Garden g = decode<Garden>(first);
  EXPECT_EQ(hex_of(base::cbor::to_bytes(g)), hex_of(first));
  EXPECT_EQ(hex_of(base::cbor::to_bytes(populated())), hex_of(first));

  EXPECT_EQ(g.species.get(1), nullptr);
  Species& fern = *g.species.get(0);
  // NaN, the sign of -0.0, infinity and the debug colour survive the read.
  EXPECT_TRUE(std::isnan(fern.rhizomes[k.r0].debug));
  EXPECT_TRUE(std::signbit(fern.rhizomes[k.r1].debug));
  EXPECT_EQ(fern.stems[k.base].angular_vel.x, kInf);
  EXPECT_EQ(fern.stems[k.base].debug, (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
  EXPECT_EQ(fern.buds[0].segment_count, 5'000'000'000ull);
  EXPECT_EQ(fern.flowers[0].state, FlowerState::Flowering);
  EXPECT_FALSE(fern.stems.contains(k.s2));
  EXPECT_EQ(g.root_hash.hash.size(), populated().root_hash.hash.size());
  EXPECT_EQ(g.timestep, 12u);
  EXPECT_EQ(g.start_ids, (std::vector<std::uint32_t>{3, 4}));
  // Vacant slots are taken again before anything is appended.
  EXPECT_EQ(fern.stems.insert(on_node(k.s3), Stem{}), (StemIndex{k.s2.idx, k.s2.version + 2}));
  // The vacant species slot 1 is filled before the table grows.
  EXPECT_EQ(g.species.put(Species(plant_params("new", 1))), 1u);
}

// The cases hold plain function pointers, so their lambdas cannot capture. `fern_of` is a static
// copy of the capture-less `fern` lambda, which they may call without capturing it.
TEST(GardenStoredForm, RefusesGardensWhoseLinksOrIndicesPointNowhere) {
  struct Case {
    const char* what;
    void (*spoil)(Garden&, const Keys&);
    const char* error;
  };
  const auto fern = [](Garden& g) -> Species& { return *g.species.get(0); };
  static decltype(fern) fern_of = fern;
  const Case cases[] = {
      {"a leaf on a pruned stem", [](Garden& g, const Keys& k) { fern_of(g).leaves[1].parent = k.s2; },
       "leaf 1 names the stem node {idx 3, version 1}, which is not live"},
      {"a flower on the null key", [](Garden& g, const Keys&) { fern_of(g).flowers[0].parent = StemIndex::null(); },
       "flower 0 names the stem node {idx 4294967295, version 1}, which is not live"},
      {"a bud on a slot never used", [](Garden& g, const Keys&) { fern_of(g).buds[0].parent = StemIndex{40, 1}; },
       "bud 0 names the stem node {idx 40, version 1}"},
      {"a root tip on a removed root",
       [](Garden& g, const Keys& k) { fern_of(g).roots.remove_recursive(k.root1); },
       "root bud 0 names the root node"},
      {"a rhizome tip on a removed node", [](Garden& g, const Keys& k) { fern_of(g).rhizomes.remove(k.r1); },
       "rhizome bud 0 names the rhizome node {idx 2, version 1}"},
      {"a shoot on a removed rhizome node",
       [](Garden& g, const Keys& k) {
         fern_of(g).rhizomes.remove(k.r0);
         fern_of(g).roots.remove_recursive(k.root0);
         fern_of(g).root_buds.clear();
       },
       "the stem tree at {idx 1, version 1} grows from the rhizome node {idx 1, version 1}, which is not live"},
      {"a root tree on a stale rhizome key",
       [](Garden& g, const Keys& k) {
         fern_of(g).root_buds.clear();
         fern_of(g).roots.remove_recursive(k.root0);
         fern_of(g).roots.insert(on_rhizome<RootIndex>(RhizomeIndex{1, 3}), Root{});
       },
       "the root tree at {idx 2, version 3} grows from the rhizome node {idx 1, version 3}"},
      {"a bud's branch type beyond the list", [](Garden& g, const Keys&) { fern_of(g).buds[0].rank = 2; },
       "bud 0 has the branch type 2, but the species has 2 branch types"},
      {"a stem's branch type beyond the list", [](Garden& g, const Keys&) { g.species.get(2)->params.branch_types.clear(); },
       "the stem node {idx 1, version 1} has the branch type 0, but the species has 0 branch types"},
      {"a model path outside data/models", [](Garden& g, const Keys&) { fern_of(g).params.geometry.path = "../x.glb"; },
       "params: the model path `geometry.path` \"../x.glb\" leaves the model folder"},
      {"a seed of a vacant species slot",
       [](Garden& g, const Keys&) { g.new_plants.push_back({SpeciesIndex{1}, {0.0f, 0.0f, 0.0f}}); },
       "new plant 1 names species 1, which the garden does not hold"},
      {"a root node of an unknown species",
       [](Garden& g, const Keys& k) { g.root_hash.insert({{1.0f, 0.3f, 1.0f}, 0.05f, {SpeciesIndex{5}, k.root1}}); },
       "root_hash: a node in cell (3, 0, 3) names species 5, which the garden does not hold"},
      {"a rhizome node of an unknown species",
       [](Garden& g, const Keys& k) { g.rhizome_hash.insert({{0.1f, 0.1f, -0.1f}, 0.05f, {SpeciesIndex{3}, k.r0}}); },
       "rhizome_hash: a node in cell (0, 0, -1) names species 3"},
      // A stem node gets its leaves and flowers once, when it grows: count_per_node of each,
      // and one flower more in place of a bud that ends in one.
      {"more leaves on a stem node than the species makes per node",
       [](Garden& g, const Keys&) {
         auto& leaves = fern_of(g).leaves;
         leaves.insert(leaves.end(), 2, leaves[0]);
       },
       "the stem node {idx 2, version 1} carries more than 2 leaves, the number its leaf alignment makes per node"},
      {"a second flower on a stem node of a species that makes none per node",
       [](Garden& g, const Keys&) { fern_of(g).flowers.push_back(fern_of(g).flowers[0]); },
       "the stem node {idx 4, version 1} carries more than 1 flowers"},
  };
  // Each case spoils a fresh garden, then encodes and decodes it; the reader must refuse it with
  // the expected substring.
  for (const Case& c : cases) {
    Keys k;
    Garden g = populated(&k);
    c.spoil(g, k);
    EXPECT_THAT(error_of<Garden>(base::cbor::to_bytes(g)), HasSubstr(c.error)) << c.what;
  }
}

// The populated garden in a world of one voxel: each moss species may hold 27 cells (the voxel
// and its border), each hash the 729 cells within four voxels of it; plants, organs and seeds
// have no bound, since a player may sow any number of seeds, even on one block.
TEST(GardenValues, TheWorldBoundsMossAndHashCellsButNotPlantsOrSeeds) {
  const base::types::IVec3 world{1, 1, 1};
  const auto fern = [](Garden& g) -> Species& { return *g.species.get(0); };
  static decltype(fern) fern_of = fern;
  struct Case {
    const char* what;
    std::function<void(Garden&, const Keys&)> spoil;
    const char* error;  // nullptr: the garden is accepted
  };
  // Resizes with copies of the first element; `at(0)` throws if the list is empty.
  const auto fill = [](auto& list, std::size_t n) { list.resize(n, list.at(0)); };
  const Case cases[] = {
      {"the garden as populated", [](Garden&, const Keys&) {}, nullptr},
      {"a thousand buds", [&](Garden& g, const Keys&) { fill(fern_of(g).buds, 1000); }, nullptr},
      {"a thousand root tips", [&](Garden& g, const Keys&) { fill(fern_of(g).root_buds, 1000); }, nullptr},
      {"a thousand rhizome tips", [&](Garden& g, const Keys&) { fill(fern_of(g).rhizome_buds, 1000); }, nullptr},
      {"a thousand stem slots",
       [](Garden& g, const Keys& k) {
         while (fern_of(g).stems.relatives.slot_count() < 1000) fern_of(g).stems.insert(on_node(k.base), Stem{});
       },
       nullptr},
      {"a thousand root slots",
       [](Garden& g, const Keys& k) {
         while (fern_of(g).roots.relatives.slot_count() < 1000)
           fern_of(g).roots.insert(on_node(k.root0), Root{{1.0f, 0.4f, 1.0f}, 1.0f, 0.0f});
       },
       nullptr},
      {"a thousand rhizome slots",
       [](Garden& g, const Keys& k) {
         while (fern_of(g).rhizomes.relatives.slot_count() < 1000)
           fern_of(g).rhizomes.insert(on_node(k.r0), Rhizome{{1.0f, 0.5f, 1.0f}, 0.0f});
       },
       nullptr},
      {"a thousand seeds", [&](Garden& g, const Keys&) { fill(g.new_plants, 1000); }, nullptr},
      {"a thousand start ids", [&](Garden& g, const Keys&) { fill(g.start_ids, 1000); }, nullptr},
      {"27 moss cells",
       [](Garden& g, const Keys&) {
         // `i % 3 - 1`, `i / 3 % 3 - 1` and `i / 9 - 1` each run over -1, 0 and 1, giving the 27
         // distinct cells of the voxel and its border.
         for (int i = 0; i < 27; ++i) g.moss_species.get(1)->chunks[{i % 3 - 1, i / 3 % 3 - 1, i / 9 - 1}] = {};
       },
       nullptr},
      {"28 moss cells",
       [](Garden& g, const Keys&) {
         // Cells (0, 0, 0) to (27, 0, 0): 28 entries, one past the limit.
         for (int i = 0; i < 28; ++i) g.moss_species.get(1)->chunks[{i, 0, 0}] = {};
       },
       "moss species 1 (\"grey\"), `chunks` holds 28 entries, more than the 27 cells of a world of this size and its "
       "border"},
      {"730 cells in the root hash",
       [](Garden& g, const Keys&) {
         // `operator[]` creates an empty list per cell. The first two coordinates run from -4 to
         // 4, and `i / 81 - 4` reaches 5 at i = 729, so there are 730 distinct cells.
         for (int i = 0; i < 730; ++i) g.root_hash.hash[{i % 9 - 4, i / 9 % 9 - 4, i / 81 - 4}];
       },
       "more than the 729 cells its nodes can touch"},
      {"more root hash entries than the garden's root slots can have",
       [](Garden& g, const Keys&) {
         // Five root slots in all (the sentinels included): 5 × 512 entries at most.
         auto& list = g.root_hash.hash.begin()->second;
         // Fern has three root slots (the sentinel, root0 and root1) and ivy has two (the sentinel
         // and its root): five in all, so 2561 entries is one past the 2560 limit.
         list.resize(5 * 512 + 1, list.at(0));
       },
       "more than the 2560 cell entries"},
      {"the last day a save may have reached", [](Garden& g, const Keys&) { g.timestep = 1ull << 31; }, nullptr},
      {"a day past it", [](Garden& g, const Keys&) { g.timestep = (1ull << 31) + 1; },
       "`timestep` is 2147483649, beyond the day 2147483648"},
      {"the day counter at 2^32 - 1", [](Garden& g, const Keys&) { g.timestep = 0xffff'ffffull; },
       "`timestep` is 4294967295"},
      {"a leaf made after the garden's day", [](Garden& g, const Keys&) { fern_of(g).leaves[1].created_at = 13; },
       "plant species 0 (\"fern\"), leaf 1: `created_at` is day 13, after the garden's day 12"},
      {"a stem made after the garden's day", [](Garden& g, const Keys& k) { fern_of(g).stems[k.s3].created_at = 99; },
       "stem node {idx 4, version 1}: `created_at` is day 99"},
      {"a flower made after the garden's day", [](Garden& g, const Keys&) { fern_of(g).flowers[0].created_at = 4000000000u; },
       "flower 0: `created_at` is day 4000000000"},
  };
  for (const Case& c : cases) {
    Keys k;
    Garden g = populated(&k);
    // The garden's own size is set to the world it is checked against.
    g.size = world;
    // Without the NaN and infinity that the stored-form tests carry.
    fern_of(g).rhizomes[k.r0].debug = 0.0f;
    fern_of(g).stems.for_each([](StemIndex, Stem& stem) { stem.angular_vel = Vec3(0.0f); });
    g.species.get(2)->stems.for_each([](StemIndex, Stem& stem) { stem.angular_vel = Vec3(0.0f); });
    for (Leaf& leaf : fern_of(g).leaves) leaf.light.max_intensity = 0.0f;
    for (auto& [cell, moss] : g.moss_species.get(0)->chunks) moss.light = 0.0f;
    c.spoil(g, k);
    const auto fault = g.check_values(world);
    // A case without an error expects no fault. Otherwise `value_or("accepted")` makes a garden
    // that was wrongly accepted show up as "accepted" in the failure.
    if (c.error == nullptr)
      EXPECT_EQ(fault, std::nullopt) << c.what;
    else
      EXPECT_THAT(fault.value_or("accepted"), HasSubstr(c.error)) << c.what;
  }
}

// However closely organs crowd one voxel or one node, the garden loads: many seeds sown on one
// block grow into as many plants on the same spot, each with its own stems, leaves and roots.
TEST(GardenValues, OrgansCrowdedInOneVoxelOrOnOneNodeAreAccepted) {
  // A voxel is 0.32 wide in these positions: 1.1 / 0.32 is about 3.4, so `here` lies in voxel (3,
  // 3, 3).
  const base::types::IVec3 world{16, 8, 16};
  // The middle of voxel (i mod 16, 3, i / 16 mod 16): one voxel per organ.
  const auto own_voxel = [](std::uint64_t i) {
    return Vec3(0.16f + 0.32f * static_cast<float>(i % 16), 1.1f, 0.16f + 0.32f * static_cast<float>(i / 16 % 16));
  };
  const Vec3 here(1.1f, 1.1f, 1.1f);
  struct Plant {
    Species* species;
    RhizomeIndex rhizome;
    StemIndex base;
    RootIndex root;
  };
  // A short, thin stem placed at `p` by the translation column of its transform.
  const auto stem_at = [](const Vec3& p) {
    Stem s;
    s.transform[3] = glm::vec4(p, 1.0f);
    s.length = 0.05f;
    s.radius = 0.01f;
    return s;
  };
  // `n` stems at `p` on the base stem, each hanging on the one before.
  const auto chain = [&](Plant& pl, std::uint64_t n, const Vec3& p) {
    // Each new stem hangs on the previous one, so the chain grows without ever putting more than
    // one child on a node.
    StemIndex at = pl.base;
    for (std::uint64_t i = 0; i < n; ++i) at = pl.species->stems.insert(on_node(at), stem_at(p));
  };
  struct Case {
    const char* what;
    std::function<void(Plant&)> crowd;
  };
  const Case cases[] = {
      {"a hundred child stems on one node", [&](Plant& pl) {
         for (std::uint64_t i = 0; i < 100; ++i) pl.species->stems.insert(on_node(pl.base), stem_at(own_voxel(i)));
       }},
      {"two thousand stems in one voxel", [&](Plant& pl) { chain(pl, 2000, here); }},
      {"three thousand leaves in one voxel, one on each of its stems", [&](Plant& pl) {
         // The chain plus the base gives 3001 stems, so the first 3000 in `for_each` order each
         // get one leaf, staying within the two per node.
         chain(pl, 3000, here);
         std::vector<StemIndex> stems;
         pl.species->stems.for_each([&](StemIndex k, const Stem&) { stems.push_back(k); });
         for (std::uint64_t i = 0; i < 3000; ++i) {
           Leaf l;
           l.parent = stems[i];
           l.transform[3] = glm::vec4(here, 1.0f);
           pl.species->leaves.push_back(l);
         }
       }},
      {"five hundred roots in one voxel", [&](Plant& pl) {
         RootIndex at = pl.root;
         for (std::uint64_t i = 1; i <= 500; ++i)
           at = pl.species->roots.insert(on_node(at), Root{{1.0f, 0.5f, 1.0f}, 1.0f, 0.0f});
       }},
      {"a hundred child rhizome nodes on one node", [&](Plant& pl) {
         // Each child node is lowered 0.6 below its voxel middle, into its own voxel.
         for (std::uint64_t i = 0; i < 100; ++i)
           pl.species->rhizomes.insert(on_node(pl.rhizome), Rhizome{own_voxel(i) - Vec3(0.0f, 0.6f, 0.0f), 0.0f});
       }},
  };
  for (const Case& c : cases) {
    libvirid::params::SpeciesTable table;
    table.put(plant_params("fern", 1));
    // A fresh garden per case with one plant: a rhizome root with a base stem and a root tree
    // hanging on it.
    Garden g = Garden::create(table, {}, {16, 8, 16});
    Plant pl{g.species.get(0), {}, {}, {}};
    pl.rhizome =
        pl.species->rhizomes.insert(on_rhizome<RhizomeIndex>(RhizomeIndex::null()), Rhizome{{1.0f, 0.5f, 1.0f}, 0.0f});
    pl.base = pl.species->stems.insert(on_rhizome<StemIndex>(pl.rhizome), stem_at({1.0f, 0.6f, 1.0f}));
    pl.root = pl.species->roots.insert(on_rhizome<RootIndex>(pl.rhizome), Root{{1.0f, 0.45f, 1.0f}, 1.0f, 0.0f});
    c.crowd(pl);
    // The crowded garden must pass both the value check and the species' own stored-form check.
    EXPECT_EQ(g.check_values(world), std::nullopt) << c.what;
    EXPECT_EQ(pl.species->check_stored(), std::nullopt) << c.what;
  }
}

TEST(GardenStoredForm, RefusesSavesWhoseVacantSlotsWouldTakeFarMoreMemoryThanTheirSize) {
  // A vacant slot is a null, or the three bytes [null, 0], in the file but a whole slot in
  // memory: a garden with a million of them in one store is a small file that would take
  // gigabytes to read.
  const Bytes empty = base::cbor::to_bytes(Garden::create({}, {}, {16, 8, 16}));
  libvirid::params::SpeciesTable table;
  table.put(plant_params("a", 1));
  const Bytes one_species = base::cbor::to_bytes(Garden::create(table, {}, {16, 8, 16}));
  ASSERT_EQ(error_of<Garden>(empty), "ok");
  ASSERT_EQ(error_of<Garden>(one_species), "ok");

  // 2^20 entries. `nulls` stands for a list of vacant table slots, and `vacant_slots` for forest
  // slots in the three-byte form the comment above describes.
  constexpr std::uint64_t kMillion = 1u << 20;
  const Bytes nulls = array_of(kMillion, hex("f6"));
  const Bytes vacant = hex(R"(a2 65 "value" f6 67 "version" 00)");
  const Bytes vacant_slots = array_of(kMillion, hex("82 f6 00"));
  // One forest of the species with a million vacant slots in its link map or its value map.
  const auto forest_with = [&](const std::string& name, bool links) {
    // Finds the forest by its field name followed by its `relatives` key, and swaps its
    // one-sentinel list, in the link map or in the value map, for the million vacant slots.
    const Bytes key = base::cbor::to_bytes(name);
    const Bytes relatives = cat({key, hex(R"(a2 69 "relatives")")});
    const Bytes data = cat({relatives, hex("81"), vacant, hex(R"(64 "data")")});
    return links ? replaced(one_species, cat({relatives, hex("81"), vacant}), cat({relatives, vacant_slots}))
                 : replaced(one_species, cat({data, hex("81"), vacant}), cat({data, vacant_slots}));
  };
  // Slots of stems, species and moss species are large: those stores are refused. Links and
  // small values fit: they read, and the memory charged for them covers their slots.
  using libvirid::forest::Relatives;
  using libvirid::forest::Slot;
  const auto fern = [](const Garden& g) -> const Species& { return *g.species.get(0); };
  struct Case {
    std::string what;
    Bytes bytes;
    std::function<std::size_t(const Garden&)> memory;  // of the store, when it reads
  };
  const Case cases[] = {
      {"species", replaced(empty, hex(R"(67 "species" 80)"), cat({hex(R"(67 "species")"), nulls})), nullptr},
      {"moss species", replaced(empty, hex(R"(6c "moss_species" 80)"), cat({hex(R"(6c "moss_species")"), nulls})),
       nullptr},
      {"stem values", forest_with("stems", false), nullptr},
      {"stem links", forest_with("stems", true),
       [&](const Garden& g) { return fern(g).stems.relatives.slot_count() * sizeof(Slot<Relatives<StemIndex>>); }},
      {"root links", forest_with("roots", true),
       [&](const Garden& g) { return fern(g).roots.relatives.slot_count() * sizeof(Slot<Relatives<RootIndex>>); }},
      {"root values", forest_with("roots", false),
       [&](const Garden& g) { return fern(g).roots.data.slot_count() * sizeof(Slot<Root>); }},
      {"rhizome links", forest_with("rhizomes", true),
       [&](const Garden& g) {
         return fern(g).rhizomes.relatives.slot_count() * sizeof(Slot<Relatives<RhizomeIndex>>);
       }},
      {"rhizome values", forest_with("rhizomes", false),
       [&](const Garden& g) { return fern(g).rhizomes.data.slot_count() * sizeof(Slot<Rhizome>); }},
  };
  for (const Case& c : cases) {
    base::cbor::Reader r(c.bytes);
    Garden g;
    const bool read = base::cbor::read_document(r, g);
    // Whether the store reads or not, the reader never charges more memory than its budget.
    EXPECT_LE(r.memory_charged(), r.memory_budget()) << c.what;
    // Cases without a memory function must be refused before their slots are allocated.
    if (!c.memory) {
      EXPECT_FALSE(read) << c.what;
      EXPECT_THAT(r.error().text(), testing::StartsWith("too large for the size of the input at offset ")) << c.what;
    } else if (read) {
      EXPECT_GE(c.memory(g), kMillion * 16) << c.what;
      EXPECT_GE(r.memory_charged(), c.memory(g)) << c.what;
    } else {
      EXPECT_THAT(r.error().text(), testing::StartsWith("too large")) << c.what;
    }
  }
}

// Removing root1 also takes its root bud, so the garden holds no link to the removed root.
TEST(GardenStoredForm, DropsHashNodesOfRemovedOrgansAtThePurge) {
  Keys k;
  Garden g = populated(&k);
  g.species.get(0)->roots.remove_recursive(k.root1);
  g.species.get(0)->root_buds.clear();
  // Until the purge the removed root still blocks new roots.
  const auto any = [](const auto&) { return true; };
  EXPECT_TRUE(g.root_hash.query({1.0f, 0.3f, 1.0f}, 0.04f, any));
  g.purge_spatial_hashes();
  EXPECT_FALSE(g.root_hash.query({1.0f, 0.3f, 1.0f}, 0.04f, any));
  // The stale node naming RootIndex{9, 1} is dropped as well, while ivy's root node and fern's
  // rhizome node stay.
  EXPECT_FALSE(g.root_hash.query({2.0f, 0.4f, 2.0f}, 0.04f, any));
  EXPECT_TRUE(g.root_hash.query({3.0f, 0.4f, 3.0f}, 0.04f, any));
  EXPECT_TRUE(g.rhizome_hash.query({1.2f, 0.5f, 1.0f}, 0.04f, any));
  std::size_t lists = 0;
  // Emptied cells may remain in the map, so only non-empty lists are counted; only ivy's root is
  // left.
  for (const auto& [cell, nodes] : g.root_hash.hash) lists += nodes.empty() ? 0 : 1;
  EXPECT_EQ(lists, 1u);
}

// ---- the organ and moss records ----

template <typename T>
std::vector<std::string> texts() {
  // Reads a null, an empty array and an empty map as `T`, and writes a default `T`; the last
  // result is kept as hex text.
  return {error_of<T>(hex("f6")), error_of<T>(hex("80")), error_of<T>(hex("a0")), hex_of(base::cbor::to_bytes(T{}))};
}

// Two records share the name `Species`: the moss species and the plant species.
TEST(GardenStoredForm, NamesEveryRecordAndItsFields) {
  struct Case {
    const char* name;
    std::size_t fields;
    std::vector<std::string> got;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"Stem", 15, texts<Stem>(),
       {"transform", "local_rotation", "bent_rotation", "angular_vel", "length", "twist_angle", "alive", "created_at",
        "debug", "rank", "distance", "height", "water", "radius", "epicormic"}},
      {"Leaf", 8, texts<Leaf>(),
       {"parent", "transform", "rotation", "health", "alive", "created_at", "water", "light"}},
      {"LeafRotation", 3, texts<libvirid::params::alignment::LeafRotation>(),
       {"petiole_direction", "leaf_direction", "lamina_normal"}},
      {"LightAmount", 3, texts<libvirid::leaf_hash2::LightAmount>(), {"direction", "total", "max_intensity"}},
      {"Flower", 6, texts<Flower>(), {"parent", "transform", "rotation", "state", "timer", "created_at"}},
      {"Bud", 7, texts<Bud>(),
       {"parent", "rank", "segment_count", "progress", "local_rotation", "apical", "epicormic"}},
      {"Root", 3, texts<Root>(), {"position", "health", "rot_speed"}},
      {"Rhizome", 2, texts<Rhizome>(), {"position", "debug"}},
      {"RootBud", 4, texts<RootBud>(), {"direction", "progress", "parent", "must_delete"}},
      {"RhizomeBud", 4, texts<RhizomeBud>(), {"direction", "progress", "parent", "must_delete"}},
      {"Moss", 4, texts<libvirid::moss::Moss>(), {"density", "health", "light", "max_intensity"}},
      {"Species", 2, texts<libvirid::moss::Species>(), {"params", "chunks"}},
      {"Species", 9, texts<Species>(),
       {"params", "rhizomes", "leaves", "flowers", "stems", "roots", "buds", "rhizome_buds", "root_buds"}},
      {"Forest", 2, texts<libvirid::forest::Forest<RootIndex, Root>>(), {"relatives", "data"}},
      {"Relatives", 3, texts<libvirid::forest::Relatives<RootIndex>>(), {"parent", "first_child", "next_sibling"}},
      {"SpatialHash", 1, texts<libvirid::garden::RootHash>(), {"hash"}},
      {"Node", 3, texts<libvirid::spatial_hash::Node<std::pair<SpeciesIndex, RootIndex>>>(),
       {"position", "radius", "id"}},
      {"Garden", 12, texts<Garden>(),
       {"species", "moss_species", "next_id", "size", "start_ids", "timestep", "node_count", "new_plants",
        "bounds_min", "bounds_max", "rhizome_hash", "root_hash"}},
      {"SpeciesDeadLeaves", 3, texts<libvirid::dead_leaves::SpeciesDeadLeaves>(), {"species", "leaves", "mesh_name"}},
      {"DeadLeaf", 3, texts<libvirid::dead_leaves::DeadLeaf>(), {"delete_day", "transform", "mesh_index"}},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("struct ") + c.name;
    EXPECT_EQ(c.got[0], "invalid type: null, expected " + name) << c.name;
    // A record may be read from an array of its fields, so an empty array is refused with the
    // field count; one field is singular.
    EXPECT_EQ(c.got[1], "invalid length 0, expected " + name + " with " + std::to_string(c.fields) +
                            (c.fields == 1 ? " element" : " elements"))
        << c.name;
    // Fields are read in order, so an empty map reports the first field as missing.
    EXPECT_EQ(c.got[2], "missing field `" + c.keys[0] + "`") << c.name;
    // A default record writes every field, in the listed order.
    EXPECT_EQ(keys_of(hex(c.got[3])), c.keys) << c.name;
  }
}

TEST(GardenStoredForm, ReadsFlowerStatesByNameOrIndex) {
  // Swaps the encoded default state `Growing` in a default flower for the given bytes.
  const auto flower_with = [](const char* state) {
    Bytes b = base::cbor::to_bytes(Flower{});
    const Bytes growing = hex(R"(67 "Growing")");
    const auto at = std::search(b.begin(), b.end(), growing.begin(), growing.end());
    const Bytes with = hex(state);
    b.insert(b.erase(at, at + static_cast<std::ptrdiff_t>(growing.size())), with.begin(), with.end());
    return b;
  };
  // A state reads by name, by index, as a map from name to a value, or as an array led by its
  // index.
  EXPECT_EQ(decode<Flower>(flower_with(R"(69 "Flowering")")).state, FlowerState::Flowering);
  EXPECT_EQ(decode<Flower>(flower_with("01")).state, FlowerState::Flowering);
  EXPECT_EQ(decode<Flower>(flower_with(R"(a1 64 "Dead" f6)")).state, FlowerState::Dead);
  EXPECT_EQ(decode<Flower>(flower_with(R"(82 02 f7)")).state, FlowerState::Dead);
  // Index 3 is outside the three states, and an unknown name is refused with the list of known
  // names.
  EXPECT_EQ(error_of<Flower>(flower_with("03")), "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(error_of<Flower>(flower_with(R"(64 "Wilt")")),
            "unknown variant `Wilt`, expected one of `Growing`, `Flowering`, `Dead`");
}

TEST(GardenStoredForm, ReadsOrganRecordsInEveryFieldForm) {
  // Each alternate form must read to the same record that writing a named RootBud gives.
  const Bytes named = base::cbor::to_bytes(RootBud{{1.0f, 0.0f, 0.0f}, 0.5f, RootIndex{3, 1}, false});
  const Bytes by_index = hex(R"(a4 02 a2 63 "idx" 03 67 "version" 01 00 a3 61 "x" f9 3c 00 61 "y" 00 61 "z" 00
      03 f4 01 f9 38 00)");
  const Bytes as_array = hex(R"(84 a3 61 "x" f9 3c 00 61 "y" 00 61 "z" 00 f9 38 00 a2 63 "idx" 03 67 "version" 01 f4)");
  const Bytes with_extra = hex(R"(a6 65 "extra" a1 61 "a" 80 00 a3 61 "x" f9 3c 00 61 "y" 00 61 "z" 00
      18 63 f6 01 f9 38 00 02 a2 63 "idx" 03 67 "version" 01 03 f4)");
  // Maps keyed by field index in any order, arrays in field order, and maps with unknown keys all
  // read.
  for (const Bytes& b : {by_index, as_array, with_extra})
    EXPECT_EQ(hex_of(base::cbor::to_bytes(decode<RootBud>(b))), hex_of(named)) << hex_of(b);
  // The order of the stem organs (parent first) is not the order of the tips.
  EXPECT_THAT(error_of<RootBud>(hex(R"(84 a2 63 "idx" 03 67 "version" 01 a3 61 "x" 00 61 "y" 00 61 "z" 00 00 f4)")),
              HasSubstr("missing field `x`"));
  // Every field is required; a Root without its last field is refused.
  EXPECT_EQ(error_of<Root>(hex(R"(a2 68 "position" a3 61 "x" 00 61 "y" 00 61 "z" 00 66 "health" 00)")),
            "missing field `rot_speed`");
  EXPECT_EQ(error_of<Stem>(base::cbor::to_bytes(Stem{}) /* complete */), "ok");
  Bytes bad_debug = base::cbor::to_bytes(Stem{});
  // The first four-zero array in a default Stem is taken to be its `debug` colour, as the expected
  // error shows.
  const Bytes zeros = hex("84 00 00 00 00");
  const auto at = std::search(bad_debug.begin(), bad_debug.end(), zeros.begin(), zeros.end());
  const Bytes wide = hex("84 00 19 01 00 00 00");
  bad_debug.insert(bad_debug.erase(at, at + 5), wide.begin(), wide.end());
  // Widening one component to 256 is refused, since each colour component must fit in a u8.
  EXPECT_EQ(error_of<Stem>(bad_debug), "invalid value: integer `256`, expected u8");
}

TEST(MossStoredForm, WritesAPlantedCellAndReplantsIt) {
  libvirid::moss::Species s(moss_params("green"));
  s.plant({0.5f, 0.1f, -0.1f});
  s.chunks.begin()->second.density = 0.7f;
  s.plant({0.4f, 0.2f, -0.2f});
  ASSERT_EQ(s.chunks.size(), 1u);
  EXPECT_EQ(s.chunks.begin()->first, (base::types::IVec3{1, 0, -1}));
  EXPECT_EQ(hex_of(base::cbor::to_bytes(s.chunks.begin()->second)),
            hex_of(hex(R"(a4 67 "density" fa 3d cc cc cd 66 "health" f9 3c 00 65 "light" f9 00 00
                              6d "max_intensity" f9 00 00)")));
}

TEST(DeadLeavesStoredForm, RoundTripsTheGameMapAndRefusesModelsOutsideTheirFolder) {
  using libvirid::dead_leaves::DeadLeavesMap;
  DeadLeavesMap m;
  m[SpeciesIndex{3}] = {SpeciesIndex{3}, {}, "ivy.glb"};
  m[SpeciesIndex{0}] = {SpeciesIndex{0}, {{26, base::types::Mat4(1.0f), 0}}, "fern.glb"};
  m[SpeciesIndex{0}].leaves[0].transform[3] = {1.0f, -0.0f, kNaN, 1.0f};
  const Bytes bytes = base::cbor::to_bytes(m);
  // Species 0 is written first although it was added after species 3, and its key is a plain
  // integer.
  EXPECT_EQ(hex_of(Bytes(bytes.begin(), bytes.begin() + 2)), "a2 00");  // species 0 first, as a bare integer
  const DeadLeavesMap back = decode<DeadLeavesMap>(bytes);
  // The round trip keeps the NaN and -0.0 in the leaf transform byte for byte.
  EXPECT_EQ(hex_of(base::cbor::to_bytes(back)), hex_of(bytes));
  EXPECT_THAT(hex_of(bytes), HasSubstr(hex_of(hex(R"(66 "leaves" 80)"))));

  // A mesh name is refused when it is absolute.
  m[SpeciesIndex{3}].mesh_name = "/etc/passwd";
  EXPECT_EQ(error_of<DeadLeavesMap>(base::cbor::to_bytes(m)),
            "the model name `mesh_name` \"/etc/passwd\" is absolute");
}

}  // namespace
