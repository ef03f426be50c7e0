// A process killed while it saves leaves a save that loads whole: the old one or the new one.
// A child process writes two different saves in turn, without pause, and is killed with
// SIGKILL at a random moment; then the save is read back. GARDEN_SAVE_CRASH_RUNS sets the number
// of kills (scripts/save_crash.sh runs a thousand).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "game/new_game.hpp"
#include "game/save_load/saveload/entity_rows.hpp"
#include "game/save_load/saveload/save_data.hpp"
#include "game/test/game_fixture.hpp"
#include "game/test/save_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace saveload = game::save_load::saveload;

saveload::SaveData variant(std::uint64_t day, int extra_entities) {
  game::NewGameParts p = game::NewGameParts::create(game::test::small_world(16, 16, 16), {}, {});
  for (int i = 0; i < extra_entities; ++i)
    p.world.spawn(game::components::Base{"thing " + std::to_string(i), glm::mat4(1.0f)});
  saveload::SaveData d;
  d.resources.terrain_data = std::move(p.terrain_data);
  d.resources.garden = std::move(p.garden);
  d.resources.player = p.player;
  d.resources.current_day = day;
  d.data = saveload::serialize_world(p.world);
  return d;
}

std::expected<void, std::string> save(const fs::path& folder, const saveload::SaveData& d) {
  return game::save_load::replace_save_folder(folder, [&](game::save_load::SaveFileHandles& files) {
    return saveload::write_save_files(files, folder, d.resources, d.data);
  });
}

class SaveCrash : public game::test::InSaveFolder {};

TEST_F(SaveCrash, AKilledSaveLeavesTheOldOrTheNewSave) {
  const char* env = std::getenv("GARDEN_SAVE_CRASH_RUNS");
  const int runs = env ? std::atoi(env) : 50;
  const saveload::SaveData saves[2] = {variant(1, 0), variant(2, 100)};
  const fs::path folder = save_folder("crash");

  // How long one save takes here, so the kills fall anywhere inside one.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(save(folder, saves[0]).has_value());
  const auto one_save = std::chrono::steady_clock::now() - start;
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(one_save * 3).count() + 1;

  std::mt19937_64 rng(20261214);
  int seen[2] = {0, 0};
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(run);
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(started[0]);
      if (::write(started[1], "s", 1) != 1) ::_exit(4);
      for (std::size_t i = static_cast<std::size_t>(run) + 1;; ++i)
        if (!save(folder, saves[i % 2])) ::_exit(3);
    }
    ::close(started[1]);
    char byte = 0;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);  // the child is saving now
    ::close(started[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(rng() % std::uint64_t(span))));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended on its own with " << status;

    auto read = saveload::SaveData::load_from_file(*game::save_load::SaveFileHandles::new_paths("crash"));
    ASSERT_TRUE(read.has_value()) << read.error();
    const std::uint64_t day = read->resources.current_day;
    ASSERT_TRUE(day == 1 || day == 2) << day;
    EXPECT_EQ(read->data, saves[day - 1].data);
    EXPECT_TRUE(saveload::deserialize_world(read->data).has_value());
    ++seen[day - 1];
  }
  // A later save clears what the killed one left behind.
  ASSERT_TRUE(save(folder, saves[0]).has_value());
  EXPECT_FALSE(fs::exists(folder.parent_path() / ".crash.new"));
  std::printf("kills: %d found the first save, %d the second\n", seen[0], seen[1]);
}

}  // namespace
