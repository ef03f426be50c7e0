/*
 * Tests how watcher events become texture names, and how a running watcher reports changes on
 * disk. texture_name keeps only create and modify events that lie inside the folder and returns
 * the path relative to it. The Watcher fixture starts a TextureWatcher on a fresh temporary folder
 * that has a sub folder and sends its messages through a channel. names() drains that channel for
 * up to a second and keeps only the events that map to a texture.
 */
#include "app/texture_watcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/test/temp_folder.hpp"

namespace {

using app::texture_watcher::Event;
using app::texture_watcher::Message;
using app::texture_watcher::texture_name;
using app::texture_watcher::TextureWatcher;
namespace fs = std::filesystem;

TEST(TextureName, IsThePathInsideTheFolderForCreationsAndModifications) {
  const fs::path folder = "/work/game/data/textures";
  struct Case {
    Event event;
    std::optional<std::string> name;
  };
  // Each case pairs an event with its expected name; remove and other kinds give none, as do a
  // sibling folder that shares the prefix, a path that climbs out with '..', the folder itself and
  // a relative path.
  const Case cases[] = {
      {{Event::Kind::Modify, folder / "stone.png"}, "stone.png"},
      {{Event::Kind::Create, folder / "stone.png"}, "stone.png"},
      {{Event::Kind::Modify, folder / "a" / "b.png"}, (fs::path("a") / "b.png").string()},
      {{Event::Kind::Remove, folder / "stone.png"}, std::nullopt},
      {{Event::Kind::Other, folder / "stone.png"}, std::nullopt},
      // Paths outside the folder name no texture.
      {{Event::Kind::Modify, "/work/game/data/other.png"}, std::nullopt},
      {{Event::Kind::Modify, "/work/game/data/textures_old/x.png"}, std::nullopt},
      {{Event::Kind::Modify, folder / ".." / "x.png"}, std::nullopt},
      {{Event::Kind::Modify, folder}, std::nullopt},
      {{Event::Kind::Modify, "relative/x.png"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(texture_name(c.event, folder), c.name) << c.event.describe();
}

// A watcher on a fresh folder, and its channel.
class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp.path() / "sub");
    auto [tx, rx] = base::channel<Message>();
    receiver.emplace(std::move(rx));
    auto started = TextureWatcher::start(temp.path(), std::move(tx));
    // The test stops here, showing the error text, if the watcher cannot start.
    ASSERT_TRUE(started.has_value()) << started.error();
    watcher = std::move(*started);
  }
  // The reload names that arrive within a second (until `expected` of them have come).
  std::vector<std::string> names(std::size_t expected) {
    std::vector<std::string> out;
    // The one-second deadline bounds the wait, so a missing event gives a short list instead of a
    // hang; each receive waits 20 ms, so the deadline is checked often.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (out.size() < expected && std::chrono::steady_clock::now() < until) {
      auto message = receiver->recv_timeout(std::chrono::milliseconds(20));
      if (!message) continue;
      // Messages that are not events are skipped, and so are events that texture_name rejects.
      if (const auto* event = std::get_if<Event>(&*message)) {
        if (auto name = texture_name(*event, temp.path())) out.push_back(*name);
      }
    }
    return out;
  }

  app::test::TempFolder temp;
  std::optional<base::Receiver<Message>> receiver;
  std::unique_ptr<TextureWatcher> watcher;
};

TEST_F(Watcher, ReportsWrittenFilesInTheFolderAndItsSubfolders) {
  temp.write("stone.png", "a");
  EXPECT_THAT(names(1), ::testing::ElementsAre("stone.png"));
  temp.write("sub/b.png", "b");
  EXPECT_THAT(names(1), ::testing::ElementsAre((fs::path("sub") / "b.png").string()));
  // A folder made after the start is watched too.
  temp.write("new/c.png", "c");
  std::vector<std::string> later = names(1);
  if (later.empty()) {  // the file may have been written before the new folder's watch existed
    temp.write("new/c.png", "c2");
    later = names(1);
  }
  EXPECT_THAT(later, ::testing::ElementsAre((fs::path("new") / "c.png").string()));
}

TEST_F(Watcher, AFileMovedIntoPlaceIsReloadedAndADeletionIsNot) {
  temp.write("sub/.tmp", "x");
  EXPECT_THAT(names(1), ::testing::ElementsAre((fs::path("sub") / ".tmp").string()));
  // The rename must be reported under its target name, grass.png.
  fs::rename(temp.path() / "sub" / ".tmp", temp.path() / "grass.png");
  EXPECT_THAT(names(1), ::testing::ElementsAre("grass.png"));
  fs::remove(temp.path() / "grass.png");
  // A removal gives no name, so names(1) waits the full second and returns an empty list.
  EXPECT_THAT(names(1), ::testing::IsEmpty());
}

TEST(WatcherStart, FailsForAMissingFolder) {
  auto [tx, rx] = base::channel<Message>();
  auto started = TextureWatcher::start("/nonexistent/textures", std::move(tx));
  ASSERT_FALSE(started.has_value());
  // The error must name the missing folder.
  EXPECT_THAT(started.error(), ::testing::HasSubstr("/nonexistent/textures"));
}

}  // namespace
