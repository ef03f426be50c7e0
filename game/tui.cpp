#include "game/tui.hpp"

#include <string>

#include "base/numeric.hpp"
#include "base/unicode.hpp"
#include "base/utility.hpp"

namespace game::tui {
namespace {

std::int32_t frames_of(Lifetime lifetime) {
  std::uint64_t extra = lifetime.count;
  if (lifetime.kind == Lifetime::Kind::Random)
    extra = lifetime.count == 0 ? 0 : base::utility::random_index(lifetime.count);
  // Lifetimes are a few hundred frames; a huge count saturates instead of wrapping.
  return extra > static_cast<std::uint64_t>(INT32_MAX - 2) ? INT32_MAX : static_cast<std::int32_t>(extra) + 2;
}

// Calls f with every code point of `text`; a byte that is not part of well-formed UTF-8 counts
// as U+FFFD.
template <typename F>
void for_each_code_point(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto bad = base::unicode::invalid_utf8_offset(text.substr(i));
    const std::size_t end = bad ? i + *bad : text.size();
    while (i < end) f(base::unicode::decode_utf8(text, i));
    if (bad) {
      f(U'\uFFFD');
      ++i;
    }
  }
}

}  // namespace

std::optional<TextEffect> effect_from_number(std::uint32_t number) {
  switch (number) {
    case 0: return TextEffect::Instant;
    case 1: return TextEffect::FadeIn;
    case 2: return TextEffect::Scramble;
    default: return std::nullopt;
  }
}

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

void Terminal::add_text(std::int32_t x, std::int32_t y, std::string_view text, TextEffect effect, float probability,
                        Lifetime lifetime) {
  std::uint32_t colour = kWhite;
  CellPos at{x, y};
  for_each_code_point(text, [&](char32_t c) {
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
    put(at, static_cast<std::uint8_t>(c & 0xff), colour, effect, probability, lifetime);
    ++at.x;
  });
}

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

void Terminal::update() {
  panels_.clear();
  for (auto& [pos, cell] : cells_) --cell.frames_left;
  std::erase_if(cells_, [](const auto& entry) { return entry.second.frames_left < 1; });
}

RenderableCharacters Terminal::to_renderable_characters() const {
  RenderableCharacters out;
  out.characters.reserve(cells_.size());
  for (const auto& [pos, cell] : cells_) out.characters.push_back({pos.x, pos.y, cell.colour, cell.character});
  out.panels = panels_;
  return out;
}

}  // namespace game::tui
