// The plant worker driven over real channels by a fake game: the reply sequence of every
// command, the moisture carried across queued steps, refusals of bad commands, and the ends.
#include "game/update_loop/worker.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include "base/random.hpp"
#include "base/test/log_capture.hpp"
#include "game/test/plant_gardens.hpp"

namespace {

using namespace game::update_loop;
using namespace plant_gardens;
using libvirid::plant::species::SpeciesIndex;

// A short name per reply; the meshes of a species read "L P S F".
std::string kind(const DrawData& d) {
  return std::visit(
      [](const auto& m) -> std::string {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, DrawData::DeadLeaves>) return "DeadLeaves";
        if constexpr (std::is_same_v<M, DrawData::Bounds>) return "Bounds";
        if constexpr (std::is_same_v<M, DrawData::ChunkedGeometry>)
          return m.kind == DrawData::kLeaves ? "L" : m.kind == DrawData::kStems ? "S" : "F";
        if constexpr (std::is_same_v<M, DrawData::PlantData>) return "P";
        if constexpr (std::is_same_v<M, DrawData::MossData>) return "MossData";
        if constexpr (std::is_same_v<M, DrawData::PickingData>) return "PickingData";
        if constexpr (std::is_same_v<M, DrawData::NewSpecies>) return "NewSpecies";
        if constexpr (std::is_same_v<M, DrawData::NewMossSpecies>) return "NewMossSpecies";
        if constexpr (std::is_same_v<M, DrawData::Done>) return "Done";
        if constexpr (std::is_same_v<M, DrawData::SaveGarden>) return "SaveGarden";
      },
      d.value);
}

std::string kinds(const std::vector<DrawData>& replies) {
  std::string out;
  for (const auto& r : replies) out += (out.empty() ? "" : " ") + kind(r);
  return out;
}

template <typename T>
const T& as(const DrawData& d) {
  return std::get<T>(d.value);
}

// The game's end of both channels, with the worker running on its own thread. Dropping it
// closes the command channel and waits for the worker to end.
struct FakeGame {
  CommandSender commands;
  DrawReceiver replies;
  UpdateLoop worker;

  explicit FakeGame(libvirid::garden::Garden garden)
      : FakeGame(std::move(garden), base::channel<Command>(), base::channel<DrawData>()) {}

  FakeGame(libvirid::garden::Garden garden, std::pair<CommandSender, CommandReceiver> command_channel,
           std::pair<DrawSender, DrawReceiver> draw_channel)
      : commands(std::move(command_channel.first)),
        replies(std::move(draw_channel.second)),
        worker(start_update_loop(std::move(garden), std::move(draw_channel.first), std::move(command_channel.second))) {}

  ~FakeGame() {
    { CommandSender gone = std::move(commands); }
    worker.join();
  }

  void send(Command c) { ASSERT_TRUE(commands.send(std::move(c)).has_value()); }

  DrawData next() {
    auto r = replies.recv_timeout(std::chrono::seconds(60));
    if (!r) {
      ADD_FAILURE() << "no reply";
      return DrawData::Done{};
    }
    return std::move(*r);
  }

  // Replies up to and including the first of kind `last`.
  std::vector<DrawData> until(const std::string& last) {
    std::vector<DrawData> out;
    do out.push_back(next());
    while (kind(out.back()) != last && !::testing::Test::HasFailure());
    return out;
  }

  // Waits for the worker to end and returns what it sent before it did.
  std::vector<DrawData> finish() {
    worker.join();
    std::vector<DrawData> out;
    while (auto r = replies.try_recv()) out.push_back(std::move(*r));
    return out;
  }
};

// Two species and a moss species; species 0 has one plant of a base and three stems (their keys
// go to `keys`) with a leaf on each stem above the base and a flower on the top one.
libvirid::garden::Garden garden_with_plant(std::vector<libvirid::plant::stem::StemIndex>* keys_out = nullptr) {
  auto g = garden(2, 1);
  auto& s = *g.species.get(0);
  const auto keys = add_plant(s, Vec3(1.0f, 0.7f, 1.0f), 3);
  if (keys_out != nullptr) *keys_out = keys;
  s.leaves.push_back(leaf_on(keys[1], Vec3(1.0f, 0.8f, 1.0f)));
  s.leaves.push_back(leaf_on(keys[2], Vec3(1.0f, 0.9f, 1.0f)));
  s.leaves.push_back(leaf_on(keys[3], Vec3(1.0f, 1.0f, 1.0f)));
  s.flowers.push_back(flower_on(keys[3], Vec3(1.0f, 1.0f, 1.0f)));
  return g;
}

TEST(UpdateLoop, StartAnnouncesSpeciesMossMeshesAndPickingInOrder) {
  FakeGame game(garden(2, 2));
  const auto start = game.until("PickingData");
  EXPECT_EQ(kinds(start), "NewSpecies NewSpecies NewMossSpecies NewMossSpecies MossData L P S F L P S F PickingData");
  EXPECT_EQ(as<DrawData::NewSpecies>(start[1]).species.value, 1u);
  EXPECT_EQ(as<DrawData::NewMossSpecies>(start[3]).species.value, 1u);
  EXPECT_EQ(as<DrawData::ChunkedGeometry>(start[9]).species.value, 1u);
  game.send(Command::Quit{});
  EXPECT_TRUE(game.finish().empty());
}

TEST(UpdateLoop, StartWithoutSpeciesSendsOnlyMossAndPicking) {
  {
    FakeGame game(garden(0, 0));
    EXPECT_EQ(kinds(game.until("PickingData")), "MossData PickingData");
  }
  FakeGame game(garden(0, 1));
  EXPECT_EQ(kinds(game.until("PickingData")), "NewMossSpecies MossData PickingData");
}

TEST(UpdateLoop, StepAnswersWithTheDaysDataAndANewDay) {
  FakeGame game(garden_with_plant());
  game.until("PickingData");
  game.send(Command::Step{world(16)});
  const auto step = game.until("Done");
  EXPECT_EQ(kinds(step), "DeadLeaves Bounds MossData L P S F L P S F PickingData Done");
  EXPECT_EQ(as<DrawData::DeadLeaves>(step[0]).leaves.size(), 2u);
  // The bounds cover the whole world and reach past the plant.
  const auto& bounds = as<DrawData::Bounds>(step[1]);
  for (int a = 0; a < 3; ++a) {
    EXPECT_LE(bounds.min[a], 0) << a;
    EXPECT_GE(bounds.min[a] + bounds.size[a], 16) << a;
  }
  const auto& done = as<DrawData::Done>(step.back());
  EXPECT_TRUE(done.new_day);
  ASSERT_TRUE(done.vertex_moisture.has_value());
  EXPECT_EQ(done.vertex_moisture->size(), 17u * 3u * 17u);  // the corners of two soil layers
  ASSERT_TRUE(done.moisture.has_value());
  EXPECT_EQ(done.moisture->shape(), (base::Array3<float>::Shape{16, 16, 16}));
}

// The moisture grid a game that adopts every Done would hold after `days` steps.
base::Array3<float> moisture_after(game::terrain_data::TerrainData w, int days) {
  for (int d = 0; d < days; ++d) {
    auto copy = w;
    base::Array3<float> m = copy.moisture;
    auto terrain = detail::step_terrain(copy, m);
    terrain.diffuse_water();
    w.moisture = terrain.moisture;
  }
  return w.moisture;
}

TEST(UpdateLoop, QueuedStepsLoseNoDayOfMoisture) {
  auto w = world(8, 0.0f);
  w.moisture(4, 4, 4) = 1.0f;
  FakeGame game(garden(1, 0, 8));
  game.until("PickingData");
  // Both copies are taken before the first Done arrives, as a Step queued behind another is.
  game.send(Command::Step{w, 0});
  game.send(Command::Step{w, 0});
  const auto first = game.until("Done");
  const auto second = game.until("Done");
  EXPECT_TRUE(as<DrawData::Done>(first.back()).new_day);
  ASSERT_TRUE(as<DrawData::Done>(second.back()).new_day);
  const auto one_day = moisture_after(w, 1);
  const auto two_days = moisture_after(w, 2);
  EXPECT_EQ(*as<DrawData::Done>(first.back()).moisture, one_day);
  EXPECT_EQ(*as<DrawData::Done>(second.back()).moisture, two_days);
  EXPECT_NE(two_days, one_day);

  // A copy taken after the game saw both days is used as it is (the game may have changed it).
  auto fresh = w;
  fresh.moisture = base::Array3<float>({8, 8, 8}, 0.25f);
  game.send(Command::Step{fresh, 2});
  EXPECT_EQ(*as<DrawData::Done>(game.until("Done").back()).moisture, moisture_after(fresh, 1));
}

// FNV-1a over the bytes of a list of plain values.
template <typename T>
std::uint64_t fingerprint(const std::vector<T>& values) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
  for (std::size_t i = 0; i < values.size() * sizeof(T); ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  return h;
}

// A small world with every feature the day's terrain work meets: hills of soil over concrete,
// blocking and passing kinds scattered through them, floating slabs that hold water, a basin and
// a rim under water, uneven moisture, and water that has flowed for a while (columns with and
// without water, some marked wet from falls). Its axes differ in length.
game::terrain_data::TerrainData varied_world() {
  using base::terrain_cell::TerrainCell;
  const std::size_t nx = 22, ny = 18, nz = 20;
  game::terrain_data::TerrainData t;
  t.material = base::Array3<TerrainCell>({nx, ny, nz}, TerrainCell::Air);
  t.moisture = base::Array3<float>({nx, ny, nz}, 0.0f);
  base::random::Rng rng(2024);
  for (std::size_t x = 0; x < nx; ++x)
    for (std::size_t z = 0; z < nz; ++z) {
      const float fx = static_cast<float>(x), fz = static_cast<float>(z);
      int top = static_cast<int>(6.0f + 3.0f * std::sin(fx * 0.5f) + 2.0f * std::cos(fz * 0.4f));
      if (std::hypot(fx - 11.0f, fz - 10.0f) < 4.0f) top -= 3;
      if (x == 0 || z == 0 || x + 1 == nx || z + 1 == nz) top = 1;
      for (int y = 0; y <= top; ++y) {
        TerrainCell kind = y + 3 > top ? TerrainCell::Soil : TerrainCell::Concrete;
        const std::uint32_t r = rng.next_u32() % 16;
        if (r == 0) kind = TerrainCell::Metal;
        if (r == 1) kind = TerrainCell::Walkway;
        if (r == 2) kind = TerrainCell::Air;
        t.material(x, static_cast<std::size_t>(y), z) = kind;
      }
      if ((x / 5 + z / 5) % 2 == 0 && x % 5 > 0 && z % 5 > 0) t.material(x, 13, z) = TerrainCell::Concrete;
    }
  for (float& m : t.moisture.data()) m = rng.next_f32();
  t.water2 = game::water2::Water2(t.material);
  for (std::uint64_t id = 0; id < t.water2.columns().size(); ++id) {
    game::water2::Column* c = t.water2.column(id);
    if (c == nullptr) continue;
    if (c->start.y < 6) c->water = std::min(static_cast<float>(c->height), 6.0f - static_cast<float>(c->start.y));
    if (c->start.y == 14) c->water = 0.7f;
    if (id % 7 == 0) c->max_height = 2.5f;
  }
  for (int frame = 0; frame < 40; ++frame) (void)t.water2.update(static_cast<float>(frame));
  return t;
}

// The terrain of a day and what the worker sends back for it, fingerprinted: a change that
// alters a single bit of the wetting, the water grid, the diffusion, the corner list or the
// moisture carried across queued steps shows here.
TEST(UpdateLoop, TheDaysTerrainWorkIsUnchanged) {
  const auto w = varied_world();
  {
    auto copy = w;
    const auto terrain = detail::step_terrain(copy, copy.moisture);
    EXPECT_EQ(fingerprint(terrain.cells.data()), 6861642580288580552u);
    EXPECT_EQ(fingerprint(terrain.moisture.data()), 12635225942282476643u);
    EXPECT_EQ(fingerprint(terrain.water.data()), 8694063359335353144u);
  }
  auto channel = base::channel<DrawData>();
  Worker day(garden(0, 0, 22), channel.first);
  const auto done = [&](Command::Step step) {
    day.handle(std::move(step));
    std::optional<DrawData::Done> last;
    while (auto r = channel.second.try_recv())
      if (auto* d = std::get_if<DrawData::Done>(&r->value)) last = std::move(*d);
    if (!last || !last->moisture || !last->vertex_moisture) {
      ADD_FAILURE() << "no Done with the day's moisture";
      return std::pair<std::uint64_t, std::uint64_t>{};
    }
    auto corners = *last->vertex_moisture;
    std::sort(corners.begin(), corners.end());
    return std::pair{fingerprint(last->moisture->data()), fingerprint(corners)};
  };
  // Two steps on copies taken before either Done (the second carries the first day's moisture
  // forward), then one on a later copy taken after both, whose water has flowed on.
  auto later = w;
  for (int frame = 40; frame < 50; ++frame) (void)later.water2.update(static_cast<float>(frame));
  using Prints = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(done(Command::Step{w, 0}), Prints(15581023610493647466u, 8360324393800820239u));
  EXPECT_EQ(done(Command::Step{w, 0}), Prints(2754411537555874363u, 581759880579635525u));
  EXPECT_EQ(done(Command::Step{later, 2}), Prints(4022143575353033249u, 9110964612461024769u));
}

TEST(UpdateLoop, PlantSeedMeshesItsSpeciesAndPlantsAtTheNextStep) {
  FakeGame game(garden(2, 0));
  game.until("PickingData");
  game.send(Command::PlantSeed{SpeciesIndex{1}, Vec3(1.0f, 0.6f, 1.0f)});
  const auto seed = game.until("Done");
  EXPECT_EQ(kinds(seed), "L P S F Done");
  EXPECT_EQ(as<DrawData::PlantData>(seed[1]).data.species, 1u);
  const auto& done = as<DrawData::Done>(seed.back());
  EXPECT_FALSE(done.new_day);
  EXPECT_FALSE(done.vertex_moisture.has_value());
  EXPECT_FALSE(done.moisture.has_value());
  game.send(Command::Save{});
  const auto saved = game.until("SaveGarden");
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(as<DrawData::SaveGarden>(saved[0]).garden.new_plants.size(), 1u);
  EXPECT_EQ(as<DrawData::SaveGarden>(saved[0]).garden.new_plants[0].first.value, 1u);
}

TEST(UpdateLoop, RefusedCommandsChangeNothingAndStillAnswerDone) {
  FakeGame game(garden_with_plant());
  game.until("PickingData");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  game.send(Command::PlantSeed{SpeciesIndex{7}, Vec3(1.0f)});
  EXPECT_EQ(kinds(game.until("Done")), "Done");
  game.send(Command::PlantSeed{SpeciesIndex{0}, Vec3(nan, 1.0f, 1.0f)});
  EXPECT_EQ(kinds(game.until("Done")), "Done");
  game.send(Command::PlantMoss{SpeciesIndex{5}, Vec3(1.0f), Vec3(0, 1, 0)});
  auto moss = game.until("Done");
  EXPECT_EQ(kinds(moss), "MossData Done");
  EXPECT_TRUE(as<DrawData::MossData>(moss[0]).cells.empty());
  game.send(Command::PlantMoss{SpeciesIndex{0}, Vec3(std::numeric_limits<float>::infinity(), 0, 0), Vec3(0)});
  moss = game.until("Done");
  EXPECT_TRUE(as<DrawData::MossData>(moss[0]).cells.empty());
  game.send(Command::PlantMoss{SpeciesIndex{0}, Vec3(1e30f, 0, 0), Vec3(0)});
  moss = game.until("Done");
  EXPECT_TRUE(as<DrawData::MossData>(moss[0]).cells.empty());
  game.send(Command::Cut{{{SpeciesIndex{9}, libvirid::plant::stem::StemIndex{}}}});
  EXPECT_EQ(kinds(game.until("Done")), "PickingData Done");
  game.send(Command::Save{});
  const auto saved = game.until("SaveGarden");
  const auto& g = as<DrawData::SaveGarden>(saved[0]).garden;
  EXPECT_TRUE(g.new_plants.empty());
  EXPECT_EQ(g.species.get(0)->stems.size(), 4u);
}

using UpdateLoopLog = base::test::LogCapture;

// Seeds outside the world's reach (the 16-voxel world widened by 256 voxels, -81.92 to 87.04
// units) could never be saved, and moss outside the world and its layer of border cells would
// pass the cells a save may hold: each request is refused with its reason and still answered,
// and the worker goes on sowing, growing and saving.
TEST_F(UpdateLoopLog, SeedsAndMossOutsideTheWorldAreRefusedAndTheWorkerGoesOn) {
  struct Case {
    bool moss;
    Vec3 position;
    std::string message;
  };
  const Case cases[] = {
      {false, Vec3(-82.0f, 1.0f, 1.0f), "lies outside the world's reach (-81.92 to 87.04 along x)"},
      {false, Vec3(1.0f, 87.1f, 1.0f), "lies outside the world's reach (-81.92 to 87.04 along y)"},
      {false, Vec3(1.0f, 1.0f, 1e9f), "along z"},
      {false, Vec3(-6.9e8f, 1.0f, 1.0f), "along x"},
      {false, Vec3(3e38f, -3e38f, 3e38f), "along x"},
      {true, Vec3(-0.33f, 1.0f, 1.0f), "lies in the cell (-2, 3, 3), outside the world and its border (cells -1 to 16 "
                                        "along x)"},
      {true, Vec3(1.0f, 5.45f, 1.0f), "outside the world and its border (cells -1 to 16 along y)"},
      {true, Vec3(1.0f, 1.0f, -80.0f), "along z"},
      {true, Vec3(6e8f, 1.0f, 1.0f), "along x"},
  };
  FakeGame game(garden_with_plant());
  game.until("PickingData");
  for (const Case& c : cases) {
    if (c.moss) {
      game.send(Command::PlantMoss{SpeciesIndex{0}, c.position, Vec3(0, 1, 0)});
      const auto replies = game.until("Done");
      EXPECT_EQ(kinds(replies), "MossData Done");
      EXPECT_TRUE(as<DrawData::MossData>(replies[0]).cells.empty()) << c.message;
    } else {
      game.send(Command::PlantSeed{SpeciesIndex{1}, c.position});
      EXPECT_EQ(kinds(game.until("Done")), "Done") << c.message;
    }
    const auto logged = lines();
    ASSERT_FALSE(logged.empty());
    EXPECT_THAT(logged.back(), ::testing::HasSubstr(c.moss ? "Refused to plant moss: " : "Refused to sow species 1: "));
    EXPECT_THAT(logged.back(), ::testing::HasSubstr(c.message));
  }
  // Requests on the edges are taken: a seed at the reach's corner, moss in a border cell.
  const float far = 272.0f * base::types::kVoxelSize, near = -256.0f * base::types::kVoxelSize;
  game.send(Command::PlantSeed{SpeciesIndex{1}, Vec3(near, far, near)});
  EXPECT_EQ(kinds(game.until("Done")), "L P S F Done");
  game.send(Command::PlantMoss{SpeciesIndex{0}, Vec3(-0.2f, 5.3f, 1.0f), Vec3(0, 1, 0)});  // cell (-1, 16, 3)
  EXPECT_EQ(as<DrawData::MossData>(game.until("Done")[0]).cells.size(), 1u);
  game.send(Command::Step{world(16)});
  EXPECT_EQ(kinds(game.until("Done")).substr(0, 10), "DeadLeaves");
  game.send(Command::Save{});
  const auto saved = game.until("SaveGarden");
  const auto& g = as<DrawData::SaveGarden>(saved[0]).garden;
  EXPECT_EQ(g.check_values(g.size), std::nullopt);
  EXPECT_GE(g.species.get(1)->stems.size(), 1u);
}

TEST(UpdateLoop, PlantMossPlantsOrResetsTheCell) {
  auto g = garden(0, 1);
  libvirid::moss::Moss old;
  old.density = 0.9f;
  old.health = 0.2f;
  g.moss_species.get(0)->chunks[{3, 2, 3}] = old;
  FakeGame game(std::move(g));
  game.until("PickingData");
  game.send(Command::PlantMoss{SpeciesIndex{0}, Vec3(1.0f, 0.7f, 1.0f), Vec3(0, 1, 0)});
  const auto moss = game.until("Done");
  ASSERT_EQ(kinds(moss), "MossData Done");
  const auto& cells = as<DrawData::MossData>(moss[0]).cells;
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].cell, (std::array<std::int32_t, 3>{3, 2, 3}));
  EXPECT_EQ(cells[0].density[0], 25);  // 0.1 × 255
  game.send(Command::Save{});
  const auto replies = game.until("SaveGarden");
  const auto& saved = as<DrawData::SaveGarden>(replies[0]).garden;
  EXPECT_EQ(saved.moss_species.get(0)->chunks.at({3, 2, 3}).health, 1.0f);
}

TEST(UpdateLoop, CutRemovesSubtreesOnceAndRemeshesEachSpeciesOnce) {
  std::vector<libvirid::plant::stem::StemIndex> keys;
  auto g = garden_with_plant(&keys);
  const auto cut_at = keys[2];
  const libvirid::plant::stem::StemIndex stale{cut_at.idx + 100, 1};
  g.species.get(0)->buds.push_back({});
  g.species.get(0)->buds.back().parent = cut_at;
  FakeGame game(std::move(g));
  game.until("PickingData");
  game.send(Command::Cut{{{SpeciesIndex{0}, cut_at}, {SpeciesIndex{0}, cut_at}, {SpeciesIndex{0}, stale}}});
  const auto cut = game.until("Done");
  EXPECT_EQ(kinds(cut), "L P S F PickingData Done");
  game.send(Command::Save{});
  const auto saved = game.until("SaveGarden");
  const auto& s = *as<DrawData::SaveGarden>(saved[0]).garden.species.get(0);
  EXPECT_EQ(s.stems.size(), 2u);
  ASSERT_EQ(s.leaves.size(), 1u);  // the leaf on stem 1 stays
  EXPECT_EQ(Vec3(s.leaves[0].transform[3]), Vec3(1.0f, 0.8f, 1.0f));
  EXPECT_TRUE(s.flowers.empty());
  EXPECT_TRUE(s.buds.empty());

  game.send(Command::Cut{{}});
  EXPECT_EQ(kinds(game.until("Done")), "PickingData Done");
  game.send(Command::Cut{{{SpeciesIndex{1}, stale}, {SpeciesIndex{0}, stale}}});
  EXPECT_EQ(kinds(game.until("Done")), "L P S F L P S F PickingData Done");
}

TEST(UpdateLoop, AddSpeciesReusesAVacantSlot) {
  auto g = garden(3, 0);
  g.species.remove(1);
  FakeGame game(std::move(g));
  EXPECT_EQ(kinds(game.until("PickingData")), "NewSpecies NewSpecies MossData L P S F L P S F PickingData");
  game.send(Command::AddSpecies{meadowsweet()});
  const auto added = game.until("NewSpecies");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(as<DrawData::NewSpecies>(added[0]).species.value, 1u);
  game.send(Command::AddMossSpecies{libvirid::moss::Params{}});
  const auto moss = game.until("NewMossSpecies");
  ASSERT_EQ(moss.size(), 1u);
  EXPECT_EQ(as<DrawData::NewMossSpecies>(moss[0]).species.value, 0u);
}

TEST(UpdateLoop, SaveCopiesAndSetGardenReplacesSilently) {
  FakeGame game(garden(1, 0));
  game.until("PickingData");
  game.send(Command::Save{});
  game.send(Command::Step{world(8)});
  const auto saved = game.until("SaveGarden");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(as<DrawData::SaveGarden>(saved[0]).garden.timestep, 0u);
  game.until("Done");

  auto replacement = garden(0, 0);
  replacement.timestep = 41;
  game.send(Command::SetGarden{std::move(replacement)});
  game.send(Command::Step{world(8)});
  // The step after SetGarden is the first reply: the new garden has no species and no moss.
  EXPECT_EQ(kinds(game.until("Done")), "DeadLeaves Bounds MossData PickingData Done");
  game.send(Command::Save{});
  EXPECT_EQ(as<DrawData::SaveGarden>(game.until("SaveGarden")[0]).garden.timestep, 42u);
}

TEST(UpdateLoop, DebugClingIsNotAnswered) {
  FakeGame game(garden(1, 0));
  game.until("PickingData");
  game.send(Command::DebugCling{world(8), Vec3(1.0f, 2.0f, 1.0f)});
  game.send(Command::Save{});
  EXPECT_EQ(kinds(game.until("SaveGarden")), "SaveGarden");
}

TEST(UpdateLoop, QuitEndsTheWorkerAndLaterCommandsGoUnanswered) {
  FakeGame game(garden(1, 0));
  game.until("PickingData");
  game.send(Command::Quit{});
  // The worker may be gone already, and its receiver with it: these sends may fail.
  (void)game.commands.send(Command::Save{});
  (void)game.commands.send(Command::Step{world(8)});
  EXPECT_TRUE(game.finish().empty());
}

TEST(UpdateLoop, AClosedCommandChannelEndsTheWorkerAsQuit) {
  FakeGame game(garden(1, 0));
  game.until("PickingData");
  game.send(Command::PlantSeed{SpeciesIndex{0}, Vec3(1.0f)});
  { CommandSender gone = std::move(game.commands); }
  EXPECT_EQ(kinds(game.finish()), "L P S F Done");
}

TEST(UpdateLoop, AGoneReceiverEndsTheWorkerQuietly) {
  auto [cs, cr] = base::channel<Command>();
  auto [ds, dr] = base::channel<DrawData>();
  UpdateLoop worker = start_update_loop(garden(1, 0), std::move(ds), std::move(cr));
  { DrawReceiver gone = std::move(dr); }
  (void)cs.send(Command::Step{world(8)});  // may fail already: the worker can have ended
  worker.join();  // ends on its own at the first failed send, with its command sender still alive
}

// The worker's nested parallel work (the meshing of the species) completes on a pool of one
// thread and of eight.
TEST(UpdateLoop, StepsOnPoolsOfOneAndEightThreads) {
  for (const std::size_t threads : {1u, 8u}) {
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, threads);
    auto g = garden(4, 0);
    for (std::uint64_t i = 0; i < 4; ++i) add_plant(*g.species.get(i), Vec3(1.0f + static_cast<float>(i), 0.7f, 1.0f), 5);
    FakeGame game(std::move(g));
    game.until("PickingData");
    game.send(Command::Step{world(8)});
    game.send(Command::Step{world(8)});
    EXPECT_EQ(kinds(game.until("Done")), "DeadLeaves Bounds MossData L P S F L P S F L P S F L P S F PickingData Done")
        << threads;
    game.until("Done");
    game.send(Command::Quit{});
    EXPECT_TRUE(game.finish().empty());
  }
}

// With the thread's generator seeded, the meshes (their random leaf bytes and variations) are
// the same whatever the number of pool threads.
TEST(UpdateLoop, MeshingDoesNotDependOnTheNumberOfThreads) {
  auto g = garden(3, 0);
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto& s = *g.species.get(i);
    const auto keys = add_plant(s, Vec3(1.0f + static_cast<float>(i), 0.7f, 1.0f), 4);
    for (const auto k : keys) s.leaves.push_back(leaf_on(k, Vec3(1.0f + static_cast<float>(i), 0.8f, 1.0f)));
  }
  const auto mesh_with = [&](std::size_t threads) {
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, threads);
    base::random::seed_thread(42);
    auto [ds, dr] = base::channel<DrawData>();
    Outbox out{ds};
    ModelCache models;
    update_meshes(g, out, models);
    std::vector<std::uint32_t> seen;
    while (auto r = dr.try_recv()) {
      if (const auto* p = std::get_if<DrawData::PlantData>(&r->value))
        for (const auto& leaf : p->data.leaves) seen.push_back(leaf.random);
      if (const auto* c = std::get_if<DrawData::ChunkedGeometry>(&r->value))
        for (const auto& [chunk, pieces] : c->geometry)
          for (const auto& piece : pieces) seen.insert(seen.end(), piece.first.indices.begin(), piece.first.indices.end());
    }
    return seen;
  };
  const auto one = mesh_with(1);
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(mesh_with(8), one);
}

}  // namespace
