/*
 * Runs one frame of the container screen: it greys the hotbar, draws the pockets and cabinet
 * columns (and, for a converter, its progress), and moves items from the active column to the
 * other. It works on copies of both inventories and writes them back into the world at the end, so
 * the moves in a frame land all at once. The screen closes on the inventory key, or at once when
 * the container has no inventory.
 */
#include "game/ui/container_view.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include "base/numeric.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/system/converter.hpp"
#include "game/ui/hud.hpp"
#include "game/ui/tab_view.hpp"

namespace game::ui {

namespace {

using items::inventory::Inventory;

constexpr std::int32_t kLeftX = 32;
constexpr std::int32_t kRightX = 62;
constexpr std::int32_t kColumnWidth = 25;
// Cells a row may fill: from the column after the panel's left edge to the one before its right
// border.
constexpr std::size_t kRowCells = static_cast<std::size_t>(kColumnWidth) - 2;

// The fraction is scaled by 100 and cast with saturation to int32, so 0.25 shows as "25".
std::string percent(float v) { return std::to_string(base::saturating_cast<std::int32_t>(v * 100.0f)); }

// This sums the counts of every stack; the move compares it with max_size to find how much room is
// left.
std::uint64_t total(const Inventory& inventory) {
  std::uint64_t sum = 0;
  for (const auto& [name, count] : inventory.items) sum += count;
  return sum;
}

}  // namespace

void ContainerView::update(Game& game, const player_input::PlayerInput& input) {
  draw_greyed_hotbar(game);
  // Closing only stores the next state, and this frame still draws and moves items.
  if (input.inventory) game.ui_state = std::make_shared<NoUiState>();
  if (input.left_pressed) pockets_active = true;
  if (input.right_pressed) pockets_active = false;

  const ecs::Entity player = game.cache.player;
  const auto* player_inventory = game.world.get<Inventory>(player);
  const auto* container_inventory = game.world.get<Inventory>(container);
  if (container_inventory == nullptr) {
    game.ui_state = std::make_shared<NoUiState>();
    return;
  }
  // A player without pockets has nothing to move: the view shows the container alone.
  Inventory pockets = player_inventory != nullptr ? *player_inventory : Inventory{};
  // These are copies. The changes made to them reach the world only through the world.add calls at
  // the end.
  Inventory cabinet = *container_inventory;

  // A converter shows both progress values and their per-day rates in a small panel of its own, to
  // the right.
  if (const auto* c = game.world.get<system::converter::Converter>(container)) {
    game.terminal.add_text(64, 15,
                           "Yellow: " + percent(c->progress_yellow) + "%  +" + percent(c->speed_yellow) + "%/day",
                           tui::TextEffect::Scramble, 0.2f, tui::Lifetime::random(10));
    game.terminal.add_text(64, 16, "Red:    " + percent(c->progress_red) + "%  +" + percent(c->speed_red) + "%/day",
                           tui::TextEffect::Scramble, 0.2f, tui::Lifetime::random(10));
    game.terminal.add_panel_rect({62, 14, 87, 18});
  }

  // The columns share the tab views' panel rows.
  game.terminal.add_panel(kLeftX, kPanelY, kColumnWidth, kPanelHeight, "Pockets");
  pockets.draw(kLeftX, pockets_active, selection, game.terminal, kRowCells);
  cabinet.draw(kRightX, !pockets_active, selection, game.terminal, kRowCells);
  game.terminal.add_panel(kRightX, kPanelY, kColumnWidth, kPanelHeight, "Cabinet");
  game.terminal.add_panel_rect({32, 39, 100, 42});
  game.terminal.add_text(34, 40, "WASD - navigate | LMB - transfer | Shift - 5x | Ctrl - All", tui::TextEffect::Scramble,
                         0.2f, tui::Lifetime::random(10));

  // The active column gives items and the other column takes them; both refer to the copies.
  Inventory& from = pockets_active ? pockets : cabinet;
  Inventory& to = pockets_active ? cabinet : pockets;
  if (!from.items.empty()) {
    selection = step_selection(selection, from.items.size(), input);
    if (input.use_world) {
      auto entry = std::next(from.items.begin(), static_cast<std::ptrdiff_t>(selection));
      const std::uint64_t held = entry->second;
      std::uint64_t repeats = 1;
      // Sprint moves 5 at a time and Crawl moves the whole stack, matching the Shift and Ctrl in
      // the legend. For example, with 7 held, room for 3, and Crawl, min(7, 7, 3) moves 3.
      if (input.move_mode == static_cast<std::uint8_t>(player_input::MoveMode::Sprint)) repeats = 5;
      if (input.move_mode == static_cast<std::uint8_t>(player_input::MoveMode::Crawl)) repeats = held;
      const std::uint64_t used = total(to);
      // A target that is already full, or over full, has room 0, so nothing moves.
      const std::uint64_t room = used >= to.max_size ? 0 : to.max_size - used;
      const std::uint64_t moved = std::min({repeats, entry->second, room});
      if (moved > 0) {
        entry->second -= moved;
        to.items[entry->first] += moved;
      }
      // A stack emptied by the move is removed from the giving column.
      std::erase_if(from.items, [](const auto& e) { return e.second == 0; });
    }
  }
  if (player_inventory != nullptr) game.world.add(player, std::move(pockets));
  game.world.add(container, std::move(cabinet));
}

}  // namespace game::ui
