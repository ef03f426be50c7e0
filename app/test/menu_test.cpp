#include "app/menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/render/glyph_atlas.hpp"
#include "app/render/tui.hpp"

namespace {

using app::input::InputState;
using app::input::KeyPosition;
using app::menu::Menu;
using app::menu::MenuResult;
using app::menu::MenuState;
using app::settings::Settings;
namespace window = app::window;

constexpr std::uint8_t state_of(MenuState s) { return static_cast<std::uint8_t>(s); }

// A menu in a 1080-pixel window (cells 28.8 x 48 pixels) driven over real frames: the events of
// a frame go into the input state, the menu updates, and the input state ages.
class MenuFrames : public ::testing::Test {
 protected:
  MenuResult frame(std::vector<window::WindowEvent> events = {}) {
    input.captured = false;  // as in every menu: the cursor is free
    for (const auto& e : events) input.handle_window_event(e, settings);
    const MenuResult r = menu.update(input, settings, game_loaded, now);
    input.end_frame();
    now += std::chrono::nanoseconds(16'666'667);  // 60 frames a second
    return r;
  }
  MenuResult tap(KeyPosition key) {
    const MenuResult r = frame({window::KeyboardInput{app::input::KeyboardKey(key), true}});
    frame({window::KeyboardInput{app::input::KeyboardKey(key), false}});
    return r;
  }
  // Holds a key down for `frames` frames, then releases it.
  void hold(KeyPosition key, int frames) {
    frame({window::KeyboardInput{app::input::KeyboardKey(key), true}});
    for (int i = 1; i < frames; ++i) frame();
    input.handle_window_event(window::KeyboardInput{app::input::KeyboardKey(key), false}, settings);
  }
  // The pixel at the centre of cell (column, row) of the mouse geometry: rows count from the
  // item band, which for item i is row 10 + i.
  static window::WindowEvent move_to_cell(float column, float row) {
    return window::CursorMoved{(column + 0.5) * 28.8, (row + 0.5) * 48.0};
  }
  static window::WindowEvent click(bool down) {
    return window::MouseInput{app::input::PointerButton(app::input::button::Left{}), down};
  }
  // The characters of `row` from `column` on, up to the first empty cell.
  std::string row_text(std::int32_t row, std::int32_t column) const {
    std::string out;
    const auto& cells = menu.terminal().cells();
    for (auto it = cells.find({column, row}); it != cells.end(); it = cells.find({++column, row})) {
      out.push_back(static_cast<char>(it->second.character));
    }
    return out;
  }

  Settings settings;
  InputState input{window::Size{1920, 1080}, 1.0};
  Menu menu{1080};
  bool game_loaded = false;
  app::menu::Clock::time_point now{};  // the frames' clock
};

TEST(MenuGeometry, CellScaleFollowsWindowHeight) {
  Menu menu{1080};
  EXPECT_FLOAT_EQ(menu.scale.x, 57.6f);
  EXPECT_FLOAT_EQ(menu.scale.y, 96.0f);
  menu.resize(720);
  EXPECT_FLOAT_EQ(menu.scale.x, 38.4f);
  EXPECT_FLOAT_EQ(menu.scale.y, 64.0f);
  EXPECT_EQ(app::menu::slot_name(3), "Slot 3");
}

TEST(MenuBackStep, MapsEveryState) {
  struct Case {
    MenuState from;
    bool loaded;
    MenuState to;
  };
  const Case cases[] = {
      {MenuState::Main, false, MenuState::Main},       {MenuState::NewGarden, true, MenuState::Main},
      {MenuState::Load, true, MenuState::Main},        {MenuState::Paused, false, MenuState::InGame},
      {MenuState::Settings, true, MenuState::Paused},  {MenuState::Settings, false, MenuState::Main},
      {MenuState::InGame, true, MenuState::Paused},    {MenuState::InGame, false, MenuState::Main},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::menu::back_step(state_of(c.from), c.loaded), state_of(c.to))
        << "from " << int(state_of(c.from)) << " loaded " << c.loaded;
  }
}

TEST_F(MenuFrames, ArrowKeysWalkTheListAndWrap) {
  tap(KeyPosition::ArrowDown);
  EXPECT_EQ(menu.selected, 0u);  // "New"
  for (int i = 0; i < 3; ++i) tap(KeyPosition::ArrowDown);
  EXPECT_EQ(menu.selected, 3u);  // "Exit"
  tap(KeyPosition::ArrowDown);
  EXPECT_EQ(menu.selected, 0u);
}

TEST_F(MenuFrames, ArrowKeysSkipSeparatorsAndWrapUpwards) {
  menu.state = state_of(MenuState::Settings);
  menu.selected = 5;  // "Invert Scroll"
  tap(KeyPosition::ArrowDown);
  EXPECT_EQ(menu.selected, 7u);  // "Apply"
  tap(KeyPosition::ArrowUp);
  EXPECT_EQ(menu.selected, 5u);
  menu.selected = 0;  // "Fullscreen"
  tap(KeyPosition::ArrowUp);
  EXPECT_EQ(menu.selected, 8u);  // "Cancel"

  menu.state = state_of(MenuState::NewGarden);
  menu.selected = 0;
  tap(KeyPosition::ArrowUp);
  EXPECT_EQ(menu.selected, 9u);  // "Back"
}

TEST_F(MenuFrames, SlotsStartOrLoadTheirGardenAndCloseTheMenu) {
  tap(KeyPosition::ArrowDown);  // "New"
  EXPECT_EQ(tap(KeyPosition::Enter), MenuResult{});
  EXPECT_EQ(menu.state, state_of(MenuState::NewGarden));
  menu.selected = 2;
  EXPECT_EQ(tap(KeyPosition::Enter), (MenuResult{MenuResult::Kind::NewGame, 3}));
  EXPECT_EQ(menu.state, state_of(MenuState::InGame));

  menu.state = state_of(MenuState::Load);
  menu.selected = 7;
  EXPECT_EQ(tap(KeyPosition::Enter), (MenuResult{MenuResult::Kind::Load, 8}));
  EXPECT_EQ(menu.state, state_of(MenuState::InGame));

  menu.state = state_of(MenuState::Load);
  menu.selected = 9;  // "Back"
  EXPECT_EQ(tap(KeyPosition::Enter), MenuResult{});
  EXPECT_EQ(menu.state, state_of(MenuState::Main));

  menu.selected = 3;  // "Exit"
  EXPECT_EQ(tap(KeyPosition::Enter), (MenuResult{MenuResult::Kind::Quit, 0}));
}

TEST_F(MenuFrames, PauseMenuAndEscape) {
  menu.state = state_of(MenuState::InGame);
  tap(KeyPosition::Escape);  // before the game's first scene: the main menu
  EXPECT_EQ(menu.state, state_of(MenuState::Main));

  game_loaded = true;
  menu.state = state_of(MenuState::InGame);
  tap(KeyPosition::Escape);
  EXPECT_EQ(menu.state, state_of(MenuState::Paused));
  menu.selected = 2;
  EXPECT_EQ(tap(KeyPosition::Enter), (MenuResult{MenuResult::Kind::SaveAndExit, 0}));

  menu.selected = 0;  // "Continue"
  frame({window::KeyboardInput{app::input::KeyboardKey(KeyPosition::Enter), true}});
  EXPECT_EQ(menu.state, state_of(MenuState::InGame));
  EXPECT_EQ(menu.state_at_update, state_of(MenuState::Paused));  // the event loop clears keys on this
}

TEST_F(MenuFrames, SettingsApplyAndCancelGoBack) {
  game_loaded = true;
  menu.state = state_of(MenuState::Settings);
  menu.selected = 7;
  EXPECT_EQ(tap(KeyPosition::Enter), (MenuResult{MenuResult::Kind::Apply, 0}));
  EXPECT_EQ(menu.state, state_of(MenuState::Paused));

  game_loaded = false;
  menu.state = state_of(MenuState::Settings);
  menu.selected = 8;
  EXPECT_EQ(tap(KeyPosition::Enter), (MenuResult{MenuResult::Kind::Cancel, 0}));
  EXPECT_EQ(menu.state, state_of(MenuState::Main));
}

TEST_F(MenuFrames, HoldingArrowRightRaisesFovOneStepPerFrameUpToItsMaximum) {
  menu.state = state_of(MenuState::Settings);
  menu.selected = 2;  // "FOV"
  settings.fov = 60.0f;
  frame();
  EXPECT_EQ(row_text(13, 34), "< 60.000 >");  // longer than the field: ">" moves right
  hold(KeyPosition::ArrowRight, 10);
  EXPECT_FLOAT_EQ(settings.fov, 70.0f);
  settings.fov = 119.0f;
  hold(KeyPosition::ArrowRight, 5);
  EXPECT_FLOAT_EQ(settings.fov, 120.0f);
  frame();
  EXPECT_EQ(row_text(13, 34), "< 120.000 >");
  settings.mouse_speed = 1.0f;
  frame();
  EXPECT_EQ(row_text(12, 34), "< 1.000 >");
}

TEST_F(MenuFrames, NumbersAreKeptUntilSteppedAndStepsStayInTheMenusRange) {
  enum class Press { None, Left, Right };
  struct Case {
    float Settings::* field;
    std::size_t item;
    float start;
    Press press;
    float want;
    std::string_view shown;  // after the steps
  };
  const Case cases[] = {
      // The value of a computer without a GPU: shown, kept and written back as it is.
      {&Settings::gi_update_speed, 3, 0.0f, Press::None, 0.0f, "< 0.000 >"},
      {&Settings::gi_update_speed, 3, 0.0f, Press::Right, 1.0f, "< 1.000 >"},  // into the range
      {&Settings::gi_update_speed, 3, 0.0f, Press::Left, 0.0f, "< 0.000 >"},   // never upwards
      {&Settings::gi_update_speed, 3, 2.0f, Press::Left, 1.9f, "< 1.900 >"},
      {&Settings::gi_update_speed, 3, 4.0f, Press::Right, 4.0f, "< 4.000 >"},
      {&Settings::gi_update_speed, 3, -1.0f, Press::None, -1.0f, "< -1.000 >"},
      {&Settings::gi_update_speed, 3, -1.0f, Press::Right, 1.0f, "< 1.000 >"},
      {&Settings::gi_update_speed, 3, 100.0f, Press::None, 100.0f, "< 100.000 >"},
      {&Settings::gi_update_speed, 3, 100.0f, Press::Left, 4.0f, "< 4.000 >"},
      {&Settings::mouse_speed, 1, 5.0f, Press::None, 5.0f, "< 5.000 >"},
      {&Settings::mouse_speed, 1, 5.0f, Press::Right, 5.0f, "< 5.000 >"},      // never downwards
      {&Settings::mouse_speed, 1, 5.0f, Press::Left, 2.0f, "< 2.000 >"},
      {&Settings::mouse_speed, 1, -1.0f, Press::None, -1.0f, "< -1.000 >"},
      {&Settings::mouse_speed, 1, 0.05f, Press::Left, 0.05f, "< 0.050 >"},
      {&Settings::fov, 2, 30.0f, Press::None, 30.0f, "< 30.000 >"},
      {&Settings::fov, 2, 30.0f, Press::Right, 45.0f, "< 45.000 >"},
      {&Settings::fov, 2, 150.0f, Press::Left, 120.0f, "< 120.000 >"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.item) + " from " + std::to_string(c.start));
    settings = Settings{};
    settings.*c.field = c.start;
    menu.state = state_of(MenuState::Settings);
    menu.selected = c.item;
    for (int i = 0; i < 5; ++i) frame();  // shown, not stepped
    EXPECT_EQ(settings.*c.field, c.start);
    if (c.press != Press::None) tap(c.press == Press::Left ? KeyPosition::ArrowLeft : KeyPosition::ArrowRight);
    EXPECT_FLOAT_EQ(settings.*c.field, c.want);
    frame();
    frame();  // the cells of a wider value, written before the step, live one frame more
    EXPECT_EQ(row_text(11 + static_cast<std::int32_t>(c.item), 34), c.shown);

    // Leaving the page by "Apply" hands on the record as it stands.
    menu.selected = 7;
    EXPECT_EQ(tap(KeyPosition::Enter), (MenuResult{MenuResult::Kind::Apply, 0}));
    EXPECT_FLOAT_EQ(settings.*c.field, c.want);
    Settings others = settings;
    others.*c.field = Settings{}.*c.field;
    EXPECT_EQ(others, Settings{});
  }
}

TEST_F(MenuFrames, ClickingALabelSelectsAndClickingTheValueToggles) {
  menu.state = state_of(MenuState::Settings);
  // "Fullscreen" is item 0: its mouse band is row 10.
  frame({move_to_cell(12, 10)});
  EXPECT_EQ(menu.selected, 0u);
  frame({click(true)});
  frame({click(false)});
  EXPECT_FALSE(settings.fullscreen);
  frame({move_to_cell(36, 10)});
  frame({click(true)});
  frame({click(false)});
  EXPECT_TRUE(settings.fullscreen);
  for (int i = 0; i < 3; ++i) frame();  // the old value's last cell fades
  EXPECT_EQ(row_text(11, 35), "ON");
}

TEST_F(MenuFrames, MouseSelectsOnEnteringAndClearsOnLeaving) {
  frame({move_to_cell(12, 11)});  // "Load"
  EXPECT_EQ(menu.selected, 1u);
  tap(KeyPosition::ArrowDown);  // the mouse rests: the keyboard's choice stands
  EXPECT_EQ(menu.selected, 2u);
  frame({move_to_cell(60, 30)});  // off every item
  EXPECT_EQ(menu.selected, std::nullopt);

  tap(KeyPosition::ArrowDown);
  EXPECT_EQ(menu.selected, 0u);
  frame({move_to_cell(61, 30)});  // moving elsewhere off the items keeps it
  EXPECT_EQ(menu.selected, 0u);
  frame({click(true)});  // a click outside all items clears it
  EXPECT_EQ(menu.selected, std::nullopt);
}

TEST_F(MenuFrames, SelectionIndexIsKeptAcrossStates) {
  menu.selected = 2;  // "Settings"
  tap(KeyPosition::Enter);
  EXPECT_EQ(menu.state, state_of(MenuState::Settings));
  frame();
  EXPECT_EQ(menu.selected, 2u);  // "FOV"
}

// A message stays, however many frames pass, until the player acts once it has been on screen
// for the reading time; presses before that leave it.
TEST_F(MenuFrames, MessagesStayUntilThePlayerActsAfterTheReadingTime) {
  const auto key = [](KeyPosition k, bool down) -> window::WindowEvent {
    return window::KeyboardInput{app::input::KeyboardKey(k), down};
  };
  struct Case {
    std::string_view name;
    std::uint8_t state;
    std::vector<window::WindowEvent> act;  // the frame after the reading time
    bool clears;
  };
  const Case cases[] = {
      {"a key in the game", state_of(MenuState::InGame), {key(KeyPosition::KeyW, true)}, true},
      {"a key in the menu", state_of(MenuState::Load), {key(KeyPosition::ArrowDown, true)}, true},
      {"a click", state_of(MenuState::Main), {click(true)}, true},
      {"a release", state_of(MenuState::Main), {key(KeyPosition::KeyW, false), click(false)}, false},
      {"the mouse moving", state_of(MenuState::Main), {move_to_cell(30, 12)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    menu = Menu{1080};
    menu.state = c.state;
    menu.show_message("No save in Slot 4");
    // Shown in the frame of the key that asked for it (F6), which does not clear it.
    frame({key(KeyPosition::F6, true)});
    EXPECT_EQ(row_text(7, 9), "No save in Slot 4");
    const auto shown_at = now - std::chrono::nanoseconds(16'666'667);
    // Keys and clicks within the reading time leave it.
    for (KeyPosition k : {KeyPosition::KeyA, KeyPosition::Enter}) tap(k);
    frame({click(true)});
    frame({click(false)});
    now = shown_at + app::menu::kMessageReadTime - std::chrono::milliseconds(1);
    frame({key(KeyPosition::KeyW, true)});
    frame({key(KeyPosition::KeyW, false)});
    // Hours of frames without a press leave it too.
    now += std::chrono::hours(2);
    for (int i = 0; i < 600; ++i) frame();
    EXPECT_EQ(menu.message(), "No save in Slot 4");
    EXPECT_EQ(row_text(7, 9), "No save in Slot 4");

    frame(c.act);
    frame();
    frame();  // the last cells drawn live two frames more
    EXPECT_EQ(menu.message(), c.clears ? "" : "No save in Slot 4");
    EXPECT_EQ(row_text(7, 9), c.clears ? "" : "No save in Slot 4");
  }
}

TEST_F(MenuFrames, ANewMessageReplacesTheOldAndIsTimedAfresh) {
  menu.show_message("Game not saved: the disk is full");
  frame();
  now += std::chrono::minutes(1);
  frame();
  menu.show_message("Slot 2 is empty");
  for (int i = 0; i < 3; ++i) frame();  // the old message's last cells live two frames more
  EXPECT_EQ(row_text(7, 9), "Slot 2 is empty");
  tap(KeyPosition::KeyA);  // the new message has not been on screen for its reading time
  EXPECT_EQ(menu.message(), "Slot 2 is empty");
  now += app::menu::kMessageReadTime;
  tap(KeyPosition::KeyA);
  EXPECT_EQ(menu.message(), "");
}

TEST(MenuMessages, LongMessagesWrapInsideTheWindowAboveTheTitle) {
  const std::string message =
      "Slot 2 could not be loaded: file saves/Slot 2/resources.cbor: truncated at byte 1234 of 5678 "
      "(the file ends inside the record of entity 12)";
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::int32_t columns;  // whole cells across the window
  };
  const Case cases[] = {{1280, 720, 66}, {1920, 1080, 66}, {800, 720, 41}, {2560, 1080, 88}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Settings settings;
    InputState input{window::Size{c.width, c.height}, 1.0};
    input.captured = false;
    Menu menu{c.height};
    menu.show_message(message);
    menu.update(input, settings, false, app::menu::Clock::time_point{});

    std::map<std::int32_t, std::string> rows;
    for (const auto& [pos, cell] : menu.terminal().cells()) {
      if (pos.y > 8) continue;  // the title and the items
      EXPECT_LT(pos.x, c.columns - 1) << "row " << pos.y;
      EXPECT_GE(pos.x, 9);
      std::string& row = rows[pos.y];
      if (row.size() <= static_cast<std::size_t>(pos.x - 9)) row.resize(static_cast<std::size_t>(pos.x - 9) + 1, ' ');
      row[static_cast<std::size_t>(pos.x - 9)] = static_cast<char>(cell.character);
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_GT(rows.size(), 1u);
    EXPECT_EQ(rows.rbegin()->first, 7);  // the last line just above the title
    std::string joined;
    for (const auto& [row, text] : rows) {
      // The breaks fall on spaces or after a slash.
      if (!joined.empty() && joined.back() != '/') joined.push_back(' ');
      joined += text;
    }
    EXPECT_EQ(joined, message);
  }
}

// What the player sees: the menu's cells drawn by the menu's text renderer (96-unit cells, the
// glyphs rasterised for the window's height) and mapped to pixels as the interface shader maps
// them, the window being 2160 interface units high. A wrapped message keeps every glyph inside
// the window and its longest line reaches near the right edge; the mouse over a drawn item's
// first letter is over that item, and one drawn cell to its left is over none.
TEST(MenuMessages, WrappedLinesAndThePointerMatchTheDrawnCells) {
  auto font = app::render::glyph_atlas::read_font(app::render::glyph_atlas::kFontPath);
  ASSERT_TRUE(font.has_value()) << font.error();
  const std::string message =
      "Game not saved: the resources: garden: plant species 1 (\"axemint\"), `buds`: 538 buds in one voxel, "
      "more than the 512 growth makes at most";
  for (const window::Size size : {window::Size{800, 600}, window::Size{1280, 720}, window::Size{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const float height = static_cast<float>(size.height);
    const float s = height / 1080.0f;
    const auto atlas = app::render::glyph_atlas::build_atlas(*font, app::render::tui::glyph_pixels(96.0f, s));
    ASSERT_TRUE(atlas.has_value());
    const auto tui = app::render::tui::TuiRenderer::from_atlas(app::render::tui::kMenuSize, *atlas, {});
    const float pixels_per_unit = height / 2160.0f;
    const float cell_px = tui.cell_width * pixels_per_unit;

    Settings settings;
    InputState input{size, 1.0};
    input.captured = false;
    Menu menu{size.height};
    menu.show_message(message);
    menu.update(input, settings, false, app::menu::Clock::time_point{});
    const game::tui::RenderableCharacters cells = menu.terminal().to_renderable_characters();
    const app::render::ui::UiObject drawn = tui.to_renderable(cells, s);
    ASSERT_EQ(drawn.geometry.vertices.size(), 4 * cells.characters.size());
    float right = 0.0f;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < cells.characters.size(); ++i) {
      if (cells.characters[i].y > 8) continue;  // the title and the items
      lines = std::max<std::size_t>(lines, static_cast<std::size_t>(8 - cells.characters[i].y));
      for (std::size_t v = 4 * i; v < 4 * i + 4; ++v) {
        const float x = drawn.geometry.vertices[v].position.x * pixels_per_unit;
        ASSERT_LE(x, static_cast<float>(size.width)) << "cell " << cells.characters[i].x << " of row "
                                                     << cells.characters[i].y;
        right = std::max(right, x);
      }
    }
    EXPECT_GT(lines, 1u) << "the message wraps";
    EXPECT_GT(right, static_cast<float>(size.width) - 12.0f * cell_px) << "its lines use the window's width";

    // The pointer: the centre of the drawn "N" of the first item ("New", column 9, row 11) and
    // the same place one drawn cell to the left.
    game::tui::RenderableCharacters letter;
    letter.characters = {{9, 11, 0xFFFFFFFFu, 'N'}};
    const auto& v = tui.to_renderable(letter, s).geometry.vertices;
    const glm::vec2 centre = (v[0].position + v[2].position) * 0.5f * pixels_per_unit;
    for (const float dx : {0.0f, -cell_px}) {
      SCOPED_TRACE(dx);
      menu.selected.reset();
      menu.hovered.reset();
      input.handle_window_event(window::CursorMoved{centre.x + dx, centre.y}, settings);
      menu.update(input, settings, false, app::menu::Clock::time_point{});
      EXPECT_EQ(menu.hovered, dx == 0.0f ? std::optional<std::size_t>(0) : std::nullopt);
    }
  }
}

}  // namespace
