/*
 * Runs the text menu drawn into a terminal of cells. Each update reads the frame's InputState,
 * moves the menu between its states, and lists the current state's items. The arrow keys, Enter
 * and the mouse pick and use an item, and titles, items, values and a message are written as
 * coloured text. Toggles and numbers edit the passed Settings in place, while buttons change the
 * state or return a MenuResult for the caller. The selection and the hovered item carry over
 * between updates, so update() is meant to run once per frame with that frame's input.
 */
#include "app/menu.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/numeric.hpp"

namespace app::menu {

namespace {

using game::tui::Lifetime;
using game::tui::TextEffect;
using input::KeyPosition;

// The terminal's colour characters.
constexpr std::string_view kWhite = "\x01";
constexpr std::string_view kRed = "\x02";
constexpr std::string_view kGrey = "\x05";

// Where the list is drawn, in cells.
constexpr std::int32_t kColumn = 9;
// Item i is drawn on row kFirstItemRow + i, so the Main list's four buttons take rows 11 to 14.
constexpr std::int32_t kTitleRow = 9;
constexpr std::int32_t kFirstItemRow = 11;
constexpr std::int32_t kMessageRow = 7;
// The mouse areas of values are set in update(): columns 35 to 40 for a toggle, and 34 to 36 and
// 42 to 44 for a number's less and more.
constexpr std::int32_t kToggleColumn = 35;
constexpr std::int32_t kNumberColumn = 34;

// Titles and items are faded in, each cell living 2 to 11 frames; values are written at once.
constexpr float kFadeProbability = 0.1f;
constexpr Lifetime kFadeLifetime = Lifetime::random(10);
constexpr Lifetime kValueLifetime = Lifetime::fixed(1);

constexpr std::string_view kSeparator = "------------------";  // 18 hyphens
// update() uses these fixed keys directly, not the key bindings.
constexpr std::array<std::string_view, kSlotCount> kSlotLabels{"Slot 1", "Slot 2", "Slot 3", "Slot 4",
                                                               "Slot 5", "Slot 6", "Slot 7", "Slot 8"};

// items_for() reads these by slot number minus one, and slot_name() writes the same text for a
// slot number.
const input::Key kEscape = input::keyboard(KeyPosition::Escape);
const input::Key kEnter = input::keyboard(KeyPosition::Enter);
const input::Key kUp = input::keyboard(KeyPosition::ArrowUp);
const input::Key kDown = input::keyboard(KeyPosition::ArrowDown);
const input::Key kLeftArrow = input::keyboard(KeyPosition::ArrowLeft);
const input::Key kRightArrow = input::keyboard(KeyPosition::ArrowRight);
const input::Key kMouseLeft = input::mouse(input::button::Left{});

// An empty title, for Main, InGame and any value outside MenuState, makes update() draw no title.
std::string_view title_of(std::uint8_t state) {
  switch (static_cast<MenuState>(state)) {
    case MenuState::NewGarden: return "Start a new garden";
    case MenuState::Paused: return "Paused";
    case MenuState::Settings: return "Settings";
    case MenuState::Load: return "Load";
    default: return {};
  }
}

MenuItem button(std::string_view label, MenuItem::Action action, std::uint64_t slot = 0) {
  MenuItem item;
  item.label = label;
  item.kind = MenuItem::Kind::Button;
  item.action = action;
  item.slot = slot;
  return item;
}

// `field` points at the float member of Settings that update() steps by `step` within [min, max].
MenuItem number(std::string_view label, float min, float max, float step, float settings::Settings::* field) {
  MenuItem item;
  item.label = label;
  item.kind = MenuItem::Kind::Number;
  item.min = min;
  item.max = max;
  item.step = step;
  item.number = field;
  return item;
}

MenuItem toggle(std::string_view label, bool settings::Settings::* field) {
  MenuItem item;
  item.label = label;
  item.kind = MenuItem::Kind::Toggle;
  item.toggle = field;
  return item;
}

MenuItem separator() {
  MenuItem item;
  item.label = kSeparator;
  item.kind = MenuItem::Kind::Separator;
  return item;
}

// The mouse's place in cells: strict bounds, so a position on a cell's edge lies in neither cell.
struct Pointer {
  // pos is the cursor in physical pixels; cw and ch are one cell's width and height in those
  // pixels.
  glm::vec2 pos;
  float cw;
  float ch;
  bool in_columns(float from, float to) const { return from * cw < pos.x && pos.x < to * cw; }
  // Item i answers to pixel rows between (10 + i) * ch and (11 + i) * ch: with ch = 20, item 0
  // answers to y strictly between 200 and 220.
  bool in_band(std::size_t item) const {
    const float row = 10.0f + static_cast<float>(item);
    return row * ch < pos.y && pos.y < (row + 1.0f) * ch;
  }
};

}  // namespace

std::string slot_name(std::uint64_t slot) { return fmt::format("Slot {}", slot); }

// Paused returns to the game. Settings and InGame go to Paused when a game is loaded and to Main
// otherwise. Every other value goes to Main.
std::uint8_t back_step(std::uint8_t state, bool game_loaded) {
  switch (static_cast<MenuState>(state)) {
    case MenuState::Paused: return static_cast<std::uint8_t>(MenuState::InGame);
    case MenuState::Settings:
    case MenuState::InGame:
      return static_cast<std::uint8_t>(game_loaded ? MenuState::Paused : MenuState::Main);
    default: return static_cast<std::uint8_t>(MenuState::Main);
  }
}

// Slot lists hold one button per slot, numbered from 1, then a separator and Back. Settings ends
// with a separator, Apply and Cancel. InGame and unknown values list nothing.
MenuItems items_for(std::uint8_t state) {
  using A = MenuItem::Action;
  MenuItems out;
  auto add = [&out](MenuItem item) { out.items[out.count++] = item; };
  auto slots = [&](A action) {
    for (std::uint64_t n = 1; n <= kSlotCount; ++n) add(button(kSlotLabels[n - 1], action, n));
    add(separator());
    add(button("Back", A::Back));
  };
  switch (static_cast<MenuState>(state)) {
    case MenuState::Main:
      add(button("New", A::ToNewGarden));
      add(button("Load", A::ToLoad));
      add(button("Settings", A::ToSettings));
      add(button("Exit", A::Quit));
      break;
    case MenuState::NewGarden: slots(A::NewGame); break;
    case MenuState::Load: slots(A::LoadSlot); break;
    case MenuState::Paused:
      add(button("Continue", A::Continue));
      add(button("Settings", A::ToSettings));
      add(button("Save & Exit", A::SaveAndExit));
      break;
    case MenuState::Settings:
      add(toggle("Fullscreen", &settings::Settings::fullscreen));
      add(number("Mouse Speed", 0.05f, 2.0f, 0.01f, &settings::Settings::mouse_speed));
      add(number("FOV", 45.0f, 120.0f, 1.0f, &settings::Settings::fov));
      add(number("GI Update Speed", 1.0f, 4.0f, 0.1f, &settings::Settings::gi_update_speed));
      add(toggle("Invert Mouse Y", &settings::Settings::invert_mouse_y));
      add(toggle("Invert Scroll", &settings::Settings::invert_scroll));
      add(separator());
      add(button("Apply", A::Apply));
      add(button("Cancel", A::Cancel));
      break;
    case MenuState::InGame: break;
  }
  return out;
}

Menu::Menu(std::uint32_t window_height) { resize(window_height); }

void Menu::resize(std::uint32_t window_height) {
  // Cells scale with the window height against 1080 pixels: at 2160 pixels s is 2, doubling both
  // cell sides. A cell's width stays 0.6 of its height.
  const float s = static_cast<float>(window_height) / 1080.0f;
  scale = glm::vec2(0.6f * font_size, font_size) * s;
}

// Clearing the wrapped text and the start time makes the next update rewrap the new message and
// time it afresh.
void Menu::show_message(std::string_view text) {
  message_.assign(text);
  wrapped_.clear();
  message_since_.reset();
}

MenuResult Menu::update(const input::InputState& input, settings::Settings& settings, bool game_loaded,
                        Clock::time_point now) {
  MenuResult result;

  // 1-3: Escape, the state this update works in, and one frame for the terminal's cells.
  if (input.just_pressed(kEscape)) state = back_step(state, game_loaded);
  state_at_update = state;
  terminal_.update();
  // The message: timed from its first frame on screen; once read, the player's next press ends it.
  if (!message_.empty()) {
    // The first update on screen only sets the start time, so a press in that frame never ends the
    // message.
    if (!message_since_) {
      message_since_ = now;
    } else if (now - *message_since_ >= kMessageReadTime && input.any_just_pressed()) {
      message_.clear();
      wrapped_.clear();
    }
  }
  if (!message_.empty()) {
    // Wrapped to the cells between its column and the window's right edge, less one; its last
    // line stays on its row, the ones before go upwards.
    const float cell_width = scale.x * 0.5f;
    // window_width is in logical units, and times scale_factor it becomes physical pixels like
    // cell_width. For example, 1280 units at 1.5 with 12-pixel cells give 1920 pixels, 160 columns
    // and a wrap width of 150.
    const double pixels = input.window_width * input.scale_factor;
    const double columns = cell_width > 0.0f ? std::floor(pixels / static_cast<double>(cell_width)) : 0.0;
    const std::size_t width = base::saturating_cast<std::size_t>(columns - kColumn - 1.0);
    // The text is rewrapped only when it is new or the width changed. The colour mark is inserted
    // afterwards, so wrap() never counts it.
    if (wrapped_.empty() || width != wrapped_width_) {
      wrapped_ = game::tui::wrap(message_, width);
      wrapped_.insert(0, kRed);
      wrapped_width_ = width;
    }
    // Each line break lifts the start one row: a three-line message starts on row 5 and ends on
    // row 7.
    const auto breaks = static_cast<std::int32_t>(std::count(wrapped_.begin(), wrapped_.end(), '\n'));
    terminal_.add_text(kColumn, std::max(kMessageRow - breaks, 0), wrapped_, TextEffect::Instant, 1.0f,
                       kValueLifetime);
  }

  // 4-5: the list and the keyboard's selection.
  const MenuItems list = items_for(state);
  const std::size_t n = list.count;
  auto is_separator = [&](std::size_t i) { return i < n && list.items[i].kind == MenuItem::Kind::Separator; };
  // With nothing selected, Down picks the first item. Otherwise it moves on by one, skipping a
  // separator. The modulo below wraps it: with four items, Down from 3 gives 4, then 0.
  if (input.just_pressed(kDown)) {
    if (!selected) {
      selected = 0;
    } else {
      std::size_t i = *selected + 1;
      if (is_separator(i)) ++i;
      selected = i;
    }
  }
  // From the first item, Up goes to the last. Otherwise it moves back by one, skipping a
  // separator, so in a slot list Up from Back at 9 passes the separator at 8 and lands on 7.
  if (input.just_pressed(kUp)) {
    if (!selected) {
      selected = 0;
    } else if (*selected == 0) {
      selected = n > 0 ? n - 1 : 0;
    } else {
      std::size_t i = *selected - 1;
      if (is_separator(i) && i > 0) --i;
      selected = i;
    }
  }
  // The modulo also fits an old selection into a shorter list: Back at 9 in Load becomes 9 % 4 = 1
  // after Escape to Main. An empty list leaves the selection as it is.
  if (n > 0 && selected) selected = *selected % n;

  // 6: the title.
  if (const std::string_view title = title_of(state); !title.empty()) {
    terminal_.add_text(kColumn, kTitleRow, title, TextEffect::Scramble, kFadeProbability, kFadeLifetime);
  }

  // 7: the mouse selects an item on entering it and on a click; at rest it leaves the selection.
  const Pointer mouse{input.cursor_position, scale.x * 0.5f, scale.y * 0.5f};
  const bool click = input.just_pressed(kMouseLeft);
  std::optional<std::size_t> h;
  for (std::size_t i = 0; i < n; ++i) {
    const MenuItem& item = list.items[i];
    // A separator spans its 18 hyphens, columns 9 to 27; with the pointer there, nothing is
    // hovered.
    if (item.kind == MenuItem::Kind::Separator) {
      const float end = static_cast<float>(kColumn) + static_cast<float>(item.label.size());
      if (mouse.in_columns(static_cast<float>(kColumn), end) && mouse.in_band(i)) h.reset();
    } else if (mouse.in_columns(9.0f, 44.0f) && mouse.in_band(i)) {
      h = i;
    }
  }
  // Staying on the same item keeps a keyboard selection unless there is a click. Moving to another
  // item, or off all items, selects what is under the pointer, or clears the selection. Entering
  // from nothing selects the item, and a click on nothing clears the selection.
  if (hovered && h && *hovered == *h) {
    if (click) selected = h;
  } else if (hovered) {
    selected = h;
  } else if (h) {
    selected = h;
  } else if (click) {
    selected.reset();
  }
  hovered = h;

  // 8: the items.
  fmt::memory_buffer text;
  // After each write the buffer is emptied, so the next piece starts fresh.
  auto write = [&](std::int32_t column, std::int32_t row, TextEffect effect, float probability, Lifetime lifetime) {
    terminal_.add_text(column, row, std::string_view(text.data(), text.size()), effect, probability, lifetime);
    text.clear();
  };
  // Back, Apply and Cancel step back from the state the list was built for. The rest of that list
  // is still drawn after an action has changed the state.
  const std::uint8_t state_before = state;
  for (std::size_t i = 0; i < n; ++i) {
    const MenuItem& item = list.items[i];
    const auto row = kFirstItemRow + static_cast<std::int32_t>(i);
    const bool is_selected = selected && *selected == i;
    fmt::format_to(std::back_inserter(text), "{}{}", is_selected ? kRed : kGrey, item.label);
    write(kColumn, row, TextEffect::Scramble, kFadeProbability, kFadeLifetime);

    switch (item.kind) {
      case MenuItem::Kind::Button: {
        // A button acts only when selected and Enter or a click arrives. A click has already moved
        // the selection to the item under the pointer, so the click acts on that item.
        if (!is_selected || !(input.just_pressed(kEnter) || click)) break;
        using A = MenuItem::Action;
        switch (item.action) {
          case A::ToNewGarden: state = static_cast<std::uint8_t>(MenuState::NewGarden); break;
          case A::ToLoad: state = static_cast<std::uint8_t>(MenuState::Load); break;
          case A::ToSettings: state = static_cast<std::uint8_t>(MenuState::Settings); break;
          // Quit and Save & Exit only return their result and keep the state.
          case A::Quit: result = {MenuResult::Kind::Quit, 0}; break;
          // Choosing a slot returns it and enters InGame in this same update.
          case A::NewGame:
            result = {MenuResult::Kind::NewGame, item.slot};
            state = static_cast<std::uint8_t>(MenuState::InGame);
            break;
          case A::LoadSlot:
            result = {MenuResult::Kind::Load, item.slot};
            state = static_cast<std::uint8_t>(MenuState::InGame);
            break;
          case A::Back: state = back_step(state_before, game_loaded); break;
          case A::Continue: state = static_cast<std::uint8_t>(MenuState::InGame); break;
          case A::SaveAndExit: result = {MenuResult::Kind::SaveAndExit, 0}; break;
          case A::Apply:
            result = {MenuResult::Kind::Apply, 0};
            state = back_step(state_before, game_loaded);
            break;
          case A::Cancel:
            result = {MenuResult::Kind::Cancel, 0};
            state = back_step(state_before, game_loaded);
            break;
        }
        break;
      }
      case MenuItem::Kind::Toggle: {
        // Both arrows flip the toggle once per press; a click flips it only on the value's columns
        // of this row.
        bool& value = settings.*item.toggle;
        const bool over_value = mouse.in_columns(35.0f, 40.0f) && mouse.in_band(i);
        const std::string_view colour = !is_selected ? kGrey : over_value ? kRed : kWhite;
        fmt::format_to(std::back_inserter(text), "{}{}", colour, value ? "ON" : "OFF");
        write(kToggleColumn, row, TextEffect::Instant, 1.0f, kValueLifetime);
        if (is_selected &&
            (input.just_pressed(kLeftArrow) || input.just_pressed(kRightArrow) || (click && over_value))) {
          value = !value;
        }
        break;
      }
      case MenuItem::Kind::Number: {
        float& value = settings.*item.number;
        const bool over_less = mouse.in_columns(34.0f, 36.0f) && mouse.in_band(i);
        const bool over_more = mouse.in_columns(42.0f, 44.0f) && mouse.in_band(i);
        const std::string_view less = !is_selected ? kGrey : over_less ? kRed : kWhite;
        const std::string_view more = !is_selected ? kGrey : over_more ? kRed : kWhite;
        const std::string_view middle = is_selected ? kWhite : kGrey;
        // The value is centred in at least five places with three decimals: 0.5 shows as 0.500,
        // and 120 as 120.000.
        fmt::format_to(std::back_inserter(text), "{}<{} {:^5.3f} {}>", less, middle, value, more);
        write(kNumberColumn, row, TextEffect::Instant, 1.0f, kValueLifetime);
        // A step lands inside [min, max] and never goes against its direction. A value that is
        // not stepped stays as it is, also one outside the menu's range (the settings file may
        // hold, say, a global-illumination speed of 0, which the menu shows and keeps).
        if (is_selected) {
          // Steps repeat once per update for as long as an arrow or the mouse button stays down.
          // Holding both arrows steps down, then up.
          const bool held = input.is_down(kMouseLeft);
          if (input.is_down(kLeftArrow) || (held && over_less))
            value = std::min(value, std::clamp(value - item.step, item.min, item.max));
          if (input.is_down(kRightArrow) || (held && over_more))
            value = std::max(value, std::clamp(value + item.step, item.min, item.max));
        }
        break;
      }
      case MenuItem::Kind::Separator: break;
    }
  }
  // Unless a button acted in this update, result is returned as constructed.
  return result;
}

}  // namespace app::menu
