// app/menu.hpp
// The text-mode menu: the main menu, the garden slots for a new game or for loading, the pause
// menu and the settings menu, drawn into the menu's own character-cell terminal and driven by
// the arrow keys, Enter, Escape and the mouse. Its state byte also tells the shell whether a game
// is shown (state 5: the menu is closed). One update per frame returns what the event loop is to
// do (start or load a game, apply or cancel the settings, save and leave, quit); the menu never
// talks to the game or the renderer itself. Owned by the window event loop; main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <glm/vec2.hpp>

#include "app/input/input_state.hpp"
#include "app/settings.hpp"
#include "game/tui.hpp"

namespace app::menu {

enum class MenuState : std::uint8_t {
  Main = 0,
  NewGarden = 1,  // the slot of a new garden
  Paused = 2,
  Settings = 3,
  Load = 4,       // the slot to load
  InGame = 5,     // the menu is closed and the game is shown
};

// The garden slots that the new-game and load lists offer.
inline constexpr std::uint64_t kSlotCount = 8;

// The save name of garden slot `slot` (1 to 8): "Slot " followed by the number.
std::string slot_name(std::uint64_t slot);

// What one update asks of the event loop.
struct MenuResult {
  enum class Kind : std::uint8_t { None, NewGame, Load, Apply, Cancel, SaveAndExit, Quit };
  Kind kind = Kind::None;
  std::uint64_t slot = 0;  // NewGame and Load: the slot, 1 to 8
  bool operator==(const MenuResult&) const = default;
};

// The state that the back step (Escape, "Back", and after "Apply" or "Cancel") leads to.
std::uint8_t back_step(std::uint8_t state, bool game_loaded);

// One entry of a menu list. The list is rebuilt from the state in every update.
struct MenuItem {
  enum class Kind : std::uint8_t { Button, Number, Toggle, Separator };
  // What a button does.
  enum class Action : std::uint8_t {
    ToNewGarden, ToLoad, ToSettings, Quit, NewGame, LoadSlot, Back, Continue, SaveAndExit, Apply, Cancel
  };
  std::string_view label;
  Kind kind = Kind::Button;
  Action action = Action::Back;              // Button
  std::uint64_t slot = 0;                    // Button NewGame and LoadSlot
  float min = 0.0f, max = 0.0f, step = 0.0f;  // Number
  float settings::Settings::* number = nullptr;  // Number: the live setting it edits
  bool settings::Settings::* toggle = nullptr;   // Toggle: the live setting it flips
};

// The items of a state's list, at most twelve.
struct MenuItems {
  std::array<MenuItem, 12> items{};
  std::size_t count = 0;
};
MenuItems items_for(std::uint8_t state);

// The menu's clock: update() takes the frame's time on it.
using Clock = std::chrono::steady_clock;

// How long a message from the shell stays on screen at least. After that the player's next key
// press or click clears it; until then presses leave it alone (one made as it appeared, like the
// F6 that found no save, must not wipe it unread).
inline constexpr Clock::duration kMessageReadTime = std::chrono::seconds(3);

class Menu {
 public:
  // The menu of a window `window_height` pixels high, in its main-menu state.
  explicit Menu(std::uint32_t window_height);

  // One frame of the menu: Escape's back step, the terminal's ageing, the keyboard and mouse
  // selection, the title, the items with their values, and the action of an activated button.
  // Edits `settings` through its Number and Toggle items; `game_loaded` tells whether the
  // renderer holds a game's scene (for the back step); `now` is the frame's time, which ages a
  // message from the shell.
  MenuResult update(const input::InputState& input, settings::Settings& settings, bool game_loaded,
                    Clock::time_point now);

  // Follows a new window height: the cell scale is (0.6 × font size, font size) × height / 1080.
  void resize(std::uint32_t window_height);

  // Shows a message from the shell (a slot without a save, a failed load) above the title, in
  // every state including the game, wrapped to the window's width (its last line just above the
  // title). It stays until the player acts: the first key press or click once it has been on
  // screen for kMessageReadTime (timed from the first update that draws it) clears it. A new
  // message replaces the old.
  void show_message(std::string_view text);
  // The message on screen; empty when there is none.
  const std::string& message() const { return message_; }

  const game::tui::Terminal& terminal() const { return terminal_; }

  std::optional<std::size_t> selected;  // the selected item of the current list
  std::optional<std::size_t> hovered;   // the item under the mouse in the previous frame
  glm::vec2 scale{0.0f};                // twice one text cell's size in pixels
  float font_size = 96.0f;
  std::uint8_t state = 0;               // a MenuState value
  std::uint8_t state_at_update = 0;     // the state right after the last update's Escape step

 private:
  game::tui::Terminal terminal_;
  std::string message_;
  std::string wrapped_;             // the message as drawn: red, wrapped to wrapped_width_ cells
  std::size_t wrapped_width_ = 0;
  std::optional<Clock::time_point> message_since_;  // when the message was first drawn
};

}  // namespace app::menu
