/*
 * Implements the text overlay: wrapping text to a cell width, and writing, erasing and aging
 * characters in a cell map. Writing and erasing both walk a text through for_each_code_point and
 * then for_each_cell, which turns the colour codes and line breaks into a running colour and
 * cursor, so the same text from the same origin always reaches the same cells. put decides for
 * each cell whether the chosen effect lets the character land. Panels are recorded again each
 * frame, because update forgets them while it ages the cells.
 */
#include "game/tui.hpp"

#include <algorithm>
#include <string>

#include "base/numeric.hpp"
#include "base/unicode.hpp"
#include "base/utility.hpp"

namespace game::tui {
namespace {

// Fixed(n) gives n + 2 frames; Random(10) gives 2 plus a draw from random_index(10). Fixed(0)
// gives 2 frames: the first update leaves 1, so the cell stays, and the second leaves 0, so the
// cell is removed.
std::int32_t frames_of(Lifetime lifetime) {
  std::uint64_t extra = lifetime.count;
  if (lifetime.kind == Lifetime::Kind::Random)
    extra = lifetime.count == 0 ? 0 : base::utility::random_index(lifetime.count);
  // Lifetimes are a few hundred frames; a huge count saturates instead of wrapping.
  return extra > static_cast<std::uint64_t>(INT32_MAX - 2) ? INT32_MAX : static_cast<std::int32_t>(extra) + 2;
}

// Calls f with every code point of `text` and the bytes it came from; a byte that is not part of
// well-formed UTF-8 counts as U+FFFD.
template <typename F>
void for_each_code_point(std::string_view text, F&& f) {
  // Each pass decodes the well-formed run up to the first bad byte, then reports that single byte
  // as U+FFFD and goes on after it. For "a\xffb" the calls are 'a', then U+FFFD for byte 1, then
  // 'b'.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto bad = base::unicode::invalid_utf8_offset(text.substr(i));
    const std::size_t end = bad ? i + *bad : text.size();
    while (i < end) {
      const std::size_t from = i;
      const char32_t c = base::unicode::decode_utf8(text, i);
      f(c, text.substr(from, i - from));
    }
    if (bad) {
      f(U'\uFFFD', text.substr(i, 1));
      ++i;
    }
  }
}

// These are the five colour codes that for_each_cell maps to colours; wrap carries them in the
// line without counting a cell.
bool is_colour(char32_t c) { return c >= 1 && c <= 5; }

}  // namespace

// Any number above 2 yields no effect, so a caller can reject it.
std::optional<TextEffect> effect_from_number(std::uint32_t number) {
  switch (number) {
    case 0: return TextEffect::Instant;
    case 1: return TextEffect::FadeIn;
    case 2: return TextEffect::Scramble;
    default: return std::nullopt;
  }
}

std::string wrap(std::string_view text, std::size_t width) {
  width = std::max<std::size_t>(width, 2);
  std::string out;
  // The reserve allows for about one added line break every `width` bytes, plus a little room.
  out.reserve(text.size() + text.size() / width + 8);
  std::string line;          // the line being filled
  std::size_t cells = 0;     // the cells it takes
  std::size_t last_glyph = 0;  // where its last character that takes a cell starts
  // The line's last place to break: the bytes and cells before it, and whether a space follows
  // there that the break drops.
  struct Break {
    std::size_t at = 0;
    std::size_t cells = 0;
    bool space = false;
  };
  std::optional<Break> last_break;
  bool continued = false;  // the line goes on from a break: spaces at its start are dropped

  // Trailing spaces are cut from the head, so a line never ends in spaces at a break.
  const auto end_line = [&](std::string_view head) {
    const auto keep = head.find_last_not_of(' ');
    out.append(head.substr(0, keep == std::string_view::npos ? 0 : keep + 1));
    out.push_back('\n');
  };
  // The carried tail starts the next line with its own cell count, and `continued` makes any
  // spaces that follow it at the start of that line drop.
  const auto new_line = [&](std::string tail, std::size_t tail_cells) {
    line = std::move(tail);
    cells = tail_cells;
    last_break.reset();
    continued = true;
  };

  for_each_code_point(text, [&](char32_t c, std::string_view bytes) {
    // The text's own line break writes the line out as it is, trailing spaces included, and clears
    // `continued`, so leading spaces on the next line are kept.
    if (c == U'\n') {
      out.append(line);
      out.push_back('\n');
      line.clear();
      cells = 0;
      last_break.reset();
      continued = false;
      return;
    }
    // Colour codes go into the line's bytes but take no cell, so they move with the word around
    // them when it is carried to the next line.
    if (is_colour(c)) {
      line.append(bytes);
      return;
    }
    if (c == U' ') {
      if (continued && cells == 0) return;
      // A space that does not fit ends the line where it stands and is itself dropped.
      if (cells + 1 > width) {
        end_line(line);
        new_line({}, 0);
        return;
      }
      last_break = Break{line.size(), cells, true};
      line.push_back(' ');
      ++cells;
      return;
    }
    // With width 5, "ab cd" fills 5 cells with a break at 2 cells. A following 'e' writes "ab",
    // carries "cd" with 5 - 2 - 1 = 2 cells, and then appends 'e', giving "cde".
    if (cells + 1 > width) {
      // The check on cells > 0 skips a break with nothing before it, because that break would
      // write an empty line.
      if (last_break && last_break->cells > 0) {
        const Break b = *last_break;
        end_line(std::string_view(line).substr(0, b.at));
        const std::size_t skip = b.space ? 1 : 0;
        new_line(line.substr(b.at + skip), cells - b.cells - skip);
      } else {
        // One word fills the line: its last character moves on, a hyphen takes its place.
        std::string head = line.substr(0, last_glyph);
        head.push_back('-');
        end_line(head);
        new_line(line.substr(last_glyph), 1);
      }
    }
    last_glyph = line.size();
    line.append(bytes);
    ++cells;
    // A break after a hyphen or slash drops nothing. It needs another cell before it, so a line
    // that starts with "-" does not break straight after it.
    if ((c == U'-' || c == U'/') && cells > 1) last_break = Break{line.size(), cells, false};
  });
  // The last line is appended without a closing line break.
  out.append(line);
  return out;
}

// Instant always writes. Any other effect also writes when the cell already shows this character
// in this colour, which only renews its life, when probability is exactly 1, which skips the draw,
// or when the draw succeeds. When FadeIn fails, the old cell is left to age. When Scramble fails,
// a second, independent draw may put a random byte there instead.
void Terminal::put(CellPos pos, std::uint8_t character, std::uint32_t colour, TextEffect effect, float probability,
                   Lifetime lifetime) {
  const std::int32_t frames = frames_of(lifetime);
  const TerminalCell candidate{colour, frames, character};
  if (effect == TextEffect::Instant) {
    cells_[pos] = candidate;
    return;
  }
  const auto it = cells_.find(pos);
  const bool shown = it != cells_.end() && it->second.character == character && it->second.colour == colour;
  if (shown || probability == 1.0f || base::utility::random_chance(probability)) {
    cells_[pos] = candidate;
    return;
  }
  if (effect == TextEffect::Scramble && base::utility::random_chance(probability)) {
    const auto random_byte = static_cast<std::uint8_t>(base::utility::random_index(255));
    cells_[pos] = TerminalCell{colour, frames, random_byte};
  }
}

namespace {

// Calls f(position, character, colour) for every cell that `text` written from (x, y) takes.
template <typename F>
void for_each_cell(std::int32_t x, std::int32_t y, std::string_view text, F&& f) {
  // The colour starts at white on every call. Code 10 returns to column x on the next row. Every
  // other code point keeps only its low byte, so U+0141 lands as 0x41.
  std::uint32_t colour = kWhite;
  CellPos at{x, y};
  for_each_code_point(text, [&](char32_t c, std::string_view) {
    switch (c) {
      case 1: colour = kWhite; return;
      case 2: colour = kRed; return;
      case 3: colour = kBlue; return;
      case 4: colour = kGreen; return;
      case 5: colour = kGrey; return;
      case 10:
        at = {x, at.y + 1};
        return;
      default: break;
    }
    f(at, static_cast<std::uint8_t>(c & 0xff), colour);
    ++at.x;
  });
}

}  // namespace

void Terminal::add_text(std::int32_t x, std::int32_t y, std::string_view text, TextEffect effect, float probability,
                        Lifetime lifetime) {
  for_each_cell(x, y, text, [&](CellPos at, std::uint8_t character, std::uint32_t colour) {
    put(at, character, colour, effect, probability, lifetime);
  });
}

// A text is matched only when it is given with the same origin and text it was written with. A
// cell that was overwritten since, in another character or colour, is left alone.
void Terminal::erase_text(std::int32_t x, std::int32_t y, std::string_view text) {
  for_each_cell(x, y, text, [&](CellPos at, std::uint8_t character, std::uint32_t colour) {
    const auto it = cells_.find(at);
    if (it != cells_.end() && it->second.character == character && it->second.colour == colour) cells_.erase(it);
  });
}

// With width 25 the border is "+", then 23 dashes, then "+". A width of 2 or less gives "++". The
// recorded rectangle ends one cell past the right edge and the bottom edge.
void Terminal::add_panel(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                         std::string_view title) {
  add_text(x + 2, y, title, TextEffect::Scramble, 0.3f, Lifetime::random(10));
  const auto dashes = static_cast<std::size_t>(width > 2 ? width - 2 : 0);
  std::string border(dashes + 2, '-');
  border.front() = '+';
  border.back() = '+';
  add_text(x, y + 1, border, TextEffect::Scramble, 0.3f, Lifetime::random(10));
  add_text(x, y + height - 1, border, TextEffect::Scramble, 0.3f, Lifetime::random(10));
  panels_.push_back({x, y, x + width, y + height});
}

// Panels must be added again every frame. A cell is counted down first and removed once it falls
// below 1.
void Terminal::update() {
  panels_.clear();
  for (auto& [pos, cell] : cells_) --cell.frames_left;
  std::erase_if(cells_, [](const auto& entry) { return entry.second.frames_left < 1; });
}

// The order follows the hash map's iteration, which is why no order is promised.
RenderableCharacters Terminal::to_renderable_characters() const {
  RenderableCharacters out;
  out.characters.reserve(cells_.size());
  for (const auto& [pos, cell] : cells_) out.characters.push_back({pos.x, pos.y, cell.colour, cell.character});
  out.panels = panels_;
  return out;
}

}  // namespace game::tui
