// game/test/save_worlds.hpp
// The world the saving tests save: a small world of the shipped species with a garden grown for
// a few days, moss, a furnished player and an entity of each kind the save must carry.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "game/components.hpp"
#include "game/components/breakable.hpp"
#include "game/game.hpp"
#include "game/items/inventory.hpp"
#include "game/items/item.hpp"
#include "game/items/seeds.hpp"
#include "game/objects/misc.hpp"
#include "game/objects/seed_marker.hpp"
#include "game/physics/static_collider.hpp"
#include "game/spells/shrink.hpp"
#include "game/spells/spells.hpp"
#include "game/system/player/hotbar.hpp"
#include "game/test/game_fixture.hpp"
#include "libvirid/terrain.hpp"
#include "libvirid/utility.hpp"

namespace game::test {

using system::player::hotbar::Hotbar;

// A garden of the shipped species grown for a few days from seeds on the ground.
inline libvirid::garden::Garden grown_garden(const game::NewGameParts& p) {
  auto g = libvirid::garden::Garden::create(p.species, p.moss_species, p.terrain_data.material.shape());
  std::uint64_t s = 0;
  p.species.for_each([&](std::uint64_t i, const auto&) {
    g.new_plants.emplace_back(libvirid::plant::species::SpeciesIndex{i}, base::types::Vec3(2.0f + 0.6f * float(s), 1.3f, 2.5f));
    ++s;
  });
  // Moss on the ground beside them.
  g.moss_species.for_each([&](std::uint64_t, libvirid::moss::Species& m) {
    for (float x = 1.0f; x < 4.0f; x += 0.5f) m.plant(base::types::Vec3(x, 1.28f, 4.0f));
  });
  const auto shape = p.terrain_data.material.shape();
  for (int day = 0; day < 3; ++day) {
    libvirid::terrain::Terrain t(p.terrain_data.material, base::Array3<float>(shape, 0.6f),
                                 base::Array3<float>(shape, 0.0f));
    (void)g.step(t);
  }
  return g;
}

// A new game's parts with every kind of saved component this program has.
inline game::NewGameParts furnished_parts(NewGameInput world = small_world(32, 24, 32)) {
  game::NewGameParts p = game::NewGameParts::create(std::move(world), libvirid::utility::read_species(),
                                        libvirid::utility::read_moss_species());
  p.garden = grown_garden(p);
  p.current_day = 12;
  p.current_frame = 34567;
  p.current_day_frame = 89;
  auto& hotbar = *p.world.get<Hotbar>(p.player);
  hotbar.items[0] = std::make_shared<game::spells::SpellAction>("shrink");
  hotbar.items[3] = std::make_shared<game::items::seeds::SeedAction>("axemint", libvirid::plant::species::SpeciesIndex{1});
  hotbar.items[4] = std::make_shared<game::items::seeds::MossSeedAction>("moss", libvirid::plant::species::SpeciesIndex{0});
  hotbar.selected = 3;
  p.world.get<game::items::inventory::Inventory>(p.player)->items = {{"soil", 40}, {"axemint", 2}};

  game::material::Material box;
  box.pipeline = "forward";
  game::material::add_texture_set(box.textures, "t", "tiles");
  const auto unused = game::components::get_material_id(p.materials, game::material::Material{"sky", {}, 1, {}});
  const auto id = game::components::get_material_id(p.materials, box);
  p.materials.remove(unused);  // a vacant slot before the used one
  const glm::mat4 at = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 1.5f, 2.0f));
  p.world.spawn(game::components::Base{"item", at}, game::components::MeshRender{id, {1, 2, 3, 4}, "items/Bag_Cube.002", true},
                game::items::Item{"soil", 30});
  game::physics::static_collider::StaticCollider collider;
  collider.shapes.push_back({glm::mat4(1.0f), glm::vec3(0.1f, 1.0f, 0.1f)});
  p.world.spawn(game::components::Base{"ladder", at}, game::components::MeshRender{id, {}, "ladder/ladder", true},
                std::move(collider), game::objects::misc::Ladder{}, game::spells::shrink::Shrinkable{"ladder"},
                game::spells::shrink::RemoveColors{});
  p.world.spawn(game::components::Base{"cabinet", at}, game::items::inventory::Inventory{{{"metal", 3}}, 20});
  p.world.spawn(game::components::Base{"marker", at}, game::objects::SeedMarker{});
  p.world.spawn(game::components::Base{"crate", at}, game::components::Breakable{4.5f, std::string("fan")});
  p.world.spawn(game::components::Base{"crate", at}, game::components::Breakable{0.5f, std::nullopt});
  return p;
}

}  // namespace game::test
