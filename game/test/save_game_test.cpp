// Saving a running game and loading it back: the round trip, failures at every step of the
// save, a worker that does not answer, damaged saves and the game thread's Load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "base/random.hpp"
#include "game/game.hpp"
#include "game/game_internal.hpp"
#include "game/items/block/block.hpp"
#include "game/items/inventory.hpp"
#include "game/items/item.hpp"
#include "game/items/seeds.hpp"
#include "game/objects/misc.hpp"
#include "game/objects/seed_marker.hpp"
#include "game/physics.hpp"
#include "game/physics/static_collider.hpp"
#include "game/save_load/saveload/entity_rows.hpp"
#include "game/save_load/saveload/save_data.hpp"
#include "game/spells/shrink.hpp"
#include "game/spells/spells.hpp"
#include "game/strings.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/test/game_fixture.hpp"
#include "game/test/plant_gardens.hpp"
#include "game/test/save_fixture.hpp"
#include "game/test/save_worlds.hpp"
#include "game/test/terminal_text.hpp"
#include "libvirid/terrain.hpp"
#include "libvirid/utility.hpp"

namespace {

namespace fs = std::filesystem;
namespace saveload = game::save_load::saveload;
using game::Game;
using game::NewGameParts;
using game::save_load::SaveStep;
using game::system::player::hotbar::Hotbar;
using game::update_loop::DrawData;
using game::test::furnished_parts;
using libvirid::plant::species::SpeciesIndex;

// A game whose worker is the test (see GameHarness), which keeps the garden it was handed.
struct SavedGame : game::test::GameHarness {
  explicit SavedGame(NewGameParts parts, std::string name = "garden") : GameHarness(std::move(parts), std::move(name)) {}
  // Saves with the worker's answer already waiting.
  bool save() {
    EXPECT_TRUE(worker_tx->send(DrawData{DrawData::SaveGarden{garden}}));
    return game->save();
  }
};

saveload::SaveData read_save(const std::string& name) {
  auto paths = game::save_load::SaveFileHandles::new_paths(name);
  auto data = saveload::SaveData::load_from_file(*paths);
  EXPECT_TRUE(data.has_value()) << (data ? "" : data.error());
  return data ? std::move(*data) : saveload::SaveData{};
}

// Writes a save as given, for saves damaged on purpose.
void write_save(const std::string& name, const saveload::SaveData& data) {
  const fs::path folder = fs::current_path() / "saves" / name;
  auto ok = game::save_load::replace_save_folder(folder, [&](game::save_load::SaveFileHandles& files) {
    return saveload::write_save_files(files, folder, data.resources, data.data);
  });
  ASSERT_TRUE(ok.has_value()) << ok.error();
}

// The store with every material changed by f, each under its id; vacant slots stay vacant.
template <typename F>
game::material::MaterialStore map_materials(const game::material::MaterialStore& in, F f) {
  game::material::MaterialStore out;
  std::vector<game::material::MaterialId> vacant;
  for (std::uint64_t i = 0; i < in.size(); ++i) {
    const game::material::Material* m = in.get({i});
    const auto id = out.put(m ? f(*m) : game::material::Material{});
    if (!m) vacant.push_back(id);
  }
  for (const auto id : vacant) out.remove(id);
  return out;
}

class SaveGame : public game::test::InSaveFolder {};

TEST_F(SaveGame, ALoadedGameHoldsWhatWasSavedAndSavesTheSameBytesAgain) {
  SavedGame first(furnished_parts());
  const std::uint64_t player = first.game->cache.player.to_bits();
  ASSERT_TRUE(first.save());
  EXPECT_FALSE(first.game->save_pending);
  EXPECT_FALSE(first.game->save_error);

  auto loaded = game::load_game_parts("garden");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->current_day, 12u);
  EXPECT_EQ(loaded->current_frame, 34567u);
  EXPECT_EQ(loaded->current_day_frame, 89u);
  EXPECT_EQ(loaded->player.to_bits(), player);
  EXPECT_EQ(loaded->garden.species.size(), first.garden.species.size());
  std::size_t stems = 0;
  loaded->garden.species.for_each([&](std::uint64_t, const auto& s) { stems += s.stems.size(); });
  EXPECT_GT(stems, 0u);  // the garden has grown
  EXPECT_EQ(loaded->garden.node_count, first.garden.node_count);

  // Every saved entity with its components, under its saved id; the game's own fixed entities
  // and the seed marker are not saved.
  const game::ecs::EntityStore& w = loaded->world;
  std::size_t count = 0;
  w.each([&](game::ecs::Entity) { ++count; });
  EXPECT_EQ(count, 6u);  // player, item, ladder, cabinet, two crates
  const auto* hotbar = w.get<Hotbar>(loaded->player);
  ASSERT_NE(hotbar, nullptr);
  ASSERT_EQ(hotbar->items.size(), 10u);
  EXPECT_EQ(hotbar->selected, 3u);
  ASSERT_TRUE(hotbar->items[0] && hotbar->items[3] && hotbar->items[4]);
  EXPECT_EQ(game::system::player::action::to_record(*hotbar->items[3]),
            game::system::player::action::to_record(game::items::seeds::SeedAction("axemint", SpeciesIndex{1})));
  EXPECT_EQ(hotbar->items[4]->tag_name(), "MossSeedAction");
  EXPECT_EQ(hotbar->items[0]->tag_name(), "SpellAction");
  EXPECT_EQ(w.get<game::items::inventory::Inventory>(loaded->player)->items,
            (std::map<std::string, std::uint64_t>{{"axemint", 2}, {"soil", 40}}));
  const game::components::MeshRender* item_render = nullptr;
  w.each<const game::items::Item, const game::components::MeshRender>(
      [&](const game::items::Item& item, const game::components::MeshRender& r) {
        EXPECT_EQ(item.kind, "soil");
        EXPECT_EQ(item.pickup_timer, 30u);
        item_render = &r;
      });
  ASSERT_NE(item_render, nullptr);
  // The materials are renumbered densely in order of use: the one material in use is 0.
  EXPECT_EQ(item_render->material.value, 0u);
  EXPECT_EQ(loaded->materials.size(), 1u);
  EXPECT_EQ(loaded->materials.get({0})->pipeline, "forward");
  std::size_t ladders = 0;
  w.each<const game::objects::misc::Ladder, const game::spells::shrink::Shrinkable,
         const game::spells::shrink::RemoveColors, const game::physics::static_collider::StaticCollider>(
      [&](const auto&, const game::spells::shrink::Shrinkable& s, const auto&, const auto& c) {
        EXPECT_EQ(s.recipe, "ladder");
        EXPECT_EQ(c.shapes.size(), 1u);
        ++ladders;
      });
  EXPECT_EQ(ladders, 1u);
  std::vector<game::components::Breakable> breakables;
  w.each<const game::components::Base, const game::components::Breakable>(
      [&](const game::components::Base& base, const game::components::Breakable& b) {
        EXPECT_EQ(base.name, "crate");
        breakables.push_back(b);
      });
  EXPECT_THAT(breakables, ::testing::UnorderedElementsAre(game::components::Breakable{4.5f, std::string("fan")},
                                                          game::components::Breakable{0.5f, std::nullopt}));

  // A loaded game saves the bytes it was loaded from (the save keeps only the materials its
  // entities use, numbered as a load numbers them), and loads and saves again to the same bytes.
  SavedGame second(std::move(*loaded), "again");
  ASSERT_TRUE(second.save());
  for (const char* file : {"data", "resources.cbor"})
    EXPECT_TRUE(read_file(save_folder("again") / file) == read_file(save_folder("garden") / file)) << file;
  auto reloaded = game::load_game_parts("again");
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
  SavedGame third(std::move(*reloaded), "again");
  ASSERT_TRUE(third.save());
  // The second game's save was replaced by the third's; keep its bytes from a fresh save.
  const std::string resources = read_file(save_folder("again") / "resources.cbor");
  const std::string rows = read_file(save_folder("again") / "data");
  ASSERT_TRUE(second.save());
  EXPECT_EQ(read_file(save_folder("again") / "data"), rows);
  EXPECT_TRUE(read_file(save_folder("again") / "resources.cbor") == resources);  // no dump of megabytes
  EXPECT_FALSE(fs::exists(fs::current_path() / "saves" / ".again.new"));
}

// The heads-up text the renderer draws, cell by cell, once a game's texts have faded in: every
// game writes its texts anew into an empty terminal and lets them fade in frame by frame.
std::vector<game::tui::RenderableCharacter> settled_text(game::test::GameHarness& h) {
  for (int frame = 0; frame < 300; ++frame) h.game->frame(game::player_input::PlayerInput{});
  std::vector<game::tui::RenderableCharacter> cells;
  for (auto& command : h.drain())
    if (auto* data = std::get_if<game::render::RenderCommand::FrameData>(&command.value); data && data->state)
      cells = std::move(data->state->text.characters);
  std::sort(cells.begin(), cells.end(),
            [](const auto& a, const auto& b) { return std::pair(a.y, a.x) < std::pair(b.y, b.x); });
  return cells;
}

// After a load (the quick load of F6 does the same) the heads-up texts read as before it: the
// help line and the hotbar's labels hold the same characters in the same cells.
TEST_F(SaveGame, TheHeadsUpTextAfterALoadIsTheTextBeforeItCellByCell) {
  base::random::seed_thread(45);
  ASSERT_TRUE(game::strings::load().has_value()) << "the shipped string table";
  SavedGame first(furnished_parts());
  const auto before = settled_text(first);
  std::string help_line;
  for (const auto& c : before)
    if (c.y == 1 && c.x >= 102) help_line += static_cast<char>(c.character);
  EXPECT_EQ(help_line, "Hold H for help");
  ASSERT_TRUE(first.save());

  auto loaded = game::load_game_parts("garden");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  SavedGame second(std::move(*loaded));
  game::after_load(*second.game);
  const auto after = settled_text(second);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(after[i], before[i]) << "cell (" << before[i].x << ", " << before[i].y << ") held '"
                                   << static_cast<char>(before[i].character) << "'";
}

// Saves the game at day 1, changes it to day 2 and saves again with `step` failing.
struct StepCase {
  SaveStep step;
  int errc;
  bool new_save_in_place;  // the failure comes after the new save took the folder's place
  bool reported;           // the save counts as failed
};

TEST_F(SaveGame, AFailureAtAnyStepKeepsAWholeSaveAndIsReported) {
  const StepCase cases[] = {
      {SaveStep::CreateWorkFolder, EACCES, false, true},
      {SaveStep::WriteFiles, EIO, false, true},
      {SaveStep::WriteResources, ENOSPC, false, true},
      {SaveStep::WriteData, ENOSPC, false, true},
      {SaveStep::SyncFiles, EIO, false, true},
      {SaveStep::SyncWorkFolder, EIO, false, true},
      {SaveStep::Exchange, EXDEV, false, true},
      {SaveStep::SyncRoot, EIO, true, true},
      {SaveStep::RemoveOld, EBUSY, true, false},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    fs::remove_all(fs::current_path() / "saves");
    SavedGame g(NewGameParts::create(game::test::small_world(), {}, {}));
    g.game->current_day = 1;
    ASSERT_TRUE(g.save());
    g.game->current_day = 2;
    g.game->save_fault = [&](SaveStep s) {
      return s == c.step ? std::error_code(c.errc, std::system_category()) : std::error_code{};
    };
    const game::terrain_data::TerrainData world = g.game->terrain_data;
    EXPECT_EQ(g.save(), !c.reported);
    EXPECT_EQ(g.game->save_error.has_value(), c.reported);
    EXPECT_FALSE(g.game->save_pending);
    EXPECT_TRUE(g.game->terrain_data == world) << "the game keeps its world through the save";
    EXPECT_EQ(read_save("garden").resources.current_day, c.new_save_in_place ? 2u : 1u);
    g.game->save_fault = {};
    g.game->current_day = 3;
    EXPECT_TRUE(g.save());  // the next save cleans up and succeeds
    EXPECT_EQ(read_save("garden").resources.current_day, 3u);
  }
}

TEST_F(SaveGame, WithoutExchangeTheOldSaveGoesAsideAndFailuresThereKeepIt) {
  for (const SaveStep failing : {SaveStep::RenameAside, SaveStep::MoveIntoPlace}) {
    fs::remove_all(fs::current_path() / "saves");
    SavedGame g(NewGameParts::create(game::test::small_world(), {}, {}));
    g.game->current_day = 1;
    ASSERT_TRUE(g.save());
    g.game->current_day = 2;
    g.game->save_fault = [&](SaveStep s) {
      if (s == SaveStep::Exchange) return std::error_code(EINVAL, std::system_category());
      return s == failing ? std::error_code(EIO, std::system_category()) : std::error_code{};
    };
    EXPECT_FALSE(g.save());
    EXPECT_EQ(read_save("garden").resources.current_day, 1u);
    g.game->save_fault = [](SaveStep s) {
      return s == SaveStep::Exchange ? std::error_code(EINVAL, std::system_category()) : std::error_code{};
    };
    EXPECT_TRUE(g.save());
    EXPECT_EQ(read_save("garden").resources.current_day, 2u);
  }
}

TEST_F(SaveGame, ASaveFolderNameTakenByAFileFailsAndSaysSo) {
  fs::create_directories(fs::current_path() / "saves");
  std::ofstream(fs::current_path() / "saves" / "garden") << "not a folder";
  SavedGame g(NewGameParts::create(game::test::small_world(), {}, {}));
  EXPECT_FALSE(g.save());
  ASSERT_TRUE(g.game->save_error);
  EXPECT_EQ(read_file(fs::current_path() / "saves" / "garden"), "not a folder");
}

TEST_F(SaveGame, AFailedSaveSaysWhyWithinTheHeadsUpTerminalsWidth) {
  // A long save name taken by a file: the reason names the path and runs past one row.
  const std::string name = "a garden with a name long enough to run its save error past the right edge";
  fs::create_directories(fs::current_path() / "saves");
  std::ofstream(fs::current_path() / "saves" / name) << "not a folder";
  SavedGame g(NewGameParts::create(game::test::small_world(), {}, {}), name);
  EXPECT_FALSE(g.save());
  ASSERT_TRUE(g.game->save_error);
  const std::string said = "Game not saved: " + *g.game->save_error;
  ASSERT_GT(said.size(), game::tui::kHudColumns);
  std::string shown;
  for (std::int32_t row = 1; row < 8; ++row) {
    const std::string text = game::test::row_text(g.game->terminal, row, 0, 400);
    EXPECT_LE(text.size(), game::tui::kHudColumns) << text;
    if (!text.empty()) shown += (shown.empty() || shown.back() == '/' ? "" : " ") + text;
  }
  EXPECT_EQ(shown, said);
}

// Each save's outcome takes the place of the one before on the heads-up terminal, whichever of
// the game thread's Save command, F5 and the autosave started it: a success after a failure
// shows "Game saved" alone, with nothing left of the failure's rows.
TEST_F(SaveGame, EachSaveShowsItsOutcomeInPlaceOfThePreviousOne) {
  // A long save name taken by a file: the failure's reason runs over several rows.
  const std::string name = "a garden with a name long enough to run its save error past the right edge";
  const fs::path folder = fs::current_path() / "saves" / name;
  fs::create_directories(folder.parent_path());
  std::ofstream(folder) << "not a folder";
  SavedGame g(NewGameParts::create(game::test::small_world(), {}, {}), name);
  const auto shown = [&] {
    std::vector<std::string> rows;
    for (std::int32_t y = 1; y < 8; ++y) rows.push_back(game::test::row_text(g.game->terminal, y, 0, game::tui::kHudColumns));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  };
  // A frame that saves, with the worker's answer already waiting.
  const auto saving_frame = [&](const game::player_input::PlayerInput& input) {
    ASSERT_TRUE(g.worker_tx->send(DrawData{DrawData::SaveGarden{g.garden}}));
    g.game->frame(input);
  };
  game::player_input::PlayerInput f5;
  f5.function_keys[4] = true;
  const auto autosave_due = [&] { g.game->last_save = std::chrono::steady_clock::now() - std::chrono::seconds(301); };

  EXPECT_FALSE(g.save());
  ASSERT_GT(shown().size(), 1u);
  EXPECT_EQ(shown()[0].rfind("Game not saved: ", 0), 0u) << shown()[0];

  fs::remove(folder);
  saving_frame(f5);
  EXPECT_FALSE(g.game->save_error);
  EXPECT_EQ(shown(), std::vector<std::string>{"Game saved"});

  g.game->save_fault = [](SaveStep s) {
    return s == SaveStep::WriteData ? std::error_code(ENOSPC, std::system_category()) : std::error_code{};
  };
  autosave_due();
  saving_frame({});
  ASSERT_TRUE(g.game->save_error);
  ASSERT_GT(shown().size(), 1u);
  EXPECT_EQ(shown()[0].rfind("Game not saved: ", 0), 0u) << shown()[0];

  g.game->save_fault = {};
  autosave_due();
  saving_frame({});
  EXPECT_FALSE(g.game->save_error);
  EXPECT_EQ(shown(), std::vector<std::string>{"Game saved"});
}

// The save never writes what the load refuses: the load's checks run on what is about to be
// written, and a save that fails them is reported naming the entity or record and the field,
// with the previous save left as it was.
TEST_F(SaveGame, ASaveTheLoadWouldRefuseIsNotWrittenAndThePreviousSaveStays) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const auto cube = [](Game& g) {
    game::items::block::start_block_animation(g, glm::vec3(1.0f, 2.0f, 1.0f), glm::ivec3(5, 6, 5),
                                              base::terrain_cell::TerrainCell::Soil);
    game::ecs::Entity found;
    g.world.each<const game::items::block::ExpandingCube>(
        [&](game::ecs::Entity e, const game::items::block::ExpandingCube&) { found = e; });
    return found;
  };
  struct Case {
    const char* name;
    std::function<void(Game&)> spoil;
    const char* message;
    const char* more = "";  // another part of the message
  };
  const Case cases[] = {
      {"a block in flight at progress -1",
       [&](Game& g) { g.world.get<game::items::block::ExpandingCube>(cube(g))->progress = -1.0f; },
       "`ExpandingCube` `progress` is -1, outside 0 to 1.1"},
      // The square root of the progress made its transform NaN one frame on.
      {"a block in flight at progress -1, one frame on",
       [&](Game& g) {
         g.world.get<game::items::block::ExpandingCube>(cube(g))->progress = -1.0f;
         game::items::block::update_expanding(g);
       },
       "its `Base` field `transform[0][0]` is ", "nan, not a finite number"},
      {"a block in flight worth a thousand items",
       [&](Game& g) {
         g.world.get<game::items::block::ExpandingCube>(cube(g))->items.assign(1000, "soil");
       },
       "`ExpandingCube` `items` are 1000 items"},
      {"a NaN in the player's transform",
       [](Game& g) { g.world.get<game::components::Base>(g.cache.player)->transform[3][1] = kNaN; },
       "its `Base` field `transform[3][1]` is nan"},
      {"NaN soil moisture", [&](Game& g) { g.terrain_data.moisture(3, 2, 1) = kNaN; },
       "the resources: terrain data: the moisture of voxel (3, 2, 1) is nan"},
      {"a game day counter at 2^32", [](Game& g) { g.current_day = 1ull << 32; },
       "the resources: `current_day` is 4294967296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fs::current_path() / "saves");
    SavedGame g(NewGameParts::create(game::test::small_world(), {}, {}));
    g.game->current_day = 1;
    ASSERT_TRUE(g.save());
    c.spoil(*g.game);
    EXPECT_FALSE(g.save());
    ASSERT_TRUE(g.game->save_error);
    EXPECT_NE(g.game->save_error->find(c.message), std::string::npos) << *g.game->save_error;
    EXPECT_NE(g.game->save_error->find(c.more), std::string::npos) << *g.game->save_error;
    EXPECT_EQ(game::test::row_text(g.game->terminal, 1).rfind("Game not saved: ", 0), 0u);
    auto loaded = game::load_game_parts("garden");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->current_day, 1u);
  }
}

TEST_F(SaveGame, AWorkerThatDoesNotAnswerFailsTheSaveAndItsLateGardenIsNotWritten) {
  SavedGame g(NewGameParts::create(game::test::small_world(), {}, {}));
  g.game->save_wait = std::chrono::milliseconds(30);
  EXPECT_FALSE(g.game->save());
  ASSERT_TRUE(g.game->save_error);
  EXPECT_NE(g.game->save_error->find("did not hand over the garden"), std::string::npos);
  EXPECT_FALSE(g.game->save_pending);
  // The worker got the request; its late answer is dropped.
  auto request = g.worker_rx->try_recv();
  ASSERT_TRUE(request.has_value());
  EXPECT_TRUE(std::holds_alternative<game::update_loop::Command::Save>(request->value));
  ASSERT_TRUE(g.worker_tx->send(DrawData{DrawData::SaveGarden{g.garden}}));
  g.game->handle_data_rx();
  EXPECT_FALSE(fs::exists(save_folder("garden")));
}

// A big garden's day may take seconds: a save asked amid such a day waits for it with the
// game's own wait and is written. The worker here answers 6 s after the request, as it does
// after a day of 6 s.
TEST_F(SaveGame, ASaveAmidADayLongerThanFiveSecondsIsWritten) {
  SavedGame g(NewGameParts::create(game::test::small_world(), {}, {}));
  std::thread late_day([&] {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_TRUE(g.worker_tx->send(DrawData{DrawData::SaveGarden{g.garden}}));
  });
  const auto start = std::chrono::steady_clock::now();
  const bool saved = g.game->save();
  late_day.join();
  EXPECT_TRUE(saved) << g.game->save_error.value_or("");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  EXPECT_TRUE(fs::exists(save_folder("garden") / "resources.cbor"));
}

// A garden whose day would take many minutes (a hundred thousand leaves on one spot, every
// light sample walking past all the others), driven by the real plant worker. A save amid the
// day gives up waiting, and dropping the game (quitting, loading another) ends the worker
// within moments: the save on disk is the one written before the day, byte for byte.
TEST_F(SaveGame, DroppingAGameAmidADayThatWouldTakeMinutesEndsAtOnceAndKeepsTheLastSave) {
  {  // the last good save of the garden
    SavedGame earlier(NewGameParts::create(game::test::small_world(16, 8, 16, 2)));
    ASSERT_TRUE(earlier.save());
  }
  const std::string saved = read_file(save_folder("garden") / "resources.cbor");
  ASSERT_FALSE(saved.empty());

  // Then a hundred thousand leaves on one stem node, so that a day takes minutes.
  NewGameParts parts = NewGameParts::create(game::test::small_world(16, 8, 16, 2));
  plant_gardens::crowd_one_spot(parts.garden);

  auto [render_tx, render_rx] = base::channel<game::render::RenderCommand>();
  std::unique_ptr<Game> game = Game::create(std::move(parts), render_tx, "garden", 60.0f, false);

  using game::update_loop::Command;
  ASSERT_TRUE(game->update_tx.send(Command{Command::Step{game->terrain_data, game->days_seen}}));
  game->save_wait = std::chrono::milliseconds(500);
  EXPECT_FALSE(game->save());
  const auto start = std::chrono::steady_clock::now();
  game.reset();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  RecordProperty("drop_ms", static_cast<int>(took.count()));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(read_file(save_folder("garden") / "resources.cbor"), saved);
}

// The program's end asks the plant worker's stop from the main thread while the game thread
// goes on with what it had queued: a save, a frame that would step the plants or sow. None of it
// may reach the stopped worker (one that takes a request ends on it, and the game's teardown
// would find it gone), the save says the game is ending, and dropping the game ends cleanly. With
// the real worker on a small world, idle when the stop comes, as it is most of the time; the last
// case hands the worker a request as if it had been sent just before the stop was seen, so that
// the worker has ended before the teardown's Quit.
TEST_F(SaveGame, AfterTheWorkersStopNothingReachesItTheSaveSaysTheGameIsEndingAndTheGameEnds) {
  using game::update_loop::Command;
  enum class Then { Save, FrameThenSave, RequestTakenBeforeTheStopThenSave };
  for (const Then then : {Then::Save, Then::FrameThenSave, Then::RequestTakenBeforeTheStopThenSave}) {
    SCOPED_TRACE(static_cast<int>(then));
    auto [render_tx, render_rx] = base::channel<game::render::RenderCommand>();
    std::unique_ptr<Game> game =
        Game::create(NewGameParts::create(game::test::small_world(16, 8, 16, 2)), render_tx, "garden", 60.0f, false);
    // The worker's start messages; after them it waits for commands.
    for (bool started = false; !started;) {
      auto message = game->data_rx.recv_timeout(std::chrono::seconds(60));
      ASSERT_TRUE(message.has_value());
      started = std::holds_alternative<DrawData::PickingData>(message->value);
      game::detail::handle_data(*game, std::move(*message));
    }

    ASSERT_NE(game->worker.day_stop(), nullptr);
    game->worker.day_stop()->request();  // what the program's end does, from another thread
    if (then == Then::FrameThenSave) {
      game::player_input::PlayerInput input;
      input.run_simulation = true;
      game->frame(input);
      game->frame(input);
    }
    if (then == Then::RequestTakenBeforeTheStopThenSave) {
      ASSERT_TRUE(game->update_tx.send(Command{Command::Save{}}));
      // The worker ends on it without an answer: its end of the draw channel goes.
      auto answer = game->data_rx.recv_timeout(std::chrono::seconds(60));
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), base::RecvError::Disconnected);
    }
    EXPECT_FALSE(game->save());
    ASSERT_TRUE(game->save_error);
    EXPECT_EQ(*game->save_error, "the game is ending and its plant worker was stopped");
    EXPECT_FALSE(fs::exists(save_folder("garden")));
    game.reset();  // ends the program if the teardown cannot take the worker's end
  }
}

TEST_F(SaveGame, TheNewestSaveIsTheOneSavedLast) {
  SavedGame a(NewGameParts::create(game::test::small_world(), {}, {}), "a");
  SavedGame b(NewGameParts::create(game::test::small_world(), {}, {}), "b");
  ASSERT_TRUE(a.save());
  ASSERT_TRUE(b.save());
  EXPECT_EQ(game::save_load::SaveFileHandles::get_latest_save(), "b");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a coarse file-system clock
  ASSERT_TRUE(a.save());
  EXPECT_EQ(game::save_load::SaveFileHandles::get_latest_save(), "a");
}

// ---- damaged saves ----

struct Damage {
  const char* name;
  bool files;  // damages the written files; else the save as read, which is then written
  std::function<void(const fs::path& folder, saveload::SaveData& data)> damage;
  const char* message;          // a part of the load's error
  const char* field = nullptr;  // another part, when the error names a record and then a field
};

TEST_F(SaveGame, DamagedSavesGiveTheirMessages) {
  {
    SavedGame g(furnished_parts());
    game::objects::misc::create_converter(*g.game, glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, 1.28f, 4.5f)));
    game::items::block::start_block_animation(*g.game, glm::vec3(2.0f, 2.0f, 2.0f), glm::ivec3(6, 9, 6),
                                              base::terrain_cell::TerrainCell::Soil);
    const glm::mat4 shrinking_at = glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, 2.0f, 3.0f));
    g.game->world.spawn(game::components::Base{"moving", shrinking_at},
                        game::spells::shrink::ShrinkingCube{0.0f, glm::vec3(0.2f, 0.0f, 0.0f),
                                                            glm::vec3(0.0f, 1.0f, 0.0f), shrinking_at, "concrete"});
    ASSERT_TRUE(g.save());
  }
  const fs::path good = save_folder("garden");
  const saveload::SaveData original = read_save("garden");
  // Replaces the first `from` after the first `anchor`.
  const auto replace_after = [](std::string& text, std::string_view anchor, std::string_view from,
                                std::string_view to) {
    const auto start = text.find(anchor);
    ASSERT_NE(start, std::string::npos) << anchor;
    const auto at = text.find(from, start);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  const auto replace = [&](std::string& text, std::string_view from, std::string_view to) {
    replace_after(text, "", from, to);
  };
  // Changes the garden's first stem.
  const auto first_stem = [](saveload::SaveData& d, const std::function<void(libvirid::plant::stem::Stem&)>& change) {
    bool done = false;
    d.resources.garden.species.for_each([&](std::uint64_t, libvirid::plant::species::Species& s) {
      s.stems.for_each([&](auto, libvirid::plant::stem::Stem& stem) {
        if (!done) change(stem);
        done = true;
      });
    });
    ASSERT_TRUE(done);
  };
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const Damage cases[] = {
      {"no resources file", true, [](const fs::path& f, auto&) { fs::remove(f / "resources.cbor"); }, "resources.cbor"},
      {"no data file", true, [](const fs::path& f, auto&) { fs::remove(f / "data");
       }, "data: No such file"},
      {"truncated resources", true,
       [](const fs::path& f, auto&) { fs::resize_file(f / "resources.cbor", fs::file_size(f / "resources.cbor") / 2); },
       "resources.cbor"},
      {"resources with a trailing byte", true,
       [](const fs::path& f, auto&) { std::ofstream(f / "resources.cbor", std::ios::app) << 'x'; }, "trailing"},
      {"truncated rows", true, [](const fs::path& f, auto&) { fs::resize_file(f / "data", fs::file_size(f / "data") / 2); },
       "the entity rows"},
      {"empty rows", true, [](const fs::path& f, auto&) { fs::resize_file(f / "data", 0); }, "the entity rows"},
      // Only regular files are read: nothing waits for a writer, reads without end or allocates
      // a file's stated size beyond what a save holds.
      {"rows as a named pipe", true,
       [](const fs::path& f, auto&) {
         fs::remove(f / "data");
         ::mkfifo((f / "data").c_str(), 0600);
       },
       "data: is a named pipe, not a regular file"},
      {"resources as a named pipe", true,
       [](const fs::path& f, auto&) {
         fs::remove(f / "resources.cbor");
         ::mkfifo((f / "resources.cbor").c_str(), 0600);
       },
       "resources.cbor: is a named pipe, not a regular file"},
      {"rows linked to an endless device", true,
       [](const fs::path& f, auto&) {
         fs::remove(f / "data");
         fs::create_symlink("/dev/zero", f / "data");
       },
       "data: is a device, not a regular file"},
      {"resources linked to an endless device", true,
       [](const fs::path& f, auto&) {
         fs::remove(f / "resources.cbor");
         fs::create_symlink("/dev/urandom", f / "resources.cbor");
       },
       "resources.cbor: is a device, not a regular file"},
      {"rows as a folder", true,
       [](const fs::path& f, auto&) {
         fs::remove(f / "data");
         fs::create_directory(f / "data");
       },
       "data: is a folder, not a file"},
      {"rows as a sparse file of 100 GB", true,
       [](const fs::path& f, auto&) { fs::resize_file(f / "data", std::uint64_t{100} << 30); },
       "data: is 107374182400 bytes, more than the 1073741824 bytes allowed for this file"},
      {"rows that are not UTF-8", true, [](const fs::path& f, auto&) { std::ofstream(f / "data", std::ios::app) << "\xff"; },
       "not UTF-8"},
      // Both files are read side by side; the first fault in file order is the one reported.
      {"truncated resources and rows that are not UTF-8", true,
       [](const fs::path& f, auto&) {
         fs::resize_file(f / "resources.cbor", fs::file_size(f / "resources.cbor") / 2);
         std::ofstream(f / "data", std::ios::app) << "\xff";
       },
       "resources.cbor"},
      {"a bad texture path and truncated rows", false,
       [](const fs::path&, saveload::SaveData& d) {
         d.resources.materials = map_materials(d.resources.materials, [](game::material::Material m) {
           m.textures.push_back({"t", {"/etc/secret.png", false, game::material::AutoGenerate{}}});
           return m;
         });
         d.data.resize(d.data.size() / 2);
       },
       "texture path"},
      {"an unknown pipeline", false,
       [](const fs::path&, saveload::SaveData& d) {
         d.resources.materials = map_materials(d.resources.materials, [](game::material::Material m) {
           m.pipeline = "lava";
           return m;
         });
       },
       "unknown render pipeline \"lava\""},
      {"a texture outside the data folder", false,
       [](const fs::path&, saveload::SaveData& d) {
         d.resources.materials = map_materials(d.resources.materials, [](game::material::Material m) {
           m.textures.push_back({"t", {"../../secret.png", false, game::material::AutoGenerate{}}});
           return m;
         });
       },
       "texture path"},
      {"a material index past the table", false,
       [&](const fs::path&, saveload::SaveData& d) { replace(d.data, "material: (", "material: (99"); },
       "is not in the save's material table"},
      {"a mesh the game lacks", false,
       [&](const fs::path&, saveload::SaveData& d) { replace(d.data, "\"items/Bag_Cube.002\"", "\"../../etc/passwd\""); },
       "mesh name"},
      {"a plant model the data folder lacks", false,
       [](const fs::path&, saveload::SaveData& d) {
         d.resources.garden.species.for_each([](std::uint64_t, auto& s) { s.params.geometry.path = "plants/gone"; });
         d.resources.species.for_each([](std::uint64_t, auto& p) { p.geometry.path = "plants/gone"; });
       },
       "the data folder lacks its model"},
      {"a hotbar of nine slots", false, [&](const fs::path&, saveload::SaveData& d) { replace(d.data, "                None,\r\n", ""); },
       "fewer than 10"},
      {"a hotbar of eleven slots", false,
       [&](const fs::path&, saveload::SaveData& d) {
         replace(d.data, "                None,\r\n", "                None,\r\n                None,\r\n");
       },
       "the entity rows: entity ", "its hotbar has 11 slots, more than 10"},
      {"one entity id twice", false,
       [&](const fs::path&, saveload::SaveData& d) {
         // The second entity's id becomes the first one's.
         const auto first = d.data.find_first_of("0123456789");
         const std::string id = d.data.substr(first, d.data.find(':', first) - first);
         const std::string_view between = "\r\n    },\r\n    ";
         const auto second = d.data.find(between, first) + between.size();
         ASSERT_NE(d.data.substr(second, id.size()), id);
         d.data.replace(second, d.data.find(':', second) - second, id);
       },
       "the entity rows: ", "duplicate entity id"},
      {"a selection past the hotbar", false,
       [&](const fs::path&, saveload::SaveData& d) { replace(d.data, "selected: 3", "selected: 10"); },
       "selects slot 10 of 10"},
      {"a seed of a species the garden lacks", false,
       [&](const fs::path&, saveload::SaveData& d) { replace(d.data, "\"species\": (1)", "\"species\": (77)"); },
       "plant species 77, which the garden lacks"},
      {"an unknown action type", false,
       [&](const fs::path&, saveload::SaveData& d) { replace(d.data, "\"SpellAction\"", "\"DanceAction\""); },
       "BuildingAction"},
      {"a player that is gone", false,
       [](const fs::path&, saveload::SaveData& d) {
         d.resources.player = game::ecs::Entity::from_bits(d.resources.player.to_bits() + (std::uint64_t(5) << 32));
       },
       "is not among the saved entities"},
      // Numbers that would end the game once the garden steps or the first frame runs.
      {"a stem a million units long", false,
       [&](const fs::path&, saveload::SaveData& d) { first_stem(d, [](auto& stem) { stem.length = 1e6f; }); },
       "stem node", "`length` is 1000000, outside 0 to"},
      {"NaN in a stem's transform", false,
       [&](const fs::path&, saveload::SaveData& d) { first_stem(d, [&](auto& stem) { stem.transform[1][2] = kNaN; }); },
       "stem node", "`transform[1][2]` is nan, not a finite number"},
      {"a moss cell at the smallest int", false,
       [](const fs::path&, saveload::SaveData& d) {
         d.resources.garden.moss_species.for_each([](std::uint64_t, libvirid::moss::Species& m) {
           m.chunks[base::types::IVec3(std::numeric_limits<int>::min(), 4, 4)] = libvirid::moss::Moss::planted();
         });
       },
       "moss species 0", "cell (-2147483648, 4, 4) lies outside the world's reach"},
      {"2^40 leaves per stem node", false,
       [](const fs::path&, saveload::SaveData& d) {
         d.resources.garden.species.get(0)->params.growth_habit.leaf_alignment.count_per_node = std::uint64_t(1) << 40;
       },
       "params: ", "`growth_habit.leaf_alignment.count_per_node` is 1099511627776, but it must be at most 32"},
      {"NaN in a species' rhizome direction", false,
       [&](const fs::path&, saveload::SaveData& d) {
         d.resources.garden.species.get(0)->params.growth_habit.rhizome_direction_random = kNaN;
       },
       "params: ", "`growth_habit.rhizome_direction_random` is nan, but it must be a finite number"},
      // Counts and values that pass the shape checks but wipe or hang the garden.
      {"more leaves on a stem node than its species makes per node", false,
       [](const fs::path&, saveload::SaveData& d) {
         bool done = false;
         d.resources.garden.species.for_each([&](std::uint64_t, libvirid::plant::species::Species& s) {
           if (done || s.leaves.empty()) return;
           s.leaves.insert(s.leaves.end(), s.params.growth_habit.leaf_alignment.count_per_node + 1, s.leaves[0]);
           done = true;
         });
         ASSERT_TRUE(done);
       },
       "resources.cbor: plant species \"", "leaves, the number its leaf alignment makes per node"},
      {"NaN soil moisture", false,
       [&](const fs::path&, saveload::SaveData& d) { d.resources.terrain_data.moisture(3, 2, 1) = kNaN; },
       "resources.cbor: ", "the moisture of voxel (3, 2, 1) is nan, outside 0 to 1"},
      {"soil moisture of -3e38", false,
       [&](const fs::path&, saveload::SaveData& d) { d.resources.terrain_data.moisture(0, 0, 5) = -3e38f; },
       "resources.cbor: ", "the moisture of voxel (0, 0, 5) is -3e+38"},
      {"a garden day counter at 2^32 - 1", false,
       [](const fs::path&, saveload::SaveData& d) { d.resources.garden.timestep = 0xffff'ffffull; },
       "resources.cbor: garden: ", "`timestep` is 4294967295"},
      {"a game day counter at 2^32", false,
       [](const fs::path&, saveload::SaveData& d) { d.resources.current_day = 1ull << 32; },
       "resources.cbor: ", "`current_day` is 4294967296"},
      {"a garden species the species table lacks", false,
       [](const fs::path&, saveload::SaveData& d) { (void)d.resources.species.remove(1); },
       "resources.cbor: garden: ", "plant species 1 (\"axemint\") is not in the save's species table"},
      {"a moss species of the table the garden lacks", false,
       [](const fs::path&, saveload::SaveData& d) {
         libvirid::moss::Params extra = *d.resources.moss_species.get(0);
         extra.name = "lichen";
         (void)d.resources.moss_species.put(extra);
       },
       "resources.cbor: garden: ", "(\"lichen\") of the save's table is not in the garden"},
      {"a garden species whose parameters differ from the table's", false,
       [](const fs::path&, saveload::SaveData& d) { d.resources.species.get(0)->leaf_size *= 2.0f; },
       "resources.cbor: garden: ", "plant species 0 (\""},
      {"an infinite player position", false,
       [&](const fs::path&, saveload::SaveData& d) {
         replace_after(d.data, "name: \"player\"", "transform: (1.0", "transform: (inf");
       },
       "entity ", "its `Base` field `transform[0][0]` is inf, not a finite number"},
      {"a converter at a NaN position", false,
       [&](const fs::path&, saveload::SaveData& d) {
         // The position is the transform's 13th number.
         const auto start = d.data.find("transform: (", d.data.find("name: \"Converter\""));
         ASSERT_NE(start, std::string::npos);
         auto at = start;
         for (int i = 0; i < 12; ++i) at = d.data.find(',', at) + 1;
         d.data.replace(at, d.data.find(',', at) - at, " NaN");
       },
       "entity ", "its `Base` field `transform[3][0]` is nan, not a finite number"},
      // A block in flight: the square root of its progress places it, and it gives back what its
      // cell kind is worth when it cannot land.
      {"a block in flight at progress -1", false,
       [&](const fs::path&, saveload::SaveData& d) {
         replace_after(d.data, "ExpandingCube: (", "progress: 0.0", "progress: -1.0");
       },
       "entity ", "its `ExpandingCube` `progress` is -1, outside 0 to 1.1"},
      {"a block in flight at progress -1e6", false,
       [&](const fs::path&, saveload::SaveData& d) {
         replace_after(d.data, "ExpandingCube: (", "progress: 0.0", "progress: -1e6");
       },
       "entity ", "`progress` is -1000000, outside 0 to 1.1"},
      {"a block in flight carrying a million items", false,
       [&](const fs::path&, saveload::SaveData& d) {
         std::string many;
         for (int i = 0; i < 1'000'000; ++i) many += "\"soil\",";
         replace_after(d.data, "ExpandingCube: (", "\"soil\",", many);
       },
       "entity ", "its `ExpandingCube` `items` are 1000000 items (\"soil\", "},
      {"a block in flight carrying another block's items", false,
       [&](const fs::path&, saveload::SaveData& d) {
         replace_after(d.data, "ExpandingCube: (", "\"soil\"", "\"metal\"");
       },
       "entity ", "`items` are 1 item (\"metal\"), but a block of `Soil` is worth 1 (\"soil\")"},
      {"a block in flight turned by a rotation of length 0", false,
       [&](const fs::path&, saveload::SaveData& d) { replace_after(d.data, "end_rotation: (", "s: 1.0", "s: 0.0"); },
       "entity ", "its `ExpandingCube` `end_rotation` has the length 0, but a rotation has the length 1"},
      // A shrinking block: the square root of its progress moves it, about an axis of length 1.
      {"a shrinking block at progress -1", false,
       [&](const fs::path&, saveload::SaveData& d) {
         replace_after(d.data, "ShrinkingCube: (", "progress: 0.0", "progress: -1.0");
       },
       "entity ", "its `ShrinkingCube` `progress` is -1, outside 0 to 1.05"},
      {"a shrinking block turning about no axis", false,
       [&](const fs::path&, saveload::SaveData& d) { replace_after(d.data, "rotation_axis: (", "y: 1.0", "y: 0.0"); },
       "entity ", "its `ShrinkingCube` `rotation_axis` has the length 0, but an axis has the length 1"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    saveload::SaveData data{original.resources, original.data};
    if (!c.files) c.damage(good, data);
    write_save("garden", data);
    if (c.files) c.damage(good, data);
    auto loaded = game::load_game_parts("garden");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().find(c.message), std::string::npos) << loaded.error();
    if (c.field) {
      EXPECT_NE(loaded.error().find(c.field), std::string::npos) << loaded.error();
    }
  }
}

// Garden bounds far past the world (a light world of terabytes) are brought back to the
// world's reach on loading; the rest of the garden loads as saved.
TEST_F(SaveGame, GardenBoundsBeyondTheWorldAreClampedOnLoading) {
  {
    SavedGame g(furnished_parts());
    ASSERT_TRUE(g.save());
  }
  saveload::SaveData data = read_save("garden");
  data.resources.garden.bounds_min = base::types::IVec3(-40000);
  data.resources.garden.bounds_max = base::types::IVec3(40000);
  write_save("garden", data);
  auto loaded = game::load_game_parts("garden");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const auto& g = loaded->garden;
  EXPECT_EQ(g.bounds_min, base::types::IVec3(-libvirid::garden::kReachMargin));
  EXPECT_EQ(g.bounds_max, g.size + base::types::IVec3(libvirid::garden::kReachMargin));
  ASSERT_NE(g.species.get(0), nullptr);
  EXPECT_EQ(g.species.get(0)->params, data.resources.garden.species.get(0)->params);
}

// Outside the grid lies open sea: the player can swim away and an item can drift off without
// end. A save holds nothing beyond the world's reach, so no body may leave it.
TEST_F(SaveGame, BodiesThatWanderOffTheWorldStopAtItsReachAndTheGameStillSaves) {
  SavedGame g(NewGameParts::create(game::test::small_world(16, 8, 16, 2), {}, {}));
  Game& game = *g.game;
  const libvirid::garden::ReachBox reach(glm::ivec3(16, 8, 16));
  const struct {
    glm::vec3 at;
    glm::vec3 velocity;
    glm::vec3 item_beside;  // far enough that the player does not pick the item up
  } ways[] = {
      {{reach.lo.x + 2.0f, 1.0f, 2.0f}, {-60.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 4.0f}},
      {{2.0f, 1.0f, reach.hi.z - 2.0f}, {0.0f, 0.0f, 60.0f}, {4.0f, 0.0f, 0.0f}},
      {{2.0f, reach.lo.y + 2.0f, 2.0f}, {0.0f, -60.0f, 0.0f}, {4.0f, 0.0f, 0.0f}},
      {{2.0f, reach.hi.y - 2.0f, 2.0f}, {0.0f, 60.0f, 0.0f}, {4.0f, 0.0f, 0.0f}},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(::testing::Message() << way.velocity.x << " " << way.velocity.y << " " << way.velocity.z);
    const auto item = game::items::create_with_transform(game, glm::translate(glm::mat4(1.0f), way.at + way.item_beside), "soil");
    game.world.get<game::components::Base>(game.cache.player)->transform[3] = glm::vec4(way.at, 1.0f);
    game.world.get<game::components::Player>(game.cache.player)->camera.origin = way.at;
    for (const auto e : {item, game.cache.player}) game.world.get<game::physics::Physics>(e)->velocity = way.velocity;
    for (int frame = 0; frame < 30; ++frame) {
      game.frame({});
      g.drain();
      for (const auto e : {item, game.cache.player})
        ASSERT_FALSE(reach.outside(glm::vec3(game.world.get<game::components::Base>(e)->transform[3])))
            << "frame " << frame;
    }
    EXPECT_TRUE(g.save()) << game.save_error.value_or("");
  }
}

TEST_F(SaveGame, ItemsWithoutAPrototypeAreLeftOut) {
  {
    SavedGame g(furnished_parts());
    ASSERT_TRUE(g.save());
  }
  saveload::SaveData data = read_save("garden");
  for (const std::string_view from : {"\"axemint\": 2", "kind: \"soil\""}) {
    const auto at = data.data.find(from);
    ASSERT_NE(at, std::string::npos);
    data.data.replace(at, from.size(), from.front() == '"' ? "\"unobtainium\": 2" : "kind: \"unobtainium\"");
  }
  write_save("garden", data);
  auto loaded = game::load_game_parts("garden");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->world.get<game::items::inventory::Inventory>(loaded->player)->items,
            (std::map<std::string, std::uint64_t>{{"soil", 40}}));
  std::size_t items = 0;
  loaded->world.each<const game::items::Item>([&](const game::items::Item&) { ++items; });
  EXPECT_EQ(items, 0u);
}

TEST_F(SaveGame, AMissingSaveNamesItsResourcesFile) {
  auto loaded = game::load_game_parts("nothing");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().find("file "), std::string::npos);
  EXPECT_NE(loaded.error().find("saves/nothing/resources.cbor"), std::string::npos);
  EXPECT_FALSE(game::load_game_parts("../escape").has_value());
}

TEST_F(SaveGame, EqualMaterialsShareOneNumberAfterLoading) {
  NewGameParts p = NewGameParts::create(game::test::small_world(), {}, {});
  game::material::Material m{"forward", {}, 0, {}};
  const auto a = game::components::get_material_id(p.materials, m);
  // The same material stored twice under two numbers, as an older save may hold it.
  auto& store = p.materials;
  const std::uint64_t b = store.put(m).value;
  ASSERT_NE(a.value, b);
  p.world.spawn(game::components::Base{"a", glm::mat4(1.0f)}, game::components::MeshRender{a, {}, "ico/ico", true});
  p.world.spawn(game::components::Base{"b", glm::mat4(1.0f)},
                game::components::MeshRender{{b}, {}, "ico/ico", true});
  SavedGame g(std::move(p));
  // Saved as they are, not through the game's tables (which Game::create extends).
  ASSERT_TRUE(g.save());
  auto loaded = game::load_game_parts("garden");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  std::vector<std::uint64_t> ids;
  loaded->world.each<const game::components::MeshRender>(
      [&](const game::components::MeshRender& r) { ids.push_back(r.material.value); });
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(loaded->materials.size(), 1u);
}

}  // namespace
