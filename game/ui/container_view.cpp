#include "game/ui/container_view.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include "base/numeric.hpp"
#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/strings.hpp"
#include "game/system/converter.hpp"
#include "game/ui/hud.hpp"
#include "game/ui/list_selection.hpp"

namespace game::ui {

namespace {

using items::inventory::Inventory;

constexpr std::int32_t kLeftX = 32;
constexpr std::int32_t kRightX = 62;
constexpr std::int32_t kPanelWidth = 25;
constexpr std::int32_t kFirstRow = 21;
// Rows between the panel's top border and its bottom border (row 36).
constexpr std::size_t kVisibleRows = 15;
// Cells a row may fill: from the column after the panel's left edge to the one before its right.
constexpr std::size_t kRowCells = static_cast<std::size_t>(kPanelWidth) - 2;

std::string percent(float v) { return std::to_string(base::saturating_cast<std::int32_t>(v * 100.0f)); }

// The row of one entry, cut so that it stays inside its panel; colour codes take no cell.
std::string row_text(const std::string& name, std::uint64_t count, bool active, bool selected) {
  const std::string label = strings::get({"items", name, "name"});
  const bool bracketed = !active || selected;
  std::string body = std::to_string(count) + "x" + label;
  const std::size_t room = bracketed ? kRowCells - 2 : kRowCells - 1;
  if (body.size() > room) body.resize(room);
  if (!active) return "\x05[" + body + "]\x01";
  if (selected) return "\x02[" + body + "]\x01";
  return " " + body;
}

// The list of an inventory in its column. The rows shown are a window of the panel's height that
// keeps the selected row of the active column in view.
void draw_list(tui::Terminal& terminal, const Inventory& inventory, std::int32_t x, bool active,
               std::size_t selection) {
  const std::size_t first = active && selection >= kVisibleRows ? selection + 1 - kVisibleRows : 0;
  std::size_t i = 0;
  for (const auto& [name, count] : inventory.items) {
    if (i >= first && i < first + kVisibleRows) {
      const auto row = kFirstRow + static_cast<std::int32_t>(i - first);
      terminal.add_text(x + 1, row, row_text(name, count, active, i == selection), tui::TextEffect::FadeIn, 0.5f,
                        tui::Lifetime::random(10));
    }
    ++i;
  }
}

std::uint64_t total(const Inventory& inventory) {
  std::uint64_t sum = 0;
  for (const auto& [name, count] : inventory.items) sum += count;
  return sum;
}

}  // namespace

void ContainerView::update(Game& game, const player_input::PlayerInput& input) {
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
  Inventory cabinet = *container_inventory;

  if (const auto* c = game.world.get<system::converter::Converter>(container)) {
    game.terminal.add_text(64, 15,
                           "Yellow: " + percent(c->progress_yellow) + "%  +" + percent(c->speed_yellow) + "%/day",
                           tui::TextEffect::Scramble, 0.2f, tui::Lifetime::random(10));
    game.terminal.add_text(64, 16, "Red:    " + percent(c->progress_red) + "%  +" + percent(c->speed_red) + "%/day",
                           tui::TextEffect::Scramble, 0.2f, tui::Lifetime::random(10));
    game.terminal.add_panel_rect({62, 14, 87, 18});
  }

  game.terminal.add_panel(kLeftX, 19, kPanelWidth, 18, "Pockets");
  draw_list(game.terminal, pockets, kLeftX, pockets_active, selection);
  draw_list(game.terminal, cabinet, kRightX, !pockets_active, selection);
  game.terminal.add_panel(kRightX, 19, kPanelWidth, 18, "Cabinet");
  game.terminal.add_panel_rect({32, 39, 100, 42});
  game.terminal.add_text(34, 40, "WASD - navigate | LMB - transfer | Shift - 5x | Ctrl - All", tui::TextEffect::Scramble,
                         0.2f, tui::Lifetime::random(10));

  Inventory& from = pockets_active ? pockets : cabinet;
  Inventory& to = pockets_active ? cabinet : pockets;
  if (!from.items.empty()) {
    selection = step_selection(selection, from.items.size(), input);
    if (input.use_world) {
      auto entry = std::next(from.items.begin(), static_cast<std::ptrdiff_t>(selection));
      const std::uint64_t held = entry->second;
      std::uint64_t repeats = 1;
      if (input.move_mode == static_cast<std::uint8_t>(player_input::MoveMode::Sprint)) repeats = 5;
      if (input.move_mode == static_cast<std::uint8_t>(player_input::MoveMode::Crawl)) repeats = held;
      const std::uint64_t used = total(to);
      const std::uint64_t room = used >= to.max_size ? 0 : to.max_size - used;
      const std::uint64_t moved = std::min({repeats, entry->second, room});
      if (moved > 0) {
        entry->second -= moved;
        to.items[entry->first] += moved;
      }
      std::erase_if(from.items, [](const auto& e) { return e.second == 0; });
    }
  }
  if (player_inventory != nullptr) game.world.add(player, std::move(pockets));
  game.world.add(container, std::move(cabinet));
}

}  // namespace game::ui
