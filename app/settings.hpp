// app/settings.hpp
// The player's preferences and key bindings, kept in config.txt in the working directory as
// text in the record notation. The file is edited by hand too: reading is lenient about layout,
// order and comments. A file with a mistake in it (a misspelled field, a bad number, a cut-off
// end) keeps every field that still reads, is reported with its line and field, and is never
// overwritten by the settings the game writes on exit. Loaded and saved on the main thread; the
// live record belongs to the window event loop, which hands copies or single values to the rest
// of the program.
#pragma once

#include <array>
#include <cmath>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/input/key.hpp"
#include "base/notation.hpp"
#include "base/reflect.hpp"

namespace app::settings {

// The settings file's name, in the working directory.
inline constexpr std::string_view kFileName = "config.txt";

// The key of each bindable player action. Nothing keeps two actions from sharing a key.
struct KeyBindings {
  input::Key left = input::keyboard(input::KeyPosition::KeyA);
  input::Key right = input::keyboard(input::KeyPosition::KeyD);
  input::Key up = input::keyboard(input::KeyPosition::KeyW);
  input::Key down = input::keyboard(input::KeyPosition::KeyS);
  input::Key sprint = input::keyboard(input::KeyPosition::ShiftLeft);
  input::Key crawl = input::keyboard(input::KeyPosition::ControlLeft);
  input::Key jump = input::keyboard(input::KeyPosition::Space);
  std::array<input::Key, 10> select{
      input::keyboard(input::KeyPosition::Digit1), input::keyboard(input::KeyPosition::Digit2),
      input::keyboard(input::KeyPosition::Digit3), input::keyboard(input::KeyPosition::Digit4),
      input::keyboard(input::KeyPosition::Digit5), input::keyboard(input::KeyPosition::Digit6),
      input::keyboard(input::KeyPosition::Digit7), input::keyboard(input::KeyPosition::Digit8),
      input::keyboard(input::KeyPosition::Digit9), input::keyboard(input::KeyPosition::Digit0)};
  input::Key use_item = input::mouse(input::button::Right{});
  input::Key use_world = input::mouse(input::button::Left{});
  input::Key drop = input::keyboard(input::KeyPosition::KeyQ);
  input::Key inventory = input::keyboard(input::KeyPosition::Tab);
  input::Key run_simulation = input::keyboard(input::KeyPosition::KeyR);

  bool operator==(const KeyBindings&) const = default;
  static constexpr std::string_view record_name = "KeyBindings";
  static constexpr auto fields() {
    using base::reflect::field;
    return std::tuple{field("left", &KeyBindings::left),           field("right", &KeyBindings::right),
                      field("up", &KeyBindings::up),               field("down", &KeyBindings::down),
                      field("sprint", &KeyBindings::sprint),       field("crawl", &KeyBindings::crawl),
                      field("jump", &KeyBindings::jump),           field("select", &KeyBindings::select),
                      field("use_item", &KeyBindings::use_item),   field("use_world", &KeyBindings::use_world),
                      field("drop", &KeyBindings::drop),           field("inventory", &KeyBindings::inventory),
                      field("run_simulation", &KeyBindings::run_simulation)};
  }
};

namespace detail {
// A number that is not finite is refused with the whole file; a finite one outside its field's
// range, for the fields that have one (kNumberRanges), is replaced by that field's default when
// the file is loaded.
inline std::string_view check_finite(const float& value) {
  return std::isfinite(value) ? std::string_view() : "the number must be finite";
}
}  // namespace detail

struct Settings {
  float volume = 0.5f;           // read and written back; the game plays no sound
  float mouse_speed = 1.0f;      // look motion per mouse count; negative turns the other way
  bool fullscreen = false;
  bool debug_mode = false;       // the profiler server and the debug hot keys
  float fov = 60.0f;             // vertical field of view in degrees
  bool invert_mouse_y = false;
  bool invert_scroll = false;
  float gi_update_speed = 2.0f;  // bounce columns per frame, truncated; below 1 only the lighting steps run
  KeyBindings key_bindings{};

  bool operator==(const Settings&) const = default;
  static constexpr std::string_view record_name = "Settings";
  static constexpr auto fields() {
    using base::reflect::field;
    using base::reflect::field_checked;
    return std::tuple{field_checked("volume", &Settings::volume, detail::check_finite),
                      field_checked("mouse_speed", &Settings::mouse_speed, detail::check_finite),
                      field("fullscreen", &Settings::fullscreen),
                      field("debug_mode", &Settings::debug_mode),
                      field_checked("fov", &Settings::fov, detail::check_finite),
                      field("invert_mouse_y", &Settings::invert_mouse_y),
                      field("invert_scroll", &Settings::invert_scroll),
                      field_checked("gi_update_speed", &Settings::gi_update_speed, detail::check_finite),
                      field("key_bindings", &Settings::key_bindings)};
  }

  // The settings of a file, and what the player is to be told about it.
  struct Loaded;

  // Reads the settings file. A missing or unopenable file gives the defaults silently. A file
  // that does not read whole (see read_text) logs "Settings Loading Error: " with the file, the
  // line and the field of each mistake, and gives the fields that still read, the defaults for
  // the others. A file that cannot be read at all gives the defaults and logs why. A finite
  // number outside its field's range (kNumberRanges) is logged with the file, the field's name
  // and the default that takes its place; the other fields keep their values. `volume` and
  // `gi_update_speed` have no range: any finite value is used as it stands. Never fails.
  static Loaded load_reporting(const std::filesystem::path& file = kFileName);
  static Settings load(const std::filesystem::path& file = kFileName);

  // What save does with a settings file that is there but does not read whole.
  enum class Unreadable {
    Keep,      // leave it as it is and write nothing: the player's text is not lost (on exit)
    SetAside,  // copy it to broken_copy_path() first, then write (the settings menu's Apply)
  };

  // Writes the settings file atomically: the text goes to a new file beside it, which then takes
  // the file's place, so a failure at any point leaves the previous file whole. Logs
  // "Settings saved", or "Settings Saving Error: ..." on failure. A file in the way that does
  // not read whole is kept or set aside first, as `unreadable` says. Returns what the player is
  // to be told: empty after a plain save, else the failure or where the unreadable file is.
  std::string save(const std::filesystem::path& file = kFileName, Unreadable unreadable = Unreadable::Keep) const;
};

struct Settings::Loaded {
  Settings settings;
  // For the log and the menu: the file, and the line and field of each mistake; empty when the
  // file read whole or is not there.
  std::string problem;
};

// Where save(Unreadable::SetAside) keeps an unreadable settings file: beside it, with ".broken"
// before the extension ("config.broken.txt").
std::filesystem::path broken_copy_path(const std::filesystem::path& file);

// The values of a number field that the game can live with, bounds included.
struct NumberRange {
  std::string_view name;
  float Settings::* field;
  float min;
  float max;
  bool holds(float value) const { return min <= value && value <= max; }
};

// The number fields that break the game outside a range, and their ranges. The menu's ranges lie
// inside them. The other number fields take any finite value: `volume` is only read and written
// back, and global illumination reads any `gi_update_speed` (below 1 no column bounces light,
// above the column count every column is served once per frame).
inline constexpr std::array<NumberRange, 2> kNumberRanges{{
    // The view turns 0.005 rad per mouse count times this: at 10 one count already turns it by
    // 3 degrees, five times the menu's fastest. Far beyond, the angles run off to infinity.
    {"mouse_speed", &Settings::mouse_speed, -10.0f, 10.0f},
    // Degrees; the projections take the tangent of half the angle, which must stay finite and
    // above 0.
    {"fov", &Settings::fov, 1.0f, 179.0f},
}};

// Parses the text of a settings file, all of it or nothing.
std::expected<Settings, base::notation::Error> parse(std::string_view text);

// One mistake in a settings file's text.
struct Mistake {
  std::size_t line = 0;  // from 1; 0 for a field that is missing altogether
  std::string field;     // "fov", "key_bindings.drop"; empty when no field is concerned
  std::string what;      // what is wrong, as the reader says it
  bool unknown_field = false;  // a name the game has no setting of
};

// The text of a settings file read field by field. Without mistakes it is parse()'s record.
// Otherwise every field whose entry still reads (a name, a colon and a value of the field's kind
// up to the next comma) keeps its value, and the others take their defaults: a broken value, a
// number written with a decimal comma, an entry cut off by the end of the text. A field the
// game does not know counts as a mistake (a misspelled name), but does not stop the others.
struct Reading {
  Settings settings;
  std::vector<Mistake> mistakes;
};
Reading read_text(std::string_view text);

// The text of a settings file: the pretty record notation with CR LF line breaks, four spaces of
// indentation, a comma after every field and no line break after the closing parenthesis.
std::string to_text(const Settings& settings);

}  // namespace app::settings
