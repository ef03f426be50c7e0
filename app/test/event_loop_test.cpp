#include "app/event_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/test/temp_folder.hpp"

namespace {

using app::event_loop::EventLoopState;
using app::event_loop::Pacing;
using app::input::KeyPosition;
using app::menu::MenuState;
using game::thread::Command;
namespace window = app::window;
namespace fs = std::filesystem;

// Records what the frame asks of the renderer.
class FakePort : public app::event_loop::RenderPort {
 public:
  bool game_loaded() const override { return loaded; }
  bool debug_mode() const override { return debug; }
  void print_mesh_stats() override { ++mesh_stats; }
  void update_settings(const app::settings::Settings& s) override { applied.push_back(s); }
  void reload_shaders() override { ++shader_reloads; }
  void resize(window::Size size) override { sizes.push_back(size); }
  void set_cursor_captured(bool c) override { captured = c; }
  void draw(std::uint8_t menu_state, const game::tui::RenderableCharacters&, bool scene) override {
    drawn.push_back(menu_state);
    with_scene.push_back(scene);
  }

  bool loaded = false;
  bool debug = false;
  bool captured = false;
  int mesh_stats = 0;
  int shader_reloads = 0;
  std::vector<app::settings::Settings> applied;
  std::vector<window::Size> sizes;
  std::vector<std::uint8_t> drawn;
  std::vector<bool> with_scene;  // per drawn frame: whether the scene was drawn
};

// The shell state over real channels, with saves and the settings file in a fresh folder.
class Shell : public ::testing::Test {
 protected:
  Shell() {
    auto [render_tx, render_rx] = base::channel<game::render::RenderCommand>();
    auto [texture_tx, texture_rx] = base::channel<app::texture_watcher::Message>();
    auto [game_tx, game_rx] = base::channel<Command>();
    render_commands.emplace(std::move(render_rx));
    texture_sender.emplace(std::move(texture_tx));
    commands.emplace(std::move(game_rx));
    state.emplace(EventLoopState{
        .menu = app::menu::Menu(1080),
        .render_tx = std::move(render_tx),
        .texture_events = std::move(texture_rx),
        .game_tx = std::move(game_tx),
        .input = app::input::InputState(window::Size{1920, 1080}, 1.0),
        .settings = {},
        .texture_folder = temp.path() / "data" / "textures",
        .saves_root = temp.path() / "saves",
        .settings_file = temp.path() / "config.txt",
    });
  }

  void event(window::WindowEvent e) { app::event_loop::handle_event(*state, port, window::Event(e)); }
  void key(KeyPosition k, bool down) { event(window::KeyboardInput{app::input::KeyboardKey(k), down}); }
  void frame() { app::event_loop::frame(*state, port); }
  void tap(KeyPosition k) {
    key(k, true);
    frame();
    key(k, false);
  }
  // The commands the game thread was sent since the last call, as variant indices.
  std::vector<std::size_t> sent() {
    std::vector<std::size_t> kinds;
    last.clear();
    while (auto c = commands->try_recv()) {
      kinds.push_back(c->value.index());
      last.push_back(std::move(*c));
    }
    return kinds;
  }
  void make_save(std::string_view name) {
    temp.write(fs::path("saves") / name / "data", "d");
    temp.write(fs::path("saves") / name / "resources.cbor", "r");
  }
  std::uint8_t menu_state() const { return state->menu.state; }
  // Answers the latest Save or Load that `sent` returned, as the game thread does when done.
  void answer_last(std::optional<std::string> error) {
    for (auto it = last.rbegin(); it != last.rend(); ++it) {
      const std::optional<game::thread::AnswerSender>* to = nullptr;
      if (const auto* save = std::get_if<Command::Save>(&it->value)) to = &save->answer;
      if (const auto* load = std::get_if<Command::Load>(&it->value)) to = &load->answer;
      if (!to) continue;
      ASSERT_TRUE(*to) << "sent without asking for an answer";
      ASSERT_TRUE((*to)->send(game::thread::Answer{std::move(error)}));
      return;
    }
    FAIL() << "no Save or Load was sent";
  }
  void close_window() {
    event(window::CloseRequested{});
    frame();
  }

  static constexpr std::size_t kFrame = 0, kIdle = 1, kNewGame = 2, kLoad = 5, kUpdateSettings = 6, kSave = 7,
                               kClear = 8;

  app::test::TempFolder temp;
  FakePort port;
  std::optional<EventLoopState> state;
  std::optional<game::render::RenderReceiver> render_commands;
  std::optional<app::texture_watcher::MessageSender> texture_sender;
  std::optional<game::thread::CommandReceiver> commands;
  std::vector<Command> last;
};

TEST(Pacing, KeepsAFixedScheduleAndCatchesUpAfterALateFrame) {
  const auto t0 = Pacing::Clock::time_point{};
  Pacing pacing(t0);
  const auto p = app::event_loop::kFramePeriod;
  EXPECT_EQ(pacing.deadline(), t0 + p);
  EXPECT_FALSE(pacing.due(t0 + p / 2));  // woken early: the deadline stays
  EXPECT_EQ(pacing.deadline(), t0 + p);
  EXPECT_TRUE(pacing.due(t0 + p + std::chrono::milliseconds(3)));
  EXPECT_EQ(pacing.deadline(), t0 + 2 * p);  // from the deadline, not from the wake-up
  EXPECT_TRUE(pacing.due(t0 + 3 * p + p / 2));  // late: the next frame is due at once
  EXPECT_TRUE(pacing.due(t0 + 3 * p + p / 2));
  EXPECT_FALSE(pacing.due(t0 + 3 * p + p / 2));
}

TEST(ForwardRenderCommands, MovesEverythingAndTellsAFrameWithoutAGame) {
  auto [game_tx, game_rx] = base::channel<game::render::RenderCommand>();
  auto [render_tx, render_rx] = base::channel<game::render::RenderCommand>();
  using RC = game::render::RenderCommand;
  EXPECT_FALSE(app::event_loop::forward_render_commands(game_rx, render_tx));
  game_tx.send(RC{RC::ResetVoxels{{16, 16, 16}}});
  RC::FrameData with_scene;
  with_scene.state.emplace();
  game_tx.send(RC{std::move(with_scene)});
  EXPECT_FALSE(app::event_loop::forward_render_commands(game_rx, render_tx));
  game_tx.send(RC{RC::FrameData{}});
  EXPECT_TRUE(app::event_loop::forward_render_commands(game_rx, render_tx));
  std::vector<std::size_t> kinds;
  while (auto c = render_rx.try_recv()) kinds.push_back(c->value.index());
  EXPECT_THAT(kinds, ::testing::ElementsAre(12, 0, 0));
}

TEST_F(Shell, MenuSendsIdleAndAGameSendsFrames) {
  frame();
  EXPECT_THAT(sent(), ::testing::ElementsAre(kIdle));
  EXPECT_FALSE(port.captured);
  EXPECT_THAT(port.drawn, ::testing::ElementsAre(0));

  state->menu.state = static_cast<std::uint8_t>(MenuState::InGame);
  key(KeyPosition::KeyW, true);
  frame();
  EXPECT_THAT(sent(), ::testing::ElementsAre(kFrame));
  EXPECT_EQ(std::get<Command::Frame>(last[0].value).input.movement, glm::vec2(0.0f, -1.0f));
  EXPECT_TRUE(port.captured);

  // Without the focus the mouse is not captured, even in a game.
  event(window::Focused{false});
  frame();
  EXPECT_FALSE(port.captured);
}

TEST_F(Shell, ANewSlotStartsItsGarden) {
  state->menu.state = static_cast<std::uint8_t>(MenuState::NewGarden);
  state->menu.selected = 3;
  tap(KeyPosition::Enter);
  const auto kinds = sent();
  ASSERT_THAT(kinds, ::testing::ElementsAre(kNewGame, kFrame));
  EXPECT_EQ(std::get<Command::NewGame>(last[0].value).name, "Slot 4");
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::InGame));
}

TEST_F(Shell, LoadingAnEmptySlotShowsAMessageAndStaysInTheMenu) {
  state->menu.state = static_cast<std::uint8_t>(MenuState::Load);
  state->menu.selected = 1;
  tap(KeyPosition::Enter);
  EXPECT_THAT(sent(), ::testing::ElementsAre(kIdle));
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::Load));
  EXPECT_THAT(state->menu.message(), ::testing::HasSubstr("Slot 2 is empty"));

  make_save("Slot 2");
  tap(KeyPosition::Enter);
  ASSERT_THAT(sent(), ::testing::ElementsAre(kLoad, kFrame));
  EXPECT_EQ(std::get<Command::Load>(last[0].value).name, "Slot 2");
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::InGame));
}

// A save that exists but cannot be loaded: the player sees why, and from the slots returns to
// them instead of an empty screen without menu items; a running game stays where it is.
TEST_F(Shell, ADamagedSaveShowsItsErrorAndReturnsToTheSlots) {
  make_save("Slot 2");
  state->menu.state = static_cast<std::uint8_t>(MenuState::Load);
  state->menu.selected = 1;
  tap(KeyPosition::Enter);
  ASSERT_THAT(sent(), ::testing::ElementsAre(kLoad, kFrame));
  answer_last("file saves/Slot 2/resources.cbor: truncated");
  frame();
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::Load));
  EXPECT_EQ(state->menu.message(), "Slot 2 could not be loaded: file saves/Slot 2/resources.cbor: truncated");
  EXPECT_THAT(sent(), ::testing::ElementsAre(kIdle));

  // The quick load over a running game: the game and the screen stay.
  port.loaded = true;
  state->menu.state = static_cast<std::uint8_t>(MenuState::InGame);
  tap(KeyPosition::F6);
  ASSERT_THAT(sent(), ::testing::ElementsAre(kLoad, kFrame));
  answer_last("file saves/Slot 2/data: is a named pipe, not a regular file");
  frame();
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::InGame));
  EXPECT_THAT(state->menu.message(), ::testing::HasSubstr("is a named pipe"));

  // A load that works changes nothing more.
  tap(KeyPosition::F6);
  sent();
  answer_last(std::nullopt);
  frame();
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::InGame));
  EXPECT_TRUE(state->awaited.empty());
}

TEST_F(Shell, QuickLoadTakesTheNewestSaveOrShowsAMessage) {
  tap(KeyPosition::F6);
  EXPECT_THAT(sent(), ::testing::ElementsAre(kIdle));
  EXPECT_EQ(state->menu.message(), "There is no saved garden to load");

  make_save("older");
  make_save("newer");
  fs::last_write_time(temp.path() / "saves" / "older", fs::file_time_type::clock::now() - std::chrono::hours(1));
  tap(KeyPosition::F6);
  ASSERT_THAT(sent(), ::testing::ElementsAre(kLoad, kIdle));  // the menu stays as it was
  EXPECT_EQ(std::get<Command::Load>(last[0].value).name, "newer");
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::Main));
}

TEST_F(Shell, ApplyHandsTheSettingsOutAndSavesThemAndCancelRestoresTheFile) {
  state->menu.state = static_cast<std::uint8_t>(MenuState::Settings);
  state->settings.fov = 90.0f;
  state->menu.selected = 7;  // "Apply"
  tap(KeyPosition::Enter);
  ASSERT_THAT(sent(), ::testing::ElementsAre(kUpdateSettings, kIdle));
  EXPECT_EQ(std::get<Command::UpdateSettings>(last[0].value).fov, 90.0f);
  ASSERT_EQ(port.applied.size(), 1u);
  EXPECT_EQ(app::settings::Settings::load(temp.path() / "config.txt").fov, 90.0f);

  state->menu.state = static_cast<std::uint8_t>(MenuState::Settings);
  state->settings.fov = 100.0f;
  state->menu.selected = 8;  // "Cancel"
  tap(KeyPosition::Enter);
  ASSERT_THAT(sent(), ::testing::ElementsAre(kUpdateSettings, kIdle));
  EXPECT_EQ(state->settings.fov, 90.0f);
  EXPECT_EQ(app::settings::Settings::load(temp.path() / "config.txt").fov, 90.0f);
}

// A config.txt with a mistake in it: Cancel reads it again and names the mistake on the menu;
// Apply writes the settings and keeps the old file beside them, and the menu says where.
TEST_F(Shell, ApplyAndCancelOverAConfigFileWithAMistakeSayWhatBecameOfIt) {
  std::string text = app::settings::to_text(app::settings::Settings{});
  text.replace(text.find("fov: 60.0"), 9, "fov: 75,5");
  std::ofstream(temp.path() / "config.txt", std::ios::binary) << text;

  state->menu.state = static_cast<std::uint8_t>(MenuState::Settings);
  state->menu.selected = 8;  // "Cancel"
  tap(KeyPosition::Enter);
  EXPECT_THAT(state->menu.message(), ::testing::HasSubstr("config.txt line 6, field fov"));

  state->menu.state = static_cast<std::uint8_t>(MenuState::Settings);
  state->settings.fov = 75.5f;
  state->menu.selected = 7;  // "Apply"
  tap(KeyPosition::Enter);
  EXPECT_THAT(state->menu.message(), ::testing::HasSubstr("config.broken.txt"));
  EXPECT_EQ(app::settings::Settings::load(temp.path() / "config.txt").fov, 75.5f);
  std::ifstream kept(temp.path() / "config.broken.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), text);
}

TEST_F(Shell, SaveAndExitSavesClearsAndShowsTheMainMenu) {
  port.loaded = true;
  state->menu.state = static_cast<std::uint8_t>(MenuState::Paused);
  state->menu.selected = 2;
  tap(KeyPosition::Enter);
  // One command: the game thread clears the game only once it is saved.
  ASSERT_THAT(sent(), ::testing::ElementsAre(kSave, kIdle));
  EXPECT_TRUE(std::get<Command::Save>(last[0].value).clear_when_saved);
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::Main));
  answer_last(std::nullopt);
  port.loaded = false;
  frame();
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::Main));
  EXPECT_EQ(state->menu.message(), "");
}

// A failed "Save & Exit" keeps the game: back in the pause menu, with the reason on screen.
TEST_F(Shell, SaveAndExitThatFailsKeepsTheGameAndSaysWhy) {
  port.loaded = true;
  state->menu.state = static_cast<std::uint8_t>(MenuState::Paused);
  state->menu.selected = 2;
  tap(KeyPosition::Enter);
  sent();
  answer_last("file saves/garden/data: No space left on device");
  frame();
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::Paused));
  EXPECT_EQ(state->menu.message(), "Game not saved: file saves/garden/data: No space left on device");
  EXPECT_THAT(sent(), ::testing::ElementsAre(kIdle));  // no Clear
}

TEST_F(Shell, ContinueClearsTheKeysThatResumedTheGameButEscapeDoesNot) {
  port.loaded = true;
  state->menu.state = static_cast<std::uint8_t>(MenuState::Paused);
  state->menu.selected = 0;  // "Continue"
  key(KeyPosition::KeyW, true);
  key(KeyPosition::Enter, true);
  frame();
  sent();
  EXPECT_EQ(std::get<Command::Frame>(last.back().value).input.movement, glm::vec2(0.0f));

  state->menu.state = static_cast<std::uint8_t>(MenuState::Paused);
  key(KeyPosition::KeyW, true);
  key(KeyPosition::Escape, true);
  frame();
  sent();
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::InGame));
  EXPECT_EQ(std::get<Command::Frame>(last.back().value).input.movement, glm::vec2(0.0f, -1.0f));
}

TEST_F(Shell, HotKeysAndTheirConditions) {
  tap(KeyPosition::F10);
  tap(KeyPosition::F4);
  EXPECT_EQ(port.mesh_stats, 0);
  EXPECT_THAT(sent(), ::testing::ElementsAre(kIdle, kIdle));

  port.debug = true;
  state->settings.debug_mode = true;
  tap(KeyPosition::F10);
  tap(KeyPosition::F4);
  EXPECT_EQ(port.mesh_stats, 1);
  ASSERT_THAT(sent(), ::testing::ElementsAre(kIdle, kIdle, kNewGame));
  EXPECT_EQ(std::get<Command::NewGame>(last[2].value).name, "test");
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::Main));  // the menu keeps showing

  tap(KeyPosition::F1);
  EXPECT_EQ(port.shader_reloads, 1);
}

TEST_F(Shell, TexturesReloadByTheirNameInsideTheFolder) {
  const fs::path folder = state->texture_folder;
  using app::texture_watcher::Event;
  texture_sender->send(Event{Event::Kind::Modify, folder / "stone.png"});
  texture_sender->send(Event{Event::Kind::Create, folder / "a" / "b.png"});
  texture_sender->send(Event{Event::Kind::Remove, folder / "gone.png"});
  texture_sender->send(Event{Event::Kind::Modify, folder.parent_path() / "outside.png"});
  texture_sender->send(app::texture_watcher::WatchError{"overflow"});
  frame();
  std::vector<std::string> names;
  while (auto c = render_commands->try_recv()) {
    names.push_back(std::get<game::render::RenderCommand::ReloadTexture>(c->value).name);
  }
  EXPECT_THAT(names, ::testing::ElementsAre("stone.png", (fs::path("a") / "b.png").string()));
}

TEST_F(Shell, ResizeFollowsTheWindowAndClosingSavesAndExits) {
  event(window::Resized{{1280, 720}});
  event(window::Resized{{0, 0}});
  EXPECT_THAT(port.sizes, ::testing::ElementsAre(window::Size{1280, 720}));
  EXPECT_FLOAT_EQ(state->menu.scale.x, 38.4f);

  // The close is taken at once, without waiting for a frame, and the game thread is told to
  // take its save ahead of the frames queued before it.
  event(window::CloseRequested{});
  EXPECT_TRUE(port.drawn.empty());
  EXPECT_TRUE(fs::exists(temp.path() / "config.txt"));
  EXPECT_TRUE(state->game_signals->skip_frames());
  ASSERT_THAT(sent(), ::testing::ElementsAre(kSave));
  const Command::Save save = std::get<Command::Save>(last.front().value);
  EXPECT_TRUE(save.close);
  ASSERT_TRUE(save.answer);
  EXPECT_FALSE(state->exit_requested);  // once the game thread says the game is saved
  frame();
  close_window();  // a close while the save is written asks for nothing more
  EXPECT_THAT(sent(), ::testing::IsEmpty());  // nor do the frames meanwhile
  // The answer ends the program between frames, without drawing another.
  ASSERT_TRUE(save.answer->send(game::thread::Answer{std::nullopt}));
  app::event_loop::take_answers(*state, port);
  EXPECT_TRUE(state->exit_requested);
  EXPECT_EQ(port.drawn.size(), 2u);
}

TEST_F(Shell, ExitFromTheMenuQuits) {
  state->menu.selected = 3;
  tap(KeyPosition::Enter);
  EXPECT_THAT(sent(), ::testing::ElementsAre(kIdle, kSave));
  answer_last(std::nullopt);
  frame();
  EXPECT_TRUE(state->exit_requested);
}

// Closing the window when the save fails: the game stays and the player is told; a second close
// soon after quits without saving, a later one tries to save again.
TEST_F(Shell, ACloseWhoseSaveFailsKeepsTheGameUntilASecondClose) {
  port.loaded = true;
  state->menu.state = static_cast<std::uint8_t>(MenuState::InGame);
  close_window();
  ASSERT_THAT(sent(), ::testing::ElementsAre(kSave));  // no frame while the save is made
  answer_last("file saves/garden/data: File name too long");
  frame();
  EXPECT_THAT(sent(), ::testing::ElementsAre(kFrame));  // the game goes on
  EXPECT_FALSE(state->exit_requested);
  EXPECT_THAT(state->menu.message(), ::testing::StartsWith("Game not saved: file saves/garden/data: File name too long"));
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::InGame));

  // Later than the allowed time: a new attempt to save.
  state->quit_unsaved_until = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  sent();
  close_window();
  ASSERT_THAT(sent(), ::testing::ElementsAre(kSave));  // no frame while the save is made
  answer_last("still failing");
  frame();
  EXPECT_FALSE(state->exit_requested);

  // Within the time: quit at once, without another save or frame.
  sent();
  event(window::CloseRequested{});
  EXPECT_TRUE(state->exit_requested);
  EXPECT_THAT(sent(), ::testing::IsEmpty());
}

// A close's save may wait long for the plant worker (a day of a big garden): the player is told
// after a moment, and a second close then quits without waiting; one right after the first (a
// double click) changes nothing.
TEST_F(Shell, ASecondCloseWhileTheSaveWaitsQuitsWithoutIt) {
  port.loaded = true;
  state->menu.state = static_cast<std::uint8_t>(MenuState::InGame);
  close_window();
  ASSERT_THAT(sent(), ::testing::ElementsAre(kSave));
  EXPECT_EQ(state->menu.message(), "");
  event(window::CloseRequested{});
  EXPECT_FALSE(state->exit_requested);

  state->close_saving_since -= app::event_loop::kSecondCloseAfter;
  frame();
  EXPECT_EQ(state->menu.message(), app::event_loop::kCloseWaitMessage);
  event(window::CloseRequested{});
  EXPECT_TRUE(state->exit_requested);
  EXPECT_THAT(sent(), ::testing::IsEmpty());
}

// Closes are timed by when they were sent. After a frame that takes seconds, closes sent during
// it reach the loop together: two sent seconds apart are still two closes (the second quits
// without waiting for the save), and only two sent within a moment are one double click.
struct CloseGap {
  const char* name;
  std::chrono::milliseconds gap;
  bool quits;
};

class CloseTiming : public Shell, public ::testing::WithParamInterface<CloseGap> {};

TEST_P(CloseTiming, TwoClosesTakenTogetherAreToldApartByWhenTheyWereSent) {
  port.loaded = true;
  state->menu.state = static_cast<std::uint8_t>(MenuState::InGame);
  // Both were sent during a frame that ended just now, the first 30 s ago.
  const auto first = std::chrono::steady_clock::now() - std::chrono::seconds(30);
  app::event_loop::handle_event(*state, port, window::Event(window::CloseRequested{}), first);
  app::event_loop::handle_event(*state, port, window::Event(window::CloseRequested{}), first + GetParam().gap);
  EXPECT_EQ(state->exit_requested, GetParam().quits);
  ASSERT_THAT(sent(), ::testing::ElementsAre(kSave));  // one save, for the first
  if (GetParam().quits) return;
  // The save has waited since the close was sent: the next frame says how to leave without it,
  // drawn without the scene, whose picture may take seconds.
  frame();
  EXPECT_EQ(state->menu.message(), app::event_loop::kCloseWaitMessage);
  EXPECT_THAT(port.with_scene, ::testing::ElementsAre(false));
  event(window::CloseRequested{});
  EXPECT_TRUE(state->exit_requested);
}

INSTANTIATE_TEST_SUITE_P(Shell, CloseTiming,
                         ::testing::Values(CloseGap{"DoubleClick", std::chrono::milliseconds(300), false},
                                           CloseGap{"TwoSecondsApart", std::chrono::seconds(2), true},
                                           CloseGap{"TenSecondsApart", std::chrono::seconds(10), true}),
                         [](const auto& gap) { return std::string(gap.param.name); });

// Presses made during one long frame reach the loop together; each still gets a frame of its
// own, in order, and only the last of those frames is drawn.
TEST_F(Shell, PressesTakenTogetherReachTheFramesOneByOne) {
  port.loaded = true;
  state->menu.state = static_cast<std::uint8_t>(MenuState::InGame);
  // F5 saves the game, then Escape opens the pause menu: the game still gets its F5.
  for (const KeyPosition k : {KeyPosition::F5, KeyPosition::Escape}) {
    key(k, true);
    key(k, false);
  }
  frame();
  ASSERT_THAT(sent(), ::testing::ElementsAre(kFrame, kIdle));
  EXPECT_TRUE(std::get<Command::Frame>(last[0].value).input.function_keys[4]);
  EXPECT_EQ(menu_state(), static_cast<std::uint8_t>(MenuState::Paused));
  EXPECT_THAT(port.drawn, ::testing::ElementsAre(static_cast<std::uint8_t>(MenuState::Paused)));

  // Two presses of the same key move the menu's selection twice.
  state->menu.state = static_cast<std::uint8_t>(MenuState::Main);
  state->menu.selected = 0;
  for (int i = 0; i < 2; ++i) {
    key(KeyPosition::ArrowDown, true);
    key(KeyPosition::ArrowDown, false);
  }
  frame();
  EXPECT_EQ(state->menu.selected, 2u);
  sent();

  // The system's repeats of a held key are no presses: they and a new press share one frame.
  state->menu.state = static_cast<std::uint8_t>(MenuState::InGame);
  key(KeyPosition::KeyW, true);
  frame();
  key(KeyPosition::KeyW, true);  // a repeat
  key(KeyPosition::Digit2, true);
  key(KeyPosition::KeyW, true);  // a repeat
  frame();
  ASSERT_THAT(sent(), ::testing::ElementsAre(kFrame, kFrame));
  EXPECT_TRUE(std::get<Command::Frame>(last[1].value).input.select[1]);
  EXPECT_EQ(std::get<Command::Frame>(last[1].value).input.movement, glm::vec2(0.0f, -1.0f));
}

}  // namespace
