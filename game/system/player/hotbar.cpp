/*
 * Runs the player's hotbar each frame and draws it into the terminal. update changes the selection
 * from scrolling and select keys, keeps the use latch, and runs the selected action. render writes
 * one line per slot with slot_body and then the pocket total. Both find the Hotbar through the
 * player entity and stop the program when it is missing.
 */
#include "game/system/player/hotbar.hpp"

#include <string>

#include "base/fatal.hpp"
#include "game/game.hpp"
#include "game/items/inventory.hpp"

namespace game::system::player::hotbar {

namespace {

constexpr auto kEffect = tui::TextEffect::FadeIn;
constexpr auto kLifetime = tui::Lifetime::random(10);

Hotbar& player_hotbar(Game& game) {
  Hotbar* hotbar = game.world.get<Hotbar>(game.cache.player);
  if (hotbar == nullptr) base::fatal("the player has no hotbar");
  return *hotbar;
}

// The number of characters of a UTF-8 text (a colour code counts as one).
std::size_t length(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++n;
  return n;
}

// One slot's line after its key number: colour code, then name and count, or "---" when empty.
std::string slot_body(const Game& game, const action::Action* action, bool selected, bool highlight) {
  if (action == nullptr) return "---";
  const std::string_view brackets = selected ? "[]" : "  ";
  std::string name(1, brackets[0]);
  name += action->name();
  name += brackets[1];
  std::string count;
  if (const auto n = action->get_count(game)) {
    // Zero counts, and every count without highlight, use \x05, the colour render uses for grey.
    // Other counts use \x01, the white of unselected slots.
    count.assign(1, *n == 0 || !highlight ? '\x05' : '\x01');
    count += std::to_string(*n);
  } else {
    count = "\x05-";
  }
  std::string body = std::move(name);
  // Pads the bracketed name to 17 characters. With the space, this puts the count in a 4-wide
  // right-aligned column: a 5-character name gets 12 spaces, and a count code plus "3" (length 2)
  // gets 2 spaces.
  if (const std::size_t l = length(body); l < 17) body.append(17 - l, ' ');
  body += ' ';
  if (const std::size_t l = length(count); l < 4) body.append(4 - l, ' ');
  return body + count;
}

}  // namespace

void update(Game& game, const player_input::PlayerInput& input, const world_picking::Hit& hit) {
  Hotbar& hotbar = player_hotbar(game);
  const std::size_t n = hotbar.items.size();
  if (n == 0) return;
  const std::int64_t s = static_cast<std::int64_t>(hotbar.selected) + input.scroll;
  // Wrapping only goes one step past an end: from slot 0 any negative result becomes n−1, and any
  // result ≥ n becomes 0. With n = 10, slot 8 scrolled by +5 lands on 0, not 3.
  hotbar.selected = s < 0 ? n - 1 : s >= static_cast<std::int64_t>(n) ? 0 : static_cast<std::size_t>(s);
  for (std::size_t k = 0; k < input.select.size() && k < n; ++k)
    if (input.select[k] && hotbar.items[k] != nullptr) hotbar.selected = k;
  if (!input.use_item) hotbar.use_reset = false;
  // Our own handle: the action may change the slot (or the player) while it runs.
  const std::shared_ptr<const action::Action> selected = hotbar.items[hotbar.selected];
  if (selected == nullptr) return;
  const bool latch = selected->action(game, input, hit, hotbar.use_reset);
  // The hotbar is looked up again rather than reusing the reference from the start, so the latch
  // is stored on the Hotbar the player has after the action ran.
  player_hotbar(game).use_reset = latch;
}

void render(Game& game, bool highlight) {
  const Hotbar& hotbar = player_hotbar(game);
  const auto* inventory = game.world.get<items::inventory::Inventory>(game.cache.player);
  if (inventory == nullptr) base::fatal("the player has no inventory");
  tui::Terminal& terminal = game.terminal;
  terminal.add_panel_rect({2, 19, 30, 33});
  for (std::size_t i = 0; i < hotbar.items.size(); ++i) {
    const bool selected = i == hotbar.selected;
    const char colour = !highlight ? '\x05' : selected ? '\x02' : '\x01';
    // Slot 10 shows the key number 0 because of the modulo.
    const std::string line = std::to_string((i + 1) % 10) + ": " + colour +
                             slot_body(game, hotbar.items[i].get(), selected, highlight);
    terminal.add_text(4, 19 + static_cast<std::int32_t>(i), line, kEffect, 0.5f, kLifetime);
  }
  std::uint64_t held = 0;
  // The total is the sum of all item counts, the same measure pickup compares with max_size.
  for (const auto& [kind, count] : inventory->items) held += count;
  terminal.add_text(4, 30, "Pockets " + std::to_string(held) + "/" + std::to_string(inventory->max_size), kEffect, 0.5f,
                    kLifetime);
}

}  // namespace game::system::player::hotbar
