// The game thread's commands over a real channel, on small worlds.
#include "game/thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/unicode.hpp"
#include "game/test/game_fixture.hpp"
#include "game/test/plant_gardens.hpp"
#include "game/test/save_fixture.hpp"
#include "game/thread_internal.hpp"

namespace {

using game::render::RenderCommand;
using game::thread::Command;

// The game thread on small generated worlds, with the render channel's end as the renderer.
struct ThreadHarness {
  game::thread::CommandSender tx;
  game::render::RenderReceiver render_rx;
  std::thread thread;

  std::shared_ptr<game::thread::Signals> signals;

  // The terrain's room is the real one unless given.
  explicit ThreadHarness(game::terrain_capacity::Bytes terrain_room = game::terrain_capacity::terrain_room(),
                         game::thread::detail::GameHooks hooks = {})
      : ThreadHarness(base::channel<Command>(), base::channel<RenderCommand>(), terrain_room, std::move(hooks)) {}
  ThreadHarness(std::pair<game::thread::CommandSender, game::thread::CommandReceiver> commands,
                std::pair<game::render::RenderSender, game::render::RenderReceiver> renders,
                game::terrain_capacity::Bytes terrain_room, game::thread::detail::GameHooks hooks)
      : tx(std::move(commands.first)),
        render_rx(std::move(renders.second)),
        signals(std::make_shared<game::thread::Signals>()) {
    thread = std::thread([rx = std::move(commands.second), render_tx = std::move(renders.first), terrain_room,
                          signals = signals, hooks = std::move(hooks)]() mutable {
      game::thread::detail::run(
          std::move(rx), std::move(render_tx), 45.0f, false, [] { return game::test::small_world(32, 32, 32); },
          terrain_room, std::move(signals), hooks);
    });
  }
  ~ThreadHarness() {
    if (thread.joinable()) {
      (void)tx.send(Command{Command::Quit{}});
      thread.join();
    }
  }

  void send(Command::Value v) { ASSERT_TRUE(tx.send(Command{std::move(v)})); }

  // Waits for the next frame data, skipping the game's other commands.
  RenderCommand::FrameData next_frame() {
    for (;;) {
      auto c = render_rx.recv();
      EXPECT_TRUE(c.has_value());
      if (!c) return {};
      if (auto* f = std::get_if<RenderCommand::FrameData>(&c->value)) return std::move(*f);
    }
  }
  // Sends a frame and returns the frame data it answers with.
  RenderCommand::FrameData frame() {
    send(Command::Frame{});
    return next_frame();
  }
};

TEST(GameThread, FramesWithoutAGameSendEmptyFrameData) {
  ThreadHarness h;
  h.send(Command::Idle{});
  h.send(Command::Save{});
  h.send(Command::UpdateSettings{90.0f, true});
  const auto f = h.frame();
  EXPECT_FALSE(f.state);
  EXPECT_TRUE(f.particles.empty());
  EXPECT_TRUE(h.render_rx.try_recv().error() == base::RecvError::Empty);  // nothing else was sent
}

// Settings applied at any time, with or without a game, are the ones every later game starts
// with, however it starts; the running game takes them at once.
TEST(GameThread, GamesStartWithTheSettingsOfTheirStart) {
  ThreadHarness h;
  h.send(Command::NewGame{"a"});
  auto f = h.frame();
  ASSERT_TRUE(f.state);
  EXPECT_EQ(f.state->camera.fov, 45.0f);  // the thread's first settings
  h.send(Command::UpdateSettings{90.0f, true});
  f = h.frame();
  ASSERT_TRUE(f.state);
  EXPECT_EQ(f.state->camera.fov, 90.0f);  // the running game
  h.send(Command::NewGame{"b"});
  f = h.frame();
  ASSERT_TRUE(f.state);
  EXPECT_EQ(f.state->camera.fov, 90.0f);  // a new game, not the start-up 45

  h.send(Command::Clear{});
  EXPECT_FALSE(h.next_frame().state);  // the Clear's empty frame
  h.send(Command::UpdateSettings{60.0f, false});  // applied in the menu, with no game
  struct Case {
    const char* what;
    float fov;
    Command::Value start;
  };
  Case cases[] = {
      {"new game", 60.0f, Command::NewGame{"c"}},
      {"test world", 75.0f, Command::RunTest{"flat"}},
      {"converted world", 80.0f, Command::NewGameFromVox{"w.vox", game::test::small_world(32, 32, 32).terrain}},
  };
  for (Case& c : cases) {
    if (c.fov != 60.0f) h.send(Command::UpdateSettings{c.fov, false});
    h.send(std::move(c.start));
    f = h.frame();
    ASSERT_TRUE(f.state) << c.what;
    EXPECT_EQ(f.state->camera.fov, c.fov) << c.what;
  }
}

// The game's frame counter tells a running game (it goes on counting) from a new one.
TEST(GameThread, AFailedStartKeepsTheRunningGame) {
  ThreadHarness h;
  h.send(Command::NewGame{"a"});
  auto f = h.frame();
  ASSERT_TRUE(f.state);
  const float first = f.state->frame;
  h.send(Command::UpdateSettings{70.0f, false});
  h.send(Command::Load{"missing"});
  h.send(Command::RunTest{"missing"});
  h.send(Command::NewGameFromVox{"odd.vox", game::test::small_world(20, 20, 20).terrain});  // not a multiple of 16
  f = h.frame();
  ASSERT_TRUE(f.state);
  EXPECT_EQ(f.state->frame, first + 1.0f);  // still the first game
  EXPECT_EQ(f.state->camera.fov, 70.0f);
  h.send(Command::NewGameFromVox{"ok.vox", game::test::small_world(32, 32, 32).terrain});
  f = h.frame();
  ASSERT_TRUE(f.state);
  EXPECT_EQ(f.state->frame, first);  // the converted world's game
}

TEST(GameThread, RunTestStartsTheScriptsWorldAndABadTestStartsNothing) {
  ThreadHarness h;
  h.send(Command::RunTest{"../flat"});  // not a file name inside tests/
  EXPECT_FALSE(h.frame().state);
  h.send(Command::RunTest{"flat"});
  auto f = h.frame();
  ASSERT_TRUE(f.state);
  EXPECT_EQ(f.state->camera.fov, 45.0f);
  const float first = f.state->frame;
  h.send(Command::RunTest{"sub/flat"});
  f = h.frame();
  ASSERT_TRUE(f.state);
  EXPECT_EQ(f.state->frame, first + 1.0f);  // still the test's game
}

TEST(GameThread, ClearDropsTheGameAndSendsAnEmptyFrame) {
  ThreadHarness h;
  h.send(Command::NewGame{"a"});
  h.send(Command::Clear{});
  EXPECT_FALSE(h.next_frame().state);
  h.send(Command::Clear{});
  EXPECT_FALSE(h.next_frame().state);
  EXPECT_FALSE(h.frame().state);
}

TEST(GameThread, QuitEndsTheThreadAndDropsLaterCommands) {
  ThreadHarness h;
  h.send(Command::NewGame{"a"});
  h.send(Command::Quit{});
  h.send(Command::Frame{});
  h.thread.join();
  // The game's commands arrived, but no frame data for the frame queued behind Quit.
  bool frame = false;
  while (auto c = h.render_rx.try_recv()) frame |= std::holds_alternative<RenderCommand::FrameData>(c->value);
  EXPECT_FALSE(frame);
  EXPECT_EQ(h.render_rx.try_recv().error(), base::RecvError::Disconnected);
}

TEST(GameThread, AClosedChannelEndsTheThreadLikeQuit) {
  auto [tx, rx] = base::channel<Command>();
  auto [render_tx, render_rx] = base::channel<RenderCommand>();
  std::thread t([rx = std::move(rx), render_tx = std::move(render_tx)]() mutable {
    game::thread::detail::run(std::move(rx), std::move(render_tx), 45.0f, false,
                              [] { return game::test::small_world(); });
  });
  ASSERT_TRUE(tx.send(Command{Command::NewGame{"a"}}));
  { auto gone = std::move(tx); }
  t.join();
  while (render_rx.try_recv()) {
  }
  EXPECT_EQ(render_rx.try_recv().error(), base::RecvError::Disconnected);
}

TEST(GameThread, TheHandleSendsInOrderAndQuitsOnDrop) {
  auto [render_tx, render_rx] = base::channel<RenderCommand>();
  {
    game::thread::GameThread handle(render_tx, 45.0f, false);
    handle.update_settings(80.0f, true);
    handle.save();
    handle.clear();
  }  // Quit and join
  auto c = render_rx.try_recv();
  ASSERT_TRUE(c);
  EXPECT_FALSE(std::get<RenderCommand::FrameData>(c->value).state);  // the Clear's empty frame
}

class GameThreadSaves : public game::test::InSaveFolder {};

TEST_F(GameThreadSaves, SaveWritesTheGameAndLoadReplacesTheRunningOneOnlyWhenItLoads) {
  ThreadHarness h;
  h.send(Command::NewGame{"kept"});
  h.send(Command::Save{});
  ASSERT_TRUE(h.frame().state);
  EXPECT_TRUE(std::filesystem::exists(save_folder("kept") / "resources.cbor"));
  EXPECT_TRUE(std::filesystem::exists(save_folder("kept") / "data"));

  auto f = h.frame();
  ASSERT_TRUE(f.state);
  const float running = f.state->frame;
  h.send(Command::Load{"missing"});
  f = h.frame();
  ASSERT_TRUE(f.state);
  EXPECT_EQ(f.state->frame, running + 1.0f);  // the running game stays

  std::filesystem::create_directories(save_folder("broken"));
  std::ofstream(save_folder("broken") / "resources.cbor") << "no record";
  std::ofstream(save_folder("broken") / "data") << "{}";
  h.send(Command::Load{"broken"});
  f = h.frame();
  ASSERT_TRUE(f.state);
  EXPECT_EQ(f.state->frame, running + 2.0f);

  h.send(Command::UpdateSettings{70.0f, true});
  h.send(Command::Load{"kept"});
  f = h.frame();
  ASSERT_TRUE(f.state);
  EXPECT_LT(f.state->frame, running);  // the loaded game, saved before its first frame
  EXPECT_EQ(f.state->camera.fov, 70.0f);  // with the settings of its load
}

// A world whose terrain would not fit the renderer's mesh buffers is not started, however it
// comes: generated, converted or loaded. The running game stays, and a load answers why. Soil
// 3 deep over 30 x 30 voxels needs 5.7 MB of vertices, 1 deep 2.0 MB.
TEST_F(GameThreadSaves, WorldsWhoseTerrainWouldNotFitAreNotStarted) {
  {
    ThreadHarness real;
    real.send(Command::NewGame{"deep"});
    real.send(Command::Save{});
    ASSERT_TRUE(real.frame().state);
  }
  const game::terrain_capacity::Bytes room{3'000'000, 3'000'000};
  ThreadHarness h(room);
  auto [answer_tx, answers] = base::channel<game::thread::Answer>();
  h.send(Command::NewGameFromVox{"deep.vox", game::test::small_world(32, 32, 32, 4).terrain});
  EXPECT_FALSE(h.frame().state);
  h.send(Command::NewGameFromVox{"shallow.vox", game::test::small_world(32, 32, 32, 2).terrain});
  auto f = h.frame();
  ASSERT_TRUE(f.state);
  const float first = f.state->frame;

  h.send(Command::NewGame{"generated"});
  h.send(Command::Load{"deep", answer_tx});
  const auto refused = answers.recv();
  ASSERT_TRUE(refused && refused->error);
  EXPECT_NE(refused->error->find("the terrain is too large to draw: it needs 6 MB of vertex buffer and 2 MB of "
                                 "index buffer, and the renderer holds 3 MB and 3 MB for terrain"),
            std::string::npos)
      << *refused->error;
  f = h.frame();
  ASSERT_TRUE(f.state);
  EXPECT_EQ(f.state->frame, first + 1.0f);  // still the shallow world's game
}

// The shell learns what became of a load or a save it asked about; "Save & Exit" drops the
// game only once it is saved, so a failed save never throws the game away.
TEST_F(GameThreadSaves, LoadsAndSavesAnswerAndAnUnsavedGameIsNotCleared) {
  ThreadHarness h;
  auto [answer_tx, answers] = base::channel<game::thread::Answer>();
  const auto next_answer = [&] {
    auto a = answers.recv();
    EXPECT_TRUE(a.has_value());
    return a ? std::move(*a) : game::thread::Answer{"no answer"};
  };

  // Without a game there is nothing to lose: saved, and cleared.
  h.send(Command::Save{true, answer_tx});
  EXPECT_EQ(next_answer().error, std::nullopt);
  EXPECT_FALSE(h.next_frame().state);

  h.send(Command::NewGame{"kept"});
  h.send(Command::Save{false, answer_tx});
  EXPECT_EQ(next_answer().error, std::nullopt);
  ASSERT_TRUE(h.frame().state);

  std::filesystem::create_directories(save_folder("broken"));
  std::ofstream(save_folder("broken") / "resources.cbor") << "no record";
  std::ofstream(save_folder("broken") / "data") << "{}";
  h.send(Command::Load{"broken", answer_tx});
  const auto broken = next_answer().error;
  ASSERT_TRUE(broken);
  EXPECT_NE(broken->find("resources.cbor"), std::string::npos) << *broken;
  ASSERT_TRUE(h.frame().state);  // the running game stays

  // A file where the save's folder goes: the save fails, and the game stays.
  std::filesystem::remove_all(save_folder("kept"));
  std::ofstream(save_folder("kept")) << "in the way";
  h.send(Command::Save{true, answer_tx});
  const auto unsaved = next_answer().error;
  ASSERT_TRUE(unsaved);
  EXPECT_NE(unsaved->find("kept"), std::string::npos) << *unsaved;
  ASSERT_TRUE(h.frame().state);

  std::filesystem::remove(save_folder("kept"));
  h.send(Command::Save{true, answer_tx});
  EXPECT_EQ(next_answer().error, std::nullopt);
  EXPECT_FALSE(h.next_frame().state);  // saved, then cleared
  EXPECT_TRUE(std::filesystem::exists(save_folder("kept") / "data"));
  h.send(Command::Load{"kept", answer_tx});
  EXPECT_EQ(next_answer().error, std::nullopt);
  EXPECT_TRUE(h.frame().state);
}

// Saves under the names people write load by name, as the load option and the menu's slots
// ask the game thread for them, and save again: Persian with a zero-width non-joiner, an emoji
// sequence with a zero-width joiner, a soft hyphen, a zero-width space, a byte order mark and a
// word joiner. Only control characters and direction controls make a name no save's name.
TEST_F(GameThreadSaves, SavesUnderNamesPeopleWriteLoadByName) {
  const std::string names[] = {
      "\xd8\xa8\xd8\xa7\xd8\xba\xe2\x80\x8c\xd9\x87\xd8\xa7\xdb\x8c \xd9\x85\xd9\x86",  // "my gardens"
      "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x8c\xbe garden",                              // woman farmer
      "Gar\xc2\xad" "den",
      "Slot\xe2\x80\x8b" "1",
      "\xef\xbb\xbfgarden",
      "sun\xe2\x81\xa0" "flower",
  };
  ThreadHarness h;
  auto [answer_tx, answers] = base::channel<game::thread::Answer>();
  const auto answer = [&] {
    auto a = answers.recv();
    EXPECT_TRUE(a.has_value());
    return a ? a->error : std::optional<std::string>("no answer");
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(base::unicode::shown(name));
    h.send(Command::NewGame{name});
    h.send(Command::Save{false, answer_tx});
    EXPECT_EQ(answer(), std::nullopt);
    ASSERT_TRUE(std::filesystem::exists(save_folder(name) / "resources.cbor"));
    h.send(Command::Clear{});
    EXPECT_FALSE(h.next_frame().state);
    h.send(Command::Load{name, answer_tx});
    EXPECT_EQ(answer(), std::nullopt);
    EXPECT_TRUE(h.frame().state);
    h.send(Command::Save{true, answer_tx});
    EXPECT_EQ(answer(), std::nullopt);
    EXPECT_FALSE(h.next_frame().state);  // saved, then cleared
  }
  // A name with a direction control is refused, and no folder is made for it.
  const std::string reversed = "Slot \xe2\x80\xae" "1";
  h.send(Command::Load{reversed, answer_tx});
  const auto refused = answer();
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("a direction control"), std::string::npos) << *refused;
  h.send(Command::NewGame{reversed});
  h.send(Command::Save{true, answer_tx});
  EXPECT_TRUE(answer());
  EXPECT_FALSE(std::filesystem::exists(save_folder(reversed)));
}

}  // namespace

namespace {

// A game thread asked to save on a close takes that save ahead of the frames queued before it:
// none of them is run (the player has gone; a failed save would bring the game back), and the
// frames sent after it are run again.
TEST_F(GameThreadSaves, ACloseSaveGoesAheadOfTheFramesQueuedBeforeIt) {
  ThreadHarness h;
  auto [answer_tx, answers] = base::channel<game::thread::Answer>();
  h.send(Command::NewGame{"kept"});
  ASSERT_TRUE(h.frame().state);

  // As the shell does on a close, with a backlog of frames the game has not taken yet.
  h.signals->close_sent();
  for (int i = 0; i < 300; ++i) h.send(Command::Frame{});
  h.send(Command::Idle{});
  h.send(Command::Save{.answer = answer_tx, .close = true});
  h.send(Command::Frame{});
  const auto saved = answers.recv();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->error, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(save_folder("kept") / "resources.cbor"));
  EXPECT_FALSE(h.signals->skip_frames());

  // One frame data only: the frame sent after the save.
  ASSERT_TRUE(h.next_frame().state);
  h.send(Command::Quit{});
  h.thread.join();
  int frames = 0;
  while (auto c = h.render_rx.try_recv())
    if (std::holds_alternative<RenderCommand::FrameData>(c->value)) ++frames;
  EXPECT_EQ(frames, 0);
}

// Ending the program while the game thread waits on a save for a plant worker amid a day of
// many minutes (the real worker, with a crowded garden): the end stops the day at once, the save
// gives up at once and says why, and the thread ends within moments, not after the save's wait.
TEST_F(GameThreadSaves, TheEndStopsADayThatWouldTakeMinutesAndTheSaveWaitingForIt) {
  game::thread::detail::GameHooks hooks;
  hooks.start_worker = [](libvirid::garden::Garden garden, game::update_loop::DrawSender tx,
                          game::update_loop::CommandReceiver rx) {
    plant_gardens::crowd_one_spot(garden);
    return game::update_loop::start_update_loop(std::move(garden), std::move(tx), std::move(rx));
  };
  hooks.save_wait = std::chrono::seconds(60);
  ThreadHarness h(game::terrain_capacity::terrain_room(), hooks);
  auto [answer_tx, answers] = base::channel<game::thread::Answer>();
  h.send(Command::NewGame{"crowded"});
  game::player_input::PlayerInput run;
  run.run_simulation = true;  // the first frame sends the worker its day
  h.send(Command::Frame{run});
  ASSERT_TRUE(h.next_frame().state);
  h.send(Command::Save{.answer = answer_tx});
  for (int i = 0; i < 100; ++i) h.send(Command::Frame{});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the save is waiting by now

  const auto start = std::chrono::steady_clock::now();
  h.signals->quit();
  h.send(Command::Quit{});
  h.thread.join();
  const auto took = std::chrono::steady_clock::now() - start;
  RecordProperty("end_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, std::chrono::seconds(10));
  const auto answer = answers.try_recv();
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->error);
  EXPECT_NE(answer->error->find("plant worker was stopped"), std::string::npos) << *answer->error;
}

}  // namespace
