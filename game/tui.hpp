// game/tui.hpp
// The character-cell text overlay: writers place texts and panels at cell positions every frame,
// each written cell lives a number of frames so that a text no longer written fades out, and the
// chosen effect decides how a changed character reaches its cell (at once, faded in at random,
// or scrambled). Once per frame the owner hands a copy to the text renderer and ages the cells.
// Two exist: the game's (game thread) and the menu's (main thread); each is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace game::tui {

// How a written character reaches its cell.
enum class TextEffect : std::uint8_t {
  Instant,   // written at once
  FadeIn,    // a changed character is written with the given probability per frame
  Scramble,  // as FadeIn, but a failed draw may show a random character instead
};

// How long each written character lives: Fixed(n) n + 2 frames; Random(n) 2 + k frames with k
// drawn from 0..n-1 for every character (Random(0) lives 2 frames without a draw).
struct Lifetime {
  enum class Kind : std::uint8_t { Fixed, Random };
  Kind kind = Kind::Fixed;
  std::uint64_t count = 0;

  static constexpr Lifetime fixed(std::uint64_t n) { return {Kind::Fixed, n}; }
  static constexpr Lifetime random(std::uint64_t n) { return {Kind::Random, n}; }
  bool operator==(const Lifetime&) const = default;
};

// The effect numbers that menu and script callers use: 0 Instant, 1 FadeIn, 2 Scramble.
std::optional<TextEffect> effect_from_number(std::uint32_t number);

// Colours as RGBA bytes, red in the lowest byte.
inline constexpr std::uint32_t kWhite = 0xffffffffu;
inline constexpr std::uint32_t kRed = 0xff0000ffu;
inline constexpr std::uint32_t kBlue = 0xffff0000u;
inline constexpr std::uint32_t kGreen = 0xff00ff00u;
inline constexpr std::uint32_t kGrey = 0xff808080u;

struct TerminalCell {
  std::uint32_t colour = kWhite;
  std::int32_t frames_left = 0;
  std::uint8_t character = 0;  // the low byte of the code point written
  bool operator==(const TerminalCell&) const = default;
};

// A panel's cells: top-left (x0, y0) and the cell just past its width and height.
struct PanelRect {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
  bool operator==(const PanelRect&) const = default;
};

struct RenderableCharacter {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t colour = 0;
  std::uint8_t character = 0;
  bool operator==(const RenderableCharacter&) const = default;
};

// What the text renderer draws in one frame.
struct RenderableCharacters {
  std::vector<RenderableCharacter> characters;
  std::vector<PanelRect> panels;
  bool operator==(const RenderableCharacters&) const = default;
};

// A cell position: x the column, y the row counting down from 0 at the top.
struct CellPos {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const CellPos&) const = default;
};

struct CellPosHash {
  std::size_t operator()(const CellPos& p) const noexcept {
    const std::uint64_t v = static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.x)) << 32 |
                            static_cast<std::uint32_t>(p.y);
    return static_cast<std::size_t>(v * 0x9e3779b97f4a7c15ULL >> 16);
  }
};

// The cells of a row of the game's heads-up terminal that every window at least as wide as 4:3
// shows in full (a row is 1/45 of the window's height, a cell 0.6 of a row wide).
inline constexpr std::size_t kHudColumns = 100;

// `text` with line breaks (U+000A) put in so that no line takes more than `width` cells in
// add_text: lines break at spaces (a space at a break is dropped), after a hyphen or a slash, and
// a word longer than a line breaks inside with a hyphen at the end of each full line. Colour
// characters take no cell; the text's own line breaks stay. A width below 2 counts as 2.
std::string wrap(std::string_view text, std::size_t width);

class Terminal {
 public:
  // Writes `text` from cell (x, y): U+0001..U+0005 set the colour (white, red, blue, green,
  // grey), U+000A starts the next row at column x; every other code point takes one cell.
  // `probability` is read by FadeIn and Scramble only. Random draws use the thread's generator.
  void add_text(std::int32_t x, std::int32_t y, std::string_view text, TextEffect effect, float probability,
                Lifetime lifetime);
  // Takes `text` written from cell (x, y) off the screen before its time: removes each of its
  // cells that still shows its character in its colour; cells written over since stay.
  void erase_text(std::int32_t x, std::int32_t y, std::string_view text);

  // Draws a panel's title at (x + 2, y), its top border row at y + 1 and its bottom border row at
  // y + height - 1 ("+", width - 2 times "-", "+"), and records its rectangle for this frame.
  // `width` is at least 2.
  void add_panel(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::string_view title);
  // Records a panel's rectangle for this frame without drawing a title or borders.
  void add_panel_rect(PanelRect rect) { panels_.push_back(rect); }

  // The end-of-frame step: forgets the frame's panels and ages every cell by one frame,
  // removing those whose count falls below 1.
  void update();

  // A copy of the cells (in no promised order) and of the frame's panels, for the renderer.
  RenderableCharacters to_renderable_characters() const;

  const std::unordered_map<CellPos, TerminalCell, CellPosHash>& cells() const { return cells_; }
  const std::vector<PanelRect>& panels() const { return panels_; }

 private:
  void put(CellPos pos, std::uint8_t character, std::uint32_t colour, TextEffect effect, float probability,
           Lifetime lifetime);

  std::unordered_map<CellPos, TerminalCell, CellPosHash> cells_;
  std::vector<PanelRect> panels_;
};

}  // namespace game::tui
