#include "game/ui/inventory_view.hpp"

#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/items/item.hpp"
#include "game/strings.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/ui/craft_view.hpp"
#include "game/ui/hud.hpp"
#include "game/ui/spell_view.hpp"
#include "game/ui/tab_view.hpp"

namespace game::ui {

namespace {

// Frames an item dropped from the pockets lies before it can be picked up again.
constexpr std::uint64_t kDropPickupDelay = 300;

}  // namespace

void InventoryView::update(Game& game, const player_input::PlayerInput& input) {
  // Each key stores its state; with several in one frame the last one here wins. This frame
  // still runs to its end.
  if (input.inventory) game.ui_state = std::make_shared<NoUiState>();
  if (input.left_pressed) game.ui_state = std::make_shared<CraftUiState>();
  if (input.right_pressed) game.ui_state = std::make_shared<SpellView>();

  draw_tab_frame(game);
  auto* inventory = game.world.get<items::inventory::Inventory>(game.cache.player);
  auto* hotbar = game.world.get<system::player::hotbar::Hotbar>(game.cache.player);
  if (inventory == nullptr || hotbar == nullptr) {
    draw_tab_panel(game, kInventoryTab);
    return;
  }
  inventory->draw(kPanelX, true, selection, game.terminal);
  draw_tab_panel(game, kInventoryTab);

  std::optional<std::string> dropped;
  if (inventory->items.empty()) {
    selection = 0;
  } else {
    // The drop takes the entry selected last frame; the entry stays listed at count 0. An entry
    // without an item prototype (nothing to show it by) stays in the pockets.
    if (input.drop == 1 && selection < inventory->items.size()) {
      auto entry = std::next(inventory->items.begin(), static_cast<std::ptrdiff_t>(selection));
      if (entry->second > 0 && game.items.contains(entry->first)) {
        --entry->second;
        dropped = entry->first;
      }
    }
    selection = step_selection(selection, inventory->items.size(), input);
    const std::string& name = std::next(inventory->items.begin(), static_cast<std::ptrdiff_t>(selection))->first;
    game.terminal.add_text(kDescriptionColumn, kListRow, strings::get({"items", name, "description"}),
                           tui::TextEffect::Scramble, 0.2f, tui::Lifetime::random(10));
    for (std::size_t i = 0; i < input.select.size() && i < hotbar->items.size(); ++i) {
      if (!input.select[i]) continue;
      const auto prototype = game.items.find(name);
      if (prototype != game.items.end() && prototype->second.action != nullptr)
        hotbar->items[i] = prototype->second.action;
    }
  }

  if (dropped) {
    const auto* base = game.world.get<components::Base>(game.cache.player);
    if (base == nullptr) return;
    const glm::vec3 at(base->transform[3]);
    const ecs::Entity item = items::create_with_transform(game, glm::translate(glm::mat4(1.0f), at), *dropped);
    if (auto* loose = game.world.get<items::Item>(item)) loose->pickup_timer = kDropPickupDelay;
  }
}

}  // namespace game::ui
