#include "game/items/inventory.hpp"

#include <iterator>

#include "game/strings.hpp"
#include "game/tui.hpp"

namespace game::items::inventory {

namespace {

// `text` cut after `cells` characters; a character is one UTF-8 code point, as the terminal
// gives each its own cell.
std::string cut(std::string text, std::size_t cells) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0u) == 0x80u) continue;
    if (seen++ == cells) {
      text.resize(i);
      break;
    }
  }
  return text;
}

}  // namespace

void Inventory::draw(std::int32_t x, bool active, std::size_t selection, tui::Terminal& terminal,
                     std::size_t width) const {
  // Scrolled so that the selected row is the last one shown once the selection passes the panel.
  const std::size_t first = active && selection >= kListRows ? selection - (kListRows - 1) : 0;
  if (first >= items.size()) return;
  auto it = std::next(items.begin(), static_cast<std::ptrdiff_t>(first));
  for (std::size_t i = first, row = 0; it != items.end() && row < kListRows; ++it, ++i, ++row) {
    const auto& [name, count] = *it;
    const bool bracketed = !active || i == selection;
    const std::size_t room = width < 2 ? 0 : width - (bracketed ? 2 : 1);
    const std::string entry = cut(std::to_string(count) + "x" + strings::get({"items", name, "name"}), room);
    const std::string text = !active          ? "\x05[" + entry + "]\x01"
                             : i == selection ? "\x02[" + entry + "]\x01"
                                              : " " + entry;
    terminal.add_text(x + 1, 21 + static_cast<std::int32_t>(row), text, tui::TextEffect::FadeIn, 0.5f,
                      tui::Lifetime::random(10));
  }
}

}  // namespace game::items::inventory
